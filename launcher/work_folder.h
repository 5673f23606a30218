// The working folder made the launcher's own: made, checked to be protected,
// emptied of what an earlier run or someone else left, and held.
//
// The launcher runs elevated and starts the second stage elevated, in a
// folder whose name anyone can predict, inside a folder that every program of
// the user can write to and whose path the user sets (TEMP, and any link on
// the way, are the user's). So the working folder's path is resolved once:
// its parent is opened through the path, the folder itself relative to that
// handle and never through a link (folder_entry.h), and the folder is held
// for the run, so that nobody can rename, remove or replace it. It is a real
// folder owned by the Administrators group, with a protected access list
// that lets only Administrators and SYSTEM write.
//
// Portable: every Windows call goes through WorkFolderCalls and the entry
// calls (folder_entry.h), so that host tests record them;
// work_folder_win32.cpp gives the real calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/folder_entry.h"
#include "launcher/progress.h"

class RetryCalls;

inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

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

// The working folder's own Windows calls; its entries go through EntryCalls.
class WorkFolderCalls {
 public:
  // INVALID_FILE_ATTRIBUTES on any failure.
  virtual std::uint32_t GetFileAttributesA(const std::string& path) = 0;
  // For the working folder's parents, with default security. Its result is
  // ignored: a parent that can't be created shows up when the working folder
  // is made in it.
  virtual void CreateDirectoryA(const std::string& path) = 0;
  virtual FolderListing ListFolder(const UniqueEntry& folder) = 0;
  virtual FolderSecurity ReadSecurity(const UniqueEntry& entry) = 0;

 protected:
  ~WorkFolderCalls() = default;
};

// The real calls (work_folder_win32.cpp).
class WindowsWorkFolderCalls final : public WorkFolderCalls {
 public:
  std::uint32_t GetFileAttributesA(const std::string& path) override;
  void CreateDirectoryA(const std::string& path) override;
  FolderListing ListFolder(const UniqueEntry& folder) override;
  FolderSecurity ReadSecurity(const UniqueEntry& entry) override;
};

// The part of a folder path that MakeFolderPath walks up to: everything up to
// and including the last colon or backslash; empty when there is neither.
std::string_view ParentFolder(std::string_view path);

// Creates the folder and every missing parent, outermost first, with default
// security. Reports nothing: a level that can't be created is simply missing
// afterwards. The walk up ends at a folder that exists, a drive or root (two
// bytes or fewer), and at a level that ends in a colon, whose parent would be
// itself; such a level is not created.
void MakeFolderPath(const std::string& path, WorkFolderCalls& calls);

// True when the security read back shows a folder that only Administrators
// and SYSTEM can change: owned by Administrators or SYSTEM, with a protected
// access list whose entries allow anyone else at most to read and execute.
// An entry of a kind it doesn't know makes it false.
bool ShownProtected(const FolderSecurity& security);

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
// Every open, and the removal, waits out another program's handle (retry.h);
// while an old folder is emptied, each entry tells `progress` that the run
// is busy. Every way in which that fails raises EOSError with a German
// message that names the folder, and the entry that is left in it where
// there is one, before anything has been written into it. The folder that
// comes back acts through `entries` and waits through `waits`.
HeldFolder EstablishWorkFolder(const std::string& folder, WorkFolderCalls& calls,
                               EntryCalls& entries, RetryCalls& waits, Progress& progress);
