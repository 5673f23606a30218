// The working folder: the temporary folder it lies in, its path, the making
// of it as the launcher's own, and the files in it.
//
// The launcher runs elevated and starts the second stage elevated, in a
// folder whose name anyone can predict, inside a folder that every program of
// the user can write to and whose path the user sets (TEMP, and any link on
// the way, are the user's). So the working folder's path is resolved once:
// its parent is opened through the path, the folder itself relative to that
// handle and never through a link, and from then on every file is created,
// opened and removed relative to the held folder's handle. No later change of
// a link in the path can send a write elsewhere. The folder is a real folder
// (never a link, never reached through one) owned by the Administrators
// group, with a protected access list that lets only Administrators and
// SYSTEM write, and it stays held, so that nobody can rename, remove or
// replace it, until the run ends.
//
// Paths for messages are byte strings in the ANSI code page; every test on
// such a path looks at single bytes (backslash 0x5C, colon 0x3A). Names of
// entries are wide, as the file system has them.
//
// Portable: every Windows call goes through FolderCalls, so that host tests
// record them; work_folder_win32.cpp gives the real calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/launcher_contract.h"

inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;
inline constexpr std::uint32_t kReadOnlyAttribute = 0x01;
inline constexpr std::uint32_t kDirectoryAttribute = 0x10;
inline constexpr std::uint32_t kReparsePointAttribute = 0x400;

// ERROR_STOPPED_ON_SYMLINK: what an open reports that reached something other
// than the entry it named (the file system followed a link although told not
// to, as Wine does with Unix links).
inline constexpr std::uint32_t kReachedThroughLink = 681;

// The temporary folder's path may be at most this many bytes long, its
// trailing backslash included.
inline constexpr std::size_t kTempFolderPathLimit = 254;

// The access list a working folder gets at creation: owner Administrators; a
// protected list (nothing inherited from the temporary folder) that gives
// SYSTEM and Administrators full access and authenticated users read and
// execute, on the folder and inherited by everything in it.
inline constexpr std::string_view kWorkFolderSecurity =
    "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;AU)";

inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
inline constexpr std::string_view kSystemSid = "S-1-5-18";
// FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, and the generic read and execute
// rights that stand for them in inherited entries.
inline constexpr std::uint32_t kReadAndExecuteMask = 0x001200A9 | 0x80000000 | 0x20000000;

// A handle that FolderCalls gave out; 0 is none.
using FolderHandle = std::uintptr_t;

// What an entry is opened for. Every open is of the entry itself: a link is
// opened as the link, never as what it points to.
enum class OpenFor {
  // The working folder, kept for the run: read access (listing), shared for
  // reading and writing but never for deletion, so that nobody can rename,
  // delete or replace it while it is held and the second stage can still be
  // started in it.
  kHoldFolder,
  // A file kept unchangeable: read access, shared for reading only, so that
  // nobody can open it for writing or deleting, nor rename it.
  kHoldFile,
  // To take it away: delete access, shared for reading only.
  kRemove,
};

// An entry opened, with the attributes read through the handle; or the
// system error.
struct OpenedEntry {
  std::uint32_t Error = 0;
  FolderHandle Handle = 0;
  std::uint32_t Attributes = 0;
};

// One entry of a folder as the folder's listing shows it.
struct ListedEntry {
  std::wstring Name;        // as the file system has it, to open it by
  std::string DisplayName;  // in the ANSI code page, for messages
  std::uint32_t Attributes = 0;
};

struct FolderListing {
  std::uint32_t Error = 0;
  std::vector<ListedEntry> Entries;  // without "." and ".."
};

// One entry of an access list, its SID as text ("S-1-5-32-544").
struct AccessEntry {
  std::uint8_t Type = 0;  // 0 allowed, 1 denied, others as Windows numbers them
  std::uint8_t Flags = 0;
  std::uint32_t Mask = 0;
  std::string Sid;
};

