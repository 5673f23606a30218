// An entry of a folder that the launcher holds: the one place where anything
// below the temporary folder is opened, created, checked, read, written or
// removed.
//
// Every open is of the entry itself and relative to its folder's handle
// (the native calls' RootDirectory, FILE_OPEN_REPARSE_POINT): a link is
// opened as the link, and no later change of a link in the path can send an
// open elsewhere. The one open through a path is the temporary folder's
// (OpenFolder), whose path is the user's to choose. Every handle is then
// classified (Classify): its final path, where the file system says it
// really is, must be its folder's final path and its name (IsEntryItself).
// An open that reached something else went through a link that the file
// system followed although told not to (Wine does so with every Unix link);
// nothing is removed, written or started through such a handle.
//
// Names of entries are wide, as the file system has them; paths for
// messages are byte strings in the ANSI code page.
//
// Portable: every Windows call goes through EntryCalls, which also gives out
// the handles and takes them back (UniqueEntry), so that host tests record
// every open and every close; folder_entry_win32.cpp gives the real calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/unique_resource.h"
#include "launcher/system_errors.h"

class RetryCalls;

inline constexpr std::uint32_t kReadOnlyAttribute = 0x01;
inline constexpr std::uint32_t kDirectoryAttribute = 0x10;
inline constexpr std::uint32_t kReparsePointAttribute = 0x400;

// What an entry is opened for.
enum class OpenFor {
  // A folder kept for the run (the working folder): read access (listing),
  // shared for reading and writing but never for deletion, so that nobody
  // can rename, delete or replace it while it is held and the second stage
  // can still be started in it.
  kHoldFolder,
  // A file kept unchangeable: read access, shared for reading only, so that
  // nobody can open it for writing or deleting, nor rename it.
  kHoldFile,
  // To take it away: delete access, shared for reading only.
  kRemove,
};

// The program that holds a file, as the Restart Manager names it.
struct FileHolder {
  std::string Program;  // its name, in the ANSI code page
  std::uint32_t ProcessId = 0;
};

class UniqueEntry;
struct OpenedEntry;

// The Windows calls on entries.
class EntryCalls {
 public:
  // Opens the folder at `path`, following whatever links the path holds: the
  // one open through a path.
  virtual OpenedEntry OpenFolder(const std::string& path) = 0;
  // Opens the entry `name` of the open folder `folder` as itself.
  virtual OpenedEntry OpenEntry(const UniqueEntry& folder, const std::wstring& name,
                                OpenFor purpose) = 0;
  // Creates the folder `name` in `folder` with the access list of the
  // security descriptor string `sddl` and gives it opened as
  // OpenFor::kHoldFolder; fails where anything of that name exists.
  virtual OpenedEntry CreateFolder(const UniqueEntry& folder, const std::wstring& name,
                                   std::string_view sddl) = 0;
  // Creates the file `name` in `folder`, open for reading and writing and
  // deletion, shared with nobody; fails where anything of that name exists.
  virtual OpenedEntry CreateNewFile(const UniqueEntry& folder, const std::wstring& name) = 0;
  // The entry's path as the file system resolves its handle
  // (GetFinalPathNameByHandleW): where it really is, with no link on the way.
  virtual WidePath FinalPath(const UniqueEntry& entry) = 0;
  // Marks an entry opened for removal, read-only or not, to go when its
  // handle is closed. 0 or the system error (a folder must be empty).
  virtual std::uint32_t MarkForDeletion(const UniqueEntry& entry) = 0;
  // One WriteFile of all of `bytes`: 0, or the system error (a short write is
  // ERROR_DISK_FULL).
  virtual std::uint32_t WriteFile(const UniqueEntry& file, std::span<const std::uint8_t> bytes) = 0;
  // One ReadFile: the bytes read, 0 at the end of the file; the system error
  // in `error` and -1 when it fails.
  virtual std::int32_t ReadFile(const UniqueEntry& file, std::span<std::uint8_t> buffer,
                                std::uint32_t& error) = 0;
  // GetFileSizeEx: 0 or the system error.
  virtual std::uint32_t FileSize(const UniqueEntry& file, std::uint64_t& size) = 0;
  // The first program that the Restart Manager (rstrtmgr.dll, looked up at
  // run time, so that a system without it still runs) finds holding the file
  // at `path`; nothing where it has no answer.
  virtual std::optional<FileHolder> HolderOf(const std::wstring& path) = 0;
  // Lets go of an entry: UniqueEntry's release.
  virtual void Close(void* entry) noexcept = 0;

 protected:
  ~EntryCalls() = default;
};

// The real calls (folder_entry_win32.cpp).
class WindowsEntryCalls final : public EntryCalls {
 public:
  OpenedEntry OpenFolder(const std::string& path) override;
  OpenedEntry OpenEntry(const UniqueEntry& folder, const std::wstring& name,
                        OpenFor purpose) override;
  OpenedEntry CreateFolder(const UniqueEntry& folder, const std::wstring& name,
                           std::string_view sddl) override;
  OpenedEntry CreateNewFile(const UniqueEntry& folder, const std::wstring& name) override;
  WidePath FinalPath(const UniqueEntry& entry) override;
  std::uint32_t MarkForDeletion(const UniqueEntry& entry) override;
  std::uint32_t WriteFile(const UniqueEntry& file, std::span<const std::uint8_t> bytes) override;
  std::int32_t ReadFile(const UniqueEntry& file, std::span<std::uint8_t> buffer,
                        std::uint32_t& error) override;
  std::uint32_t FileSize(const UniqueEntry& file, std::uint64_t& size) override;
  std::optional<FileHolder> HolderOf(const std::wstring& path) override;
  void Close(void* entry) noexcept override;
};

