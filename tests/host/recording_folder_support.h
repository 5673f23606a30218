// A recording fake of the folder step's Windows calls: a small file system of
// folders, files and links, keyed by path, that answers FolderCalls as
// Windows (or Wine) would and records every call as one line of text.
//
// Calls are recorded with the path of the entry they act on, not a handle
// number: "OpenEntry hold C:\Temp\x", "ListFolder C:\Temp\x",
// "OpenChild C:\Temp\x\a.dll", "MarkForDeletion C:\Temp\x\a.dll",
// "CloseEntry C:\Temp\x\a.dll", "CreateDirectoryWithSecurity C:\Temp\x O:BA...".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/work_folder.h"

// An entry of the fake file system.
struct FakeEntry {
  enum Kind {
    kFolder,
    kFile,
    // A junction or symbolic link: opened as itself, removed as itself.
    kLink,
    // A link that the listing shows as one but whose open goes through to
    // a folder, as Wine does with a Unix link to a folder.
    kFollowedLink,
  };
  Kind What = kFolder;
  FolderSecurity Security;  // what ReadSecurity gives
  // Opening it for removal fails with this error so many times (-1: always).
  std::uint32_t InUseError = 0;
  int InUseTimes = 0;
};

class RecordingFolderCalls final : public FolderCalls {
 public:
  std::map<std::string, FakeEntry> Entries;
  std::vector<std::string> Calls;
  // Whether a folder made with a security descriptor reads it back (Windows)
  // or not (Wine).
  bool KeepsAccessLists = true;
  // Errors to give instead of doing the call.
  std::map<std::string, std::uint32_t> CreateErrors;  // by path
  std::map<std::string, std::uint32_t> OpenErrors;    // by path, OpenEntry only
  // Runs after CreateDirectoryWithSecurity, to play someone who acts then.
  std::function<void()> AfterCreate;

  // Entries given by their paths: folders, files, protected folders.
  void AddFolders(const std::set<std::string>& paths);
  void AddFiles(const std::set<std::string>& paths);
  std::set<std::string> Paths() const;
  // Handles still open.
  std::size_t OpenHandles() const { return handles_.size(); }

  std::uint32_t GetFileAttributesA(const std::string& path) override;
  void CreateDirectoryA(const std::string& path) override;
  std::uint32_t CreateDirectoryWithSecurity(const std::string& path,
                                            std::string_view sddl) override;
  OpenedEntry OpenEntry(const std::string& path, OpenFor purpose) override;
  OpenedEntry OpenChild(FolderHandle folder, const ListedEntry& entry) override;
  FolderListing ListFolder(FolderHandle folder) override;
  FolderSecurity ReadSecurity(FolderHandle entry) override;
  std::uint32_t MarkForDeletion(FolderHandle entry) override;
  void CloseEntry(FolderHandle entry) override;
  void Sleep(std::uint32_t milliseconds) override;

 private:
  struct Handle {
    std::string Path;
    bool Marked = false;
  };
  OpenedEntry Open(const std::string& path, bool for_removal);
  bool ParentThere(const std::string& path) const;
  bool HasChildren(const std::string& path) const;
  std::map<FolderHandle, Handle> handles_;
  FolderHandle next_ = 1;
};

// Security as Windows reads back a folder made with the working folder's
// descriptor, and as Wine reads back any folder (owner the Wine user, a list
// made from the Unix mode).
FolderSecurity ProtectedSecurity();
FolderSecurity WineSecurity();
