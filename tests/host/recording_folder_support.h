// A recording fake of the Windows calls of the temporary folder, the working
// folder, its entries and the retry rule's pause: a small file system of
// folders, files and links, keyed by path, that answers TempFolderCalls,
// WorkFolderCalls, EntryCalls and RetryCalls as Windows (or Wine) would and
// records every call as one line of text, in one list.
//
// Calls are recorded with the path of the entry they act on, not a handle
// number: "OpenFolder C:\Temp\", "OpenEntry hold C:\Temp\x",
// "FinalPath C:\Temp\x", "ListFolder C:\Temp\x", "OpenEntry remove
// C:\Temp\x\a.dll", "MarkForDeletion C:\Temp\x\a.dll", "CloseEntry
// C:\Temp\x\a.dll", "CreateFolder C:\Temp\x O:BA...", "CreateNewFile
// C:\Temp\x\a.dll", "WriteFile C:\Temp\x\a.dll 1234".
//
// The temporary folder's calls take every character above 0xFF as one that
// the ANSI code page lacks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "launcher/folder_entry.h"
#include "launcher/retry.h"
#include "launcher/temp_folder.h"
#include "launcher/work_folder.h"
#include "recording_progress_support.h"

// An entry of the fake file system.
struct FakeEntry {
  enum Kind {
    kFolder,
    kFile,
    // A junction or symbolic link: opened as itself, removed as itself.
    kLink,
    // A link whose open goes through to what it points to (`Target`), as
    // Wine does with a Unix link, to a folder or to a file. Only the final
    // path of the handle shows it.
    kFollowedLink,
  };
  Kind What = kFolder;
  FolderSecurity Security;            // what ReadSecurity gives
  std::string Target;                 // kFollowedLink: the entry an open reaches
  std::vector<std::uint8_t> Content;  // a file's bytes
  // Another program holds it: opening it for removal (or, when Exclusive,
  // in any way) fails with this error so many times (-1: always).
  std::uint32_t InUseError = 0;
  int InUseTimes = 0;
  bool Exclusive = false;
  // Marking it for deletion fails with this error (5: a running program).
  std::uint32_t DeleteError = 0;
  // Another program has it open with delete sharing (an on-access scanner):
  // marking it for deletion succeeds, but it stays until that program lets
  // go, which here it never does.
  bool DeletionWaits = false;
  bool ReadOnly = false;
};

// An entry of that kind with that security; a file that another program
// holds, failing `times` opens for removal with `error` (-1: every one).
FakeEntry MakeEntry(FakeEntry::Kind kind, FolderSecurity security = {});
FakeEntry InUseFile(std::uint32_t error, int times);

class RecordingFolderCalls final : public TempFolderCalls,
                                   public WorkFolderCalls,
                                   public EntryCalls,
                                   public RetryCalls {
 public:
  std::map<std::string, FakeEntry> Entries;
  std::vector<std::string> Calls;
  // Whether a folder made with a security descriptor reads it back (Windows)
  // or not (Wine).
  bool KeepsAccessLists = true;
  // What GetTempPathW gives, and the short forms GetShortPathNameW knows (a
  // path not listed has none: error 2).
  WidePath Temp{0, L"C:\\Temp\\"};
  std::map<std::wstring, WidePath> ShortForms;
  // Errors to give instead of doing the call, by the entry's path.
  std::map<std::string, std::uint32_t> CreateErrors;  // CreateFolder, CreateNewFile
  int CreateErrorTimes = -1;  // so many creates fail as CreateErrors says (-1: all)
  std::map<std::string, std::uint32_t> OpenErrors;  // OpenFolder, OpenEntry
  // A write to the file at this path keeps half of its bytes and then fails
  // with the error (112: the disk is full).
  std::map<std::string, std::uint32_t> WriteErrors;
  // The file at this path has room for so many bytes: a write past them
  // keeps what fits and fails with 112 (the disk is full).
  std::map<std::string, std::size_t> WriteRoom;
  // Runs after CreateFolder and CreateNewFile have made their entry, with its
  // path, to play someone who acts then.
  std::function<void(const std::string&)> AfterCreate;
  // Who the Restart Manager says holds the file at a path (a path not listed:
  // no answer).
  std::map<std::string, FileHolder> Holders;
  // What the folder step tells of its progress (the busy signs while it
  // empties an old folder).
  RecordingProgress Progress;

  // Entries given by their paths: folders (as Wine shows them), files.
  void AddFolders(const std::set<std::string>& paths);
  void AddFiles(const std::set<std::string>& paths);
  void AddFile(const std::string& path, std::vector<std::uint8_t> content);
  std::set<std::string> Paths() const;
  // Handles still open.
  std::size_t OpenHandles() const { return handles_.size(); }

  WidePath GetTempPathW() override;
  WidePath GetShortPathNameW(const std::wstring& path) override;
  std::optional<std::string> ToAnsiExactly(const std::wstring& path) override;
  std::string ToAnsiForMessage(const std::wstring& path) override;
  std::uint32_t GetFileAttributesA(const std::string& path) override;
  void CreateDirectoryA(const std::string& path) override;
  FolderListing ListFolder(const UniqueEntry& folder) override;
  FolderSecurity ReadSecurity(const UniqueEntry& entry) override;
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
  void Sleep(std::uint32_t milliseconds) override;

 private:
  struct Handle {
    std::string Path;     // the entry that was opened, by the name it was opened by
    std::string Reached;  // what the open reached (a followed link's target)
    bool Marked = false;
    std::size_t Position = 0;  // of reads
  };
  OpenedEntry Open(const std::string& path, OpenFor purpose);
  OpenedEntry Hand(const std::string& path, const std::string& reached);
  bool ParentThere(const std::string& path) const;
  bool HasChildren(const std::string& path) const;
  std::map<void*, Handle> handles_;
  std::uintptr_t next_ = 1;
};

// Security as Windows reads back a folder made with the working folder's
// descriptor, and as Wine reads back any folder (owner the Wine user, a list
// made from the Unix mode).
FolderSecurity ProtectedSecurity();
FolderSecurity WineSecurity();

// The final path that the fake gives for the entry at `path`.
std::wstring FakeFinalPath(const std::string& path);