// An entry that EntryCalls opened, let go through them when this goes.
class UniqueEntry : public UniqueResource<ReleasedThrough<EntryCalls, void*, &EntryCalls::Close>> {
 public:
  using UniqueResource::UniqueResource;
};

// An entry opened, with the attributes read through its handle; or the
// system error.
struct OpenedEntry {
  std::uint32_t Error = 0;
  UniqueEntry Handle;
  std::uint32_t Attributes = 0;
};

// What an opened entry is.
enum class EntryKind {
  kFolder,
  kFile,
  // A link (junction, symbolic link, mount point) opened as itself: removing
  // it removes the link, never what it points to.
  kLink,
  // An open that went through a link to what it points to. Nothing is ever
  // removed, written or started through such a handle: that would act on
  // the target.
  kFollowedLink,
};

// An entry opened and classified, or why not.
struct FoundEntry {
  std::uint32_t Error = 0;  // the open's, or the final path's where that failed
  bool Opened = false;      // the open succeeded (an Error is the final path's)
  bool Missing = false;     // the open found nothing of that name
  UniqueEntry Handle;
  EntryKind Kind = EntryKind::kFile;
  std::uint32_t Attributes = 0;
  std::wstring FinalPath;  // where it really is
};

// The name of one of the launcher's own entries ("Setup.exe", a working
// folder's "Inst-..."), which are ASCII, widened byte by byte.
std::wstring WideName(std::string_view name);

// Classifies the entry that `opened` gives, opened by `name` in the folder
// whose final path is `folder_final`: its final path, and whether that path
// is the entry's own.
FoundEntry Classify(EntryCalls& calls, OpenedEntry opened, std::wstring_view folder_final,
                    std::wstring_view name);

// Opens the entry `name` of the open folder `folder` (whose final path is
// `folder_final`) as itself, for `purpose`, and classifies it.
FoundEntry OpenEntryIn(EntryCalls& calls, const UniqueEntry& folder, std::wstring_view folder_final,
                       const std::wstring& name, OpenFor purpose);

// True when an entry, opened by `name` inside the folder whose final path is
// `folder_final`, is that entry itself: its own final path `entry_final` is
// the folder's and the name, the name's letters in either case.
bool IsEntryItself(std::wstring_view entry_final, std::wstring_view folder_final,
                   std::wstring_view name);

// The folder's final path and a name in it.
std::wstring Joined(const std::wstring& folder_final, const std::wstring& name);

// MAX_PATH: a path that every program takes as it stands is shorter.
inline constexpr std::size_t kMaxPath = 260;

// A final path without its long form's prefix: "\\?\C:\..." becomes
// "C:\..." and "\\?\UNC\server\..." "\\server\...".
std::wstring PlainPath(std::wstring_view final_path);

// A final path as programs take it best: its plain form where that is
// shorter than MAX_PATH; a longer one keeps its prefix.
std::wstring StartablePath(std::wstring_view final_path);

// For a refusal that another program's handle causes (`error`, retry.h) on
// the entry at `final_path`: the line "\n<shown> wird von <Programm> (Prozess
// <PID>) benutzt." that a report adds, where the Restart Manager names who
// holds it; empty otherwise.
std::string HolderLine(EntryCalls& calls, const std::wstring& final_path, std::string_view shown,
                       std::uint32_t error);

// A folder held open for the run, in which files are made, held and removed
// relative to its handle: the working folder. It keeps the calls that act in
// it and the pause of the retry rule (retry.h), by which every refusal that
// another program's handle causes is waited out.
class HeldFolder {
 public:
  // `path` without a trailing backslash, for messages; `final_path` the
  // held folder's own.
  HeldFolder(EntryCalls& entries, RetryCalls& waits, UniqueEntry handle, std::wstring final_path,
             std::string path);

  EntryCalls& Entries() const noexcept { return *entries_; }
  RetryCalls& Waits() const noexcept { return *waits_; }
  const UniqueEntry& Handle() const noexcept { return handle_; }
  // Where the held folder really is: no link on the way.
  const std::wstring& FinalPath() const noexcept { return final_path_; }
  // The path as the temporary folder gave it, for messages.
  const std::string& Path() const noexcept { return path_; }
  // The path of the file `name` in it, for messages.
  std::string FilePath(std::string_view name) const;

 private:
  EntryCalls* entries_;
  RetryCalls* waits_;
  UniqueEntry handle_;
  std::wstring final_path_;
  std::string path_;
};

// A file of the held folder, made or held; or the system error of the last
// refusal, and who held the file then.
struct HeldFile {
  std::uint32_t Error = 0;
  UniqueEntry File;
  std::string HeldBy;  // after a sharing or lock violation: HolderLine
};

// A new, empty file `name` in the folder, open for writing and shared with
// nobody. Whatever stood under that name is removed first, as itself (never
// what a link points to); a folder or a read-only file of that name is not,
// as creating a file over it never was.
HeldFile CreateFileIn(const HeldFolder& folder, std::string_view name);

// Removes a file that CreateFileIn made and that could not be written whole:
// marked for deletion and let go, so that no part of it is left.
void DiscardFile(const HeldFolder& folder, UniqueEntry& file) noexcept;

// Removes the file `name` of the folder as itself; the result is not looked
// at (what can't be removed is found out when the file is opened).
void RemoveFileIn(const HeldFolder& folder, std::string_view name);

// The file `name` of the folder opened as OpenFor::kHoldFile and checked to
// be that entry itself (not something an open reached through a link:
// kReachedThroughLink; a folder: access denied).
HeldFile HoldFileIn(const HeldFolder& folder, std::string_view name);