// Owner and access list of an entry, as read back from the file system.
struct FolderSecurity {
  std::uint32_t Error = 0;
  std::string Owner;
  bool HasDacl = false;  // false also for a null list, which lets everyone in
  bool DaclProtected = false;
  std::vector<AccessEntry> Dacl;
};

// The program that holds a file, as the Restart Manager names it.
struct FileHolder {
  std::string Program;  // its name, in the ANSI code page
  std::uint32_t ProcessId = 0;
};

// A wide path as a Windows call gave it, or its error.
struct WidePath {
  std::uint32_t Error = 0;
  std::wstring Path;
};

// The Windows calls of the working folder and the files in it.
class FolderCalls {
 public:
  // GetTempPathW, with room for whatever length it asks for.
  virtual WidePath GetTempPathW() = 0;
  virtual WidePath GetShortPathNameW(const std::wstring& path) = 0;
  // The path in the ANSI code page when every character converts to itself
  // (WideCharToMultiByte without best-fit characters, checked by converting
  // back); nothing otherwise.
  virtual std::optional<std::string> ToAnsiExactly(const std::wstring& path) = 0;
  // The path for a message: what the code page lacks becomes "?".
  virtual std::string ToAnsiForMessage(const std::wstring& path) = 0;

  // INVALID_FILE_ATTRIBUTES on any failure.
  virtual std::uint32_t GetFileAttributesA(const std::string& path) = 0;
  // For the working folder's parents, with default security. Its result is
  // ignored: a parent that can't be created shows up when the working folder
  // is made in it.
  virtual void CreateDirectoryA(const std::string& path) = 0;
  // Opens the folder at `path`, following whatever links the path holds (the
  // temporary folder's path is the user's to choose): the one open through a
  // path.
  virtual OpenedEntry OpenFolder(const std::string& path) = 0;

  // Opens the entry `name` of the open folder `folder` as itself.
  virtual OpenedEntry OpenEntry(FolderHandle folder, const std::wstring& name,
                                OpenFor purpose) = 0;
  // Creates the folder `name` in `folder` with the access list of the
  // security descriptor string `sddl` and gives it opened as OpenFor::kHoldFolder;
  // fails where anything of that name exists.
  virtual OpenedEntry CreateFolder(FolderHandle folder, const std::wstring& name,
                                   std::string_view sddl) = 0;
  // Creates the file `name` in `folder`, open for reading and writing and
  // deletion, shared with nobody; fails where anything of that name exists.
  virtual OpenedEntry CreateNewFile(FolderHandle folder, const std::wstring& name) = 0;
  // One WriteFile of all of `bytes`: 0, or the system error (a short write is
  // ERROR_DISK_FULL).
  virtual std::uint32_t WriteFile(FolderHandle file, std::span<const std::uint8_t> bytes) = 0;
  // One ReadFile: the bytes read, 0 at the end of the file; the system error
  // in `error` and -1 when it fails.
  virtual std::int32_t ReadFile(FolderHandle file, std::span<std::uint8_t> buffer,
                                std::uint32_t& error) = 0;
  // GetFileSizeEx: 0 or the system error.
  virtual std::uint32_t FileSize(FolderHandle file, std::uint64_t& size) = 0;
  virtual FolderListing ListFolder(FolderHandle folder) = 0;
  virtual FolderSecurity ReadSecurity(FolderHandle entry) = 0;
  // The entry's path as the file system resolves its handle
  // (GetFinalPathNameByHandleW): where it really is, with no link on the way.
  virtual WidePath FinalPath(FolderHandle entry) = 0;
  // Marks an entry opened for removal, read-only or not, to go when its
  // handle is closed. 0 or the system error (a folder must be empty).
  virtual std::uint32_t MarkForDeletion(FolderHandle entry) = 0;
  virtual void CloseEntry(FolderHandle entry) = 0;
  // Waits before an operation is tried again.
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // The first program that the Restart Manager (rstrtmgr.dll, looked up at
  // run time, so that a system without it still runs) finds holding the file
  // at `path`; nothing where it has no answer.
  virtual std::optional<FileHolder> HolderOf(const std::wstring& path) = 0;

