// The working folder: how its path is formed, how its parents are created,
// how the path of a file inside it is formed, and the Windows calls that
// make it the launcher's own (protected_folder.h decides with them).
//
// Paths are byte strings in the ANSI code page; every test on a path looks at
// single bytes (backslash 0x5C, colon 0x3A), never at characters. This header
// is portable: every Windows call goes through FolderCalls, so that host tests
// can record them. work_folder_win32.cpp gives the real calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/launcher_contract.h"

inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;
inline constexpr std::uint32_t kReadOnlyAttribute = 0x01;
inline constexpr std::uint32_t kDirectoryAttribute = 0x10;
inline constexpr std::uint32_t kReparsePointAttribute = 0x400;

// A handle that FolderCalls gave out; 0 is none.
using FolderHandle = std::uintptr_t;

// What the launcher opens a folder entry for.
enum class OpenFor {
  // To keep it for the run: read access, shared for reading and writing but
  // never for deletion, so that nobody can rename, delete or replace it
  // while it is held, and the second stage can still be started in it.
  kHold,
  // To take it away: delete access, shared for reading only.
  kRemove,
};

// An entry opened as itself (a link is opened, never what it points to),
// with the attributes read through the handle; or the system error.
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

// The Windows calls of the folder step.
class FolderCalls {
 public:
  // INVALID_FILE_ATTRIBUTES on any failure.
  virtual std::uint32_t GetFileAttributesA(const std::string& path) = 0;
  // For the working folder's parents, with default security. Its result is
  // ignored: a parent that can't be created shows up when the working folder
  // is created in it.
  virtual void CreateDirectoryA(const std::string& path) = 0;
  // CreateDirectoryA with security attributes made from the security
  // descriptor string `sddl`: the folder has its access list from the start.
  // 0 or the system error.
  virtual std::uint32_t CreateDirectoryWithSecurity(const std::string& path,
                                                    std::string_view sddl) = 0;
  // Opens the entry at `path` itself, never what a link there points to.
  virtual OpenedEntry OpenEntry(const std::string& path, OpenFor purpose) = 0;
  // Opens `entry` of an open folder for removal, looked up in that folder
  // itself rather than through a path that could be changed meanwhile.
  virtual OpenedEntry OpenChild(FolderHandle folder, const ListedEntry& entry) = 0;
  virtual FolderListing ListFolder(FolderHandle folder) = 0;
  virtual FolderSecurity ReadSecurity(FolderHandle entry) = 0;
  // Marks an entry opened for removal, read-only or not, to go when its
  // handle is closed. 0 or the system error (a folder must be empty).
  virtual std::uint32_t MarkForDeletion(FolderHandle entry) = 0;
  virtual void CloseEntry(FolderHandle entry) = 0;
  // Waits before trying again to empty a folder whose files are in use.
  virtual void Sleep(std::uint32_t milliseconds) = 0;

 protected:
  ~FolderCalls() = default;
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

// True when the path names an existing folder; false for a file and for every
// failure of GetFileAttributesA.
bool FolderExists(const std::string& path, FolderCalls& calls);

// Creates the folder and every missing parent, outermost first, with default
// security. Reports nothing: a level that can't be created is simply missing
// afterwards. The walk up ends at a folder that exists, a drive or root (two
// bytes or fewer), and at a level that ends in a colon, whose parent would be
// itself; such a level is not created.
void MakeFolderPath(const std::string& path, FolderCalls& calls);

// The part of a folder path that MakeFolderPath walks up to: everything up to
// and including the last colon or backslash; empty when there is neither.
std::string_view ParentFolder(std::string_view path);

// Windows only (work_folder_win32.cpp): the same operations on the real calls.
FolderCalls& WindowsFolderCalls();
bool FolderExists(const std::string& path);
void MakeFolderPath(const std::string& path);