 protected:
  ~FolderCalls() = default;
};

// The real calls (work_folder_win32.cpp).
class WindowsFolderCalls final : public FolderCalls {
 public:
  WidePath GetTempPathW() override;
  WidePath GetShortPathNameW(const std::wstring& path) override;
  std::optional<std::string> ToAnsiExactly(const std::wstring& path) override;
  std::string ToAnsiForMessage(const std::wstring& path) override;
  std::uint32_t GetFileAttributesA(const std::string& path) override;
  void CreateDirectoryA(const std::string& path) override;
  OpenedEntry OpenFolder(const std::string& path) override;
  OpenedEntry OpenEntry(FolderHandle folder, const std::wstring& name, OpenFor purpose) override;
  OpenedEntry CreateFolder(FolderHandle folder, const std::wstring& name,
                           std::string_view sddl) override;
  OpenedEntry CreateNewFile(FolderHandle folder, const std::wstring& name) override;
  std::uint32_t WriteFile(FolderHandle file, std::span<const std::uint8_t> bytes) override;
  std::int32_t ReadFile(FolderHandle file, std::span<std::uint8_t> buffer,
                        std::uint32_t& error) override;
  std::uint32_t FileSize(FolderHandle file, std::uint64_t& size) override;
  FolderListing ListFolder(FolderHandle folder) override;
  FolderSecurity ReadSecurity(FolderHandle entry) override;
  WidePath FinalPath(FolderHandle entry) override;
  std::uint32_t MarkForDeletion(FolderHandle entry) override;
  void CloseEntry(FolderHandle entry) override;
  void Sleep(std::uint32_t milliseconds) override;
  std::optional<FileHolder> HolderOf(const std::wstring& path) override;

  // How many times an operation was tried again (each after one Sleep).
  std::uint32_t Retries() const noexcept { return retries_; }

 private:
  std::uint32_t retries_ = 0;
};

// An entry that FolderCalls opened, closed through them when this goes.
class HeldEntry {
 public:
  HeldEntry() noexcept = default;
  HeldEntry(FolderCalls& calls, FolderHandle handle) noexcept : calls_(&calls), handle_(handle) {}
  HeldEntry(HeldEntry&& other) noexcept;
  HeldEntry& operator=(HeldEntry&& other) noexcept;
  HeldEntry(const HeldEntry&) = delete;
  HeldEntry& operator=(const HeldEntry&) = delete;
  ~HeldEntry() { Reset(); }

  FolderHandle Get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != 0; }
  void Reset() noexcept;

 private:
  FolderCalls* calls_ = nullptr;
  FolderHandle handle_ = 0;
};

// The text with one backslash added, unless it is empty or already ends in
// one. Only the last byte is looked at.
std::string WithTrailingBackslash(std::string_view text);

// The temporary folder's path followed by "Inst-" and AppTitle, with nothing
// added or removed between the parts.
std::string WorkFolderPath(std::string_view temp_folder);

// The part of a folder path that MakeFolderPath walks up to: everything up to
// and including the last colon or backslash; empty when there is neither.
std::string_view ParentFolder(std::string_view path);

// Creates the folder and every missing parent, outermost first, with default
// security. Reports nothing: a level that can't be created is simply missing
// afterwards. The walk up ends at a folder that exists, a drive or root (two
// bytes or fewer), and at a level that ends in a colon, whose parent would be
// itself; such a level is not created.
void MakeFolderPath(const std::string& path, FolderCalls& calls);

// The user's temporary folder, with its trailing backslash, as a path in the
// ANSI code page that names exactly that folder. GetTempPathA maps a
// character that the code page lacks to a look-alike (full-width letters
// become plain ones, a full-width backslash a real one), and so names another
// folder, which anyone may have made: the path is read wide and converted only
// where every character has its own byte form; otherwise the folder's short
// name is used where it has one. Raises EOSError with a German message when
// Windows gives no temporary folder, when neither form can be written
// exactly, or when the path is longer than kTempFolderPathLimit.
std::string QueryTempFolder(FolderCalls& calls);

// True when the security read back shows a folder that only Administrators
// and SYSTEM can change: owned by Administrators or SYSTEM, with a protected
// access list whose entries allow anyone else at most to read and execute.
// An entry of a kind it doesn't know makes it false.
bool ShownProtected(const FolderSecurity& security);

// The working folder, held for the run.
class WorkFolder {
 public:
  // `path` without a trailing backslash; `final_path` the held folder's own.
  WorkFolder(FolderCalls& calls, HeldEntry held, std::string path, std::wstring final_path);

  FolderCalls& Calls() const noexcept { return *calls_; }
  FolderHandle Handle() const noexcept { return held_.Get(); }
  // The path as the temporary folder gave it, for messages.
  const std::string& Path() const noexcept { return path_; }
  // The path of the file `name` in it, for messages.
  std::string FilePath(std::string_view name) const;
  // Where the held folder really is: no link on the way.
  const std::wstring& FinalPath() const noexcept { return final_path_; }

 private:
  FolderCalls* calls_;
  HeldEntry held_;
  std::string path_;
  std::string prefix_;  // the path and one backslash
  std::wstring final_path_;
};

// Makes the working folder at `folder` (WorkFolderPath) the launcher's own
// and returns it held (OpenFor::kHoldFolder) for the run; its parent is
// opened through its path once, after the missing levels of that path are
// created with default security, and everything else relative to handles.
//  - missing: created with kWorkFolderSecurity;
//  - a real folder shown protected: kept as it is;
//  - a real folder that isn't, or a link: emptied without following any link
//    in it (a link is removed itself, and nothing that an open reached
//    through a link is removed), removed, and created anew;
//  - a file: left alone.
// Entries held by another program are waited for (retry.h). Every way in
// which that fails raises EOSError with a German message that names the
// folder, before anything has been written into it.
WorkFolder EstablishWorkFolder(const std::string& folder, FolderCalls& calls);

// A new, empty file `name` in the working folder, held open for writing and
// shared with nobody. Whatever stood under that name is removed first, as
// itself (never what a link points to); a folder or a read-only file of that
// name is not, as creating a file over it never was. The
// refusals that another program's handle causes are waited out. Gives the
// file, or the system error of the last refusal.
struct CreatedFile {
  std::uint32_t Error = 0;
  HeldEntry File;
  // After a sharing or lock violation: who holds the file (HolderLine).
  std::string HeldBy;
};
CreatedFile CreateFileIn(const WorkFolder& folder, std::string_view name);

// Removes a file that CreateFileIn made and that could not be written whole:
// marked for deletion and closed, so that no part of it is left.
void DiscardFile(const WorkFolder& folder, HeldEntry& file) noexcept;

// Removes the file `name` of the working folder as itself; the result is not
// looked at (what can't be removed is found out when the file is opened).
void RemoveFileIn(const WorkFolder& folder, std::string_view name);

// The file `name` of the working folder opened as OpenFor::kHoldFile, checked
// to be that entry itself (not something an open reached through a link:
// kReachedThroughLink), with refusals waited out as above.
CreatedFile HoldFileIn(const WorkFolder& folder, std::string_view name);

// A final path as programs take it best: "\\?\C:\..." becomes "C:\..." and
// "\\?\UNC\server\..." "\\server\..." where the result is shorter than
// MAX_PATH; a longer one keeps its prefix.
std::wstring StartablePath(std::wstring_view final_path);

// For a sharing or lock violation (`error`) on the file at `final_path`: the
// line "\n<shown> wird von <Programm> (Prozess <PID>) benutzt." that a report
// adds, where the Restart Manager names who holds the file; empty otherwise.
std::string HolderLine(FolderCalls& calls, const std::wstring& final_path, std::string_view shown,
                       std::uint32_t error);

// True when `entry`, opened by `name` inside the folder whose final path is
// `folder_final`, is that entry itself: its own final path is the folder's
// and the name, the name's letters in either case.
bool IsEntryItself(std::wstring_view entry_final, std::wstring_view folder_final,
                   std::wstring_view name);
