/*
 * Plays a small file system held in a map from path to entry. An open or create first checks the
 * errors a test has set, then the entries, and ends in Hand, which gives out a numbered handle.
 * Calls on a handle look it up in the handle table and work on the entry it reached, but are
 * recorded under the path it was opened by. Deletion takes two steps: marking sets a flag on the
 * handle, and closing that handle removes the entry. Looking up a handle that is already closed
 * throws.
 */
#include "recording_folder_support.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kFileAttributes = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
constexpr std::uint32_t kErrorDirectory = 267;   // ERROR_DIRECTORY

// "C:\Temp\" and "C:\Temp" name the same entry; "C:\" stays as it is.
std::string Key(std::string path) {
  if (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

// The result has no trailing backslash, so it compares equal to the keys of Entries: "C:\Temp\x"
// gives "C:\Temp". An entry directly under a drive gives "C:".
std::string ParentKey(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Name(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Characters above 0xFF all become '?', so two different wide names can narrow to the same key.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (const wchar_t c : text) narrow.push_back(c > 0xFF ? '?' : static_cast<char>(c));
  return narrow;
}

std::wstring Widen(const std::string& text) {
  std::wstring wide;
  // The step through unsigned char prevents sign extension where char is signed: the byte 0xE9
  // becomes 0x00E9, which Narrow turns back into 0xE9.
  for (const char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

// A followed link counts as a folder without a look at its target. A plain link does not count, so
// nothing can be created beneath it.
bool IsFolderLike(const FakeEntry& entry) {
  return entry.What == FakeEntry::kFolder || entry.What == FakeEntry::kFollowedLink;
}

const char* PurposeName(OpenFor purpose) {
  switch (purpose) {
    case OpenFor::kHoldFolder:
      return "hold ";
    case OpenFor::kHoldFile:
      return "holdfile ";
    case OpenFor::kRemove:
      break;
  }
  return "remove ";
}

}  // namespace

FakeEntry MakeEntry(FakeEntry::Kind kind, FolderSecurity security) {
  FakeEntry entry;
  entry.What = kind;
  entry.Security = std::move(security);
  return entry;
}

FakeEntry InUseFile(std::uint32_t error, int times) {
  FakeEntry entry = MakeEntry(FakeEntry::kFile);
  entry.InUseError = error;
  entry.InUseTimes = times;
  return entry;
}

// HolderOf cuts this four-character prefix off again, so the two must change together.
std::wstring FakeFinalPath(const std::string& path) {
  return L"\\\\?\\" + Widen(path);
}

// The owner and S-1-5-18 get the same mask and S-1-5-11 a narrower one. The fourth field is true
// here and false in WineSecurity.
FolderSecurity ProtectedSecurity() {
  return FolderSecurity{0,
                        "S-1-5-32-544",
                        true,
                        true,
                        {{0, 3, 0x001F01FF, "S-1-5-18"},
                         {0, 3, 0x001F01FF, "S-1-5-32-544"},
                         {0, 3, 0x001200A9, "S-1-5-11"}}};
}

FolderSecurity WineSecurity() {
  return FolderSecurity{
      0,
      "S-1-5-21-0-0-0-1000",
      true,
      false,
      {{0, 3, 0x001F01FF, "S-1-5-18"}, {0, 3, 0x001F01FF, "S-1-5-21-0-0-0-1000"}}};
}

// Replaces whatever is at a path and adds no parents. Paths are stored as given, so they must come
// without a trailing backslash, the form that Key looks up.
void RecordingFolderCalls::AddFolders(const std::set<std::string>& paths) {
  for (const std::string& path : paths)
    Entries[path] = MakeEntry(FakeEntry::kFolder, WineSecurity());
}

void RecordingFolderCalls::AddFiles(const std::set<std::string>& paths) {
  for (const std::string& path : paths) Entries[path] = MakeEntry(FakeEntry::kFile, {});
}

void RecordingFolderCalls::AddFile(const std::string& path, std::vector<std::uint8_t> content) {
  FakeEntry entry = MakeEntry(FakeEntry::kFile);
  entry.Content = std::move(content);
  Entries[path] = std::move(entry);
}

std::set<std::string> RecordingFolderCalls::Paths() const {
  std::set<std::string> paths;
  for (const auto& [path, entry] : Entries) paths.insert(path);
  return paths;
}

bool RecordingFolderCalls::ParentThere(const std::string& path) const {
  // As the walk sees it: up to the last colon or backslash.
  std::string parent(ParentFolder(path));
  // "C:" and "C:\" are drives, which always exist.
  if (parent.size() >= 2 && parent.size() <= 3 && parent[1] == ':') return true;
  // A name without colon or backslash has no parent to look for. This has to come before pop_back,
  // which must not run on an empty string.
  if (parent.empty()) return true;
  parent.pop_back();
  const auto found = Entries.find(parent);
  return found != Entries.end() && IsFolderLike(found->second);
}

// Only direct children count: an entry "C:\Temp\x\a\b" alone does not make "C:\Temp\x" non-empty.
bool RecordingFolderCalls::HasChildren(const std::string& path) const {
  return std::any_of(Entries.begin(), Entries.end(),
                     [&](const auto& entry) { return ParentKey(entry.first) == path; });
}

WidePath RecordingFolderCalls::GetTempPathW() {
  Calls.push_back("GetTempPathW");
  return Temp;
}

WidePath RecordingFolderCalls::GetShortPathNameW(const std::wstring& path) {
  Calls.push_back("GetShortPathNameW " + Narrow(path));
  // Map keys compare exactly, so here and in Entries the case of letters matters, unlike in
  // ordinary Windows file names.
  const auto found = ShortForms.find(path);
  return found == ShortForms.end() ? WidePath{kErrorFileNotFound, L""} : found->second;
}

std::optional<std::string> RecordingFolderCalls::ToAnsiExactly(const std::wstring& path) {
  Calls.push_back("ToAnsiExactly " + Narrow(path));
  // Has to be tested before narrowing, since Narrow would hide such a character behind a '?' and
  // the result would no longer be exact.
  if (std::any_of(path.begin(), path.end(), [](wchar_t c) { return c > 0xFF; }))
    return std::nullopt;
  return Narrow(path);
}

// Lossy where ToAnsiExactly refuses, and leaves no line in Calls.
std::string RecordingFolderCalls::ToAnsiForMessage(const std::wstring& path) {
  return Narrow(path);
}

std::uint32_t RecordingFolderCalls::GetFileAttributesA(const std::string& path) {
  Calls.push_back("GetFileAttributesA " + path);
  const auto found = Entries.find(Key(path));
  if (found == Entries.end()) return kInvalidFileAttributes;
  switch (found->second.What) {
    case FakeEntry::kFolder:
      return kDirectoryAttribute;
    case FakeEntry::kFile:
      return kFileAttributes;
    // Both kinds of link answer as themselves here, whereas opening a followed link gives the
    // attributes of its target.
    case FakeEntry::kLink:
    case FakeEntry::kFollowedLink:
      break;
  }
  return kDirectoryAttribute | kReparsePointAttribute;
}

void RecordingFolderCalls::CreateDirectoryA(const std::string& path) {
  Calls.push_back("CreateDirectoryA " + path);
  // A missing parent or an existing entry makes this do nothing, and the call has no result to say
  // so. The caller has to find out by a later query or open.
  if (ParentThere(path) && !Entries.count(path))
    Entries[path] = MakeEntry(FakeEntry::kFolder, WineSecurity());
}

// `reached` must have an entry, or at() throws. The attributes come from that entry, so a followed
// link to a folder looks like a plain folder to the caller.
OpenedEntry RecordingFolderCalls::Hand(const std::string& path, const std::string& reached) {
  const FakeEntry& entry = Entries.at(reached);
  std::uint32_t attributes = kFileAttributes;
  if (entry.What == FakeEntry::kFolder) attributes = kDirectoryAttribute;
  if (entry.What == FakeEntry::kLink) attributes = kDirectoryAttribute | kReparsePointAttribute;
  if (entry.ReadOnly) attributes |= kReadOnlyAttribute;
  // The counter starts at 1 and only rises, so a handle is not null and a closed handle's number
  // does not come back for a later entry.
  void* const handle = reinterpret_cast<void*>(next_++);
  handles_[handle] = Handle{path, reached};
  return OpenedEntry{0, UniqueEntry(handle, {this}), attributes};
}

OpenedEntry RecordingFolderCalls::Open(const std::string& path, OpenFor purpose) {
  // Tested before the lookup, so a test can set an error even for a path that has no entry.
  if (const auto error = OpenErrors.find(path); error != OpenErrors.end())
    return OpenedEntry{error->second, {}, 0};
  const auto found = Entries.find(path);
  // A missing last name and a missing folder above it give different errors: with only "C:\Temp"
  // there, "C:\Temp\x" is file not found and "C:\Temp\x\a" is path not found.
  if (found == Entries.end())
    return OpenedEntry{ParentThere(path) ? kErrorFileNotFound : kErrorPathNotFound, {}, 0};
  FakeEntry& entry = found->second;
  // With InUseTimes at 2, two such opens fail and the third goes through. Only positive counts are
  // lowered, so -1 stays and fails each time. Opens that merely hold the entry do not use up the
  // count unless it is Exclusive.
  if ((purpose == OpenFor::kRemove || entry.Exclusive) && entry.InUseError != 0 &&
      entry.InUseTimes != 0) {
    if (entry.InUseTimes > 0) --entry.InUseTimes;
    return OpenedEntry{entry.InUseError, {}, 0};
  }
  if (entry.What != FakeEntry::kFollowedLink) return Hand(path, path);
  // A link whose target is gone fails like a missing file; without this check, at() in Hand would
  // throw.
  if (!Entries.count(entry.Target)) return OpenedEntry{kErrorFileNotFound, {}, 0};
  return Hand(path, entry.Target);
}

OpenedEntry RecordingFolderCalls::OpenFolder(const std::string& path) {
  Calls.push_back("OpenFolder " + path);
  // The call is recorded with the path as given, but looked up without its trailing backslash.
  OpenedEntry opened = Open(Key(path), OpenFor::kHoldFolder);
  if (opened.Error == 0 && (opened.Attributes & kDirectoryAttribute) == 0) {
    // Reset closes the handle, which adds a CloseEntry line. Taking that line off afterwards
    // leaves just the OpenFolder line, because for the caller the open failed and there was
    // nothing to close.
    opened.Handle.Reset();
    Calls.pop_back();
    return OpenedEntry{kErrorDirectory, {}, 0};
  }
  return opened;
}

OpenedEntry RecordingFolderCalls::OpenEntry(const UniqueEntry& folder, const std::wstring& name,
                                            OpenFor purpose) {
  // Built from what the folder handle reached, not from the name it was opened by: if "C:\a" is a
  // followed link to "C:\b", the entry "x" in it is "C:\b\x".
  const std::string path = handles_.at(folder.Get()).Reached + "\\" + Narrow(name);
  Calls.push_back(std::string("OpenEntry ") + PurposeName(purpose) + path);
  return Open(path, purpose);
}

OpenedEntry RecordingFolderCalls::CreateFolder(const UniqueEntry& folder, const std::wstring& name,
                                               std::string_view sddl) {
  const std::string path = handles_.at(folder.Get()).Reached + "\\" + Narrow(name);
  Calls.push_back("CreateFolder " + path + " " + std::string(sddl));
  // The set error wins over the checks below. CreateErrorTimes is one count shared by all listed
  // paths and by CreateNewFile, so a value of 1 fails only the first create that meets a listed
  // path.
  if (const auto error = CreateErrors.find(path);
      error != CreateErrors.end() && CreateErrorTimes != 0) {
    if (CreateErrorTimes > 0) --CreateErrorTimes;
    return OpenedEntry{error->second, {}, 0};
  }
  if (Entries.count(path)) return OpenedEntry{kErrorAlreadyExists, {}, 0};
  if (!ParentThere(path)) return OpenedEntry{kErrorPathNotFound, {}, 0};
  // The descriptor text is only recorded, not parsed; KeepsAccessLists alone decides what
  // ReadSecurity gives for the new folder.
  Entries[path] =
      MakeEntry(FakeEntry::kFolder, KeepsAccessLists ? ProtectedSecurity() : WineSecurity());
  if (AfterCreate) AfterCreate(path);
  // Looked up afresh because AfterCreate may have put another entry here, such as a followed link,
  // whose target the handle then reaches. The hook must leave some entry at the path, or at()
  // throws.
  const FakeEntry& made = Entries.at(path);
  return Hand(path, made.What == FakeEntry::kFollowedLink ? made.Target : path);
}

OpenedEntry RecordingFolderCalls::CreateNewFile(const UniqueEntry& folder,
                                                const std::wstring& name) {
  const std::string path = handles_.at(folder.Get()).Reached + "\\" + Narrow(name);
  Calls.push_back("CreateNewFile " + path);
  if (const auto error = CreateErrors.find(path);
      error != CreateErrors.end() && CreateErrorTimes != 0) {
    if (CreateErrorTimes > 0) --CreateErrorTimes;
    return OpenedEntry{error->second, {}, 0};
  }
  if (Entries.count(path)) return OpenedEntry{kErrorAlreadyExists, {}, 0};
  if (!ParentThere(path)) return OpenedEntry{kErrorPathNotFound, {}, 0};
  Entries[path] = MakeEntry(FakeEntry::kFile, {});
  if (AfterCreate) AfterCreate(path);
  // The handle reaches the path itself, whatever AfterCreate did, so the hook must leave an entry
  // there.
  return Hand(path, path);
}

std::uint32_t RecordingFolderCalls::WriteFile(const UniqueEntry& file,
                                              std::span<const std::uint8_t> bytes) {
  const Handle& handle = handles_.at(file.Get());
  Calls.push_back("WriteFile " + handle.Path + " " + std::to_string(bytes.size()));
  std::vector<std::uint8_t>& content = Entries.at(handle.Reached).Content;
  if (const auto error = WriteErrors.find(handle.Path); error != WriteErrors.end()) {
    // Half is rounded down: of 5 bytes, 2 are kept. The error stays set, so a further write to
    // this path fails in the same way.
    content.insert(content.end(), bytes.begin(), bytes.begin() + bytes.size() / 2);
    return error->second;
  }
  // The room is for the whole content, not for one write: with room for 10 and 8 bytes present, a
  // write of 2 fits, while a write of 5 keeps 2 and fails. The content must not already exceed the
  // room, or the subtraction below wraps around.
  if (const auto room = WriteRoom.find(handle.Path);
      room != WriteRoom.end() && content.size() + bytes.size() > room->second) {
    content.insert(content.end(), bytes.begin(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(room->second - content.size()));
    return 112;
  }
  // Writes append to the content; the handle's Position serves reads only.
  content.insert(content.end(), bytes.begin(), bytes.end());
  return 0;
}

std::int32_t RecordingFolderCalls::ReadFile(const UniqueEntry& file, std::span<std::uint8_t> buffer,
                                            std::uint32_t& error) {
  Handle& handle = handles_.at(file.Get());
  Calls.push_back("ReadFile " + handle.Path);
  const FakeEntry& entry = Entries.at(handle.Reached);
  if (entry.What != FakeEntry::kFile) {
    error = 1;  // ERROR_INVALID_FUNCTION, as for a folder
    return -1;
  }
  // At the end of the content this is 0, and the call returns 0 without touching `error`. Ten
  // bytes read through a buffer of 4 come as 4, 4, 2 and then 0.
  const std::size_t n = std::min(buffer.size(), entry.Content.size() - handle.Position);
  std::copy_n(entry.Content.begin() + static_cast<std::ptrdiff_t>(handle.Position), n,
              buffer.begin());
  handle.Position += n;
  return static_cast<std::int32_t>(n);
}

std::uint32_t RecordingFolderCalls::FileSize(const UniqueEntry& file, std::uint64_t& size) {
  const Handle& handle = handles_.at(file.Get());
  Calls.push_back("FileSize " + handle.Path);
  size = Entries.at(handle.Reached).Content.size();
  return 0;
}

FolderListing RecordingFolderCalls::ListFolder(const UniqueEntry& folder) {
  const Handle& handle = handles_.at(folder.Get());
  Calls.push_back("ListFolder " + handle.Path);
  FolderListing listing;
  // The map's order makes the listing sorted by path, so tests get the same sequence on each run.
  for (const auto& [other, entry] : Entries) {
    if (ParentKey(other) != handle.Reached) continue;
    const std::string name = Name(other);
    std::uint32_t attributes = kFileAttributes;
    if (entry.What == FakeEntry::kFolder) attributes = kDirectoryAttribute;
    // A listing does not follow links, so both kinds show the reparse point, here without the
    // directory attribute.
    if (entry.What == FakeEntry::kLink || entry.What == FakeEntry::kFollowedLink)
      attributes = kReparsePointAttribute;
    listing.Entries.push_back(ListedEntry{Widen(name), name, attributes});
  }
  return listing;
}

FolderSecurity RecordingFolderCalls::ReadSecurity(const UniqueEntry& entry) {
  const Handle& handle = handles_.at(entry.Get());
  Calls.push_back("ReadSecurity " + handle.Path);
  return Entries.at(handle.Reached).Security;
}

WidePath RecordingFolderCalls::FinalPath(const UniqueEntry& entry) {
  const Handle& handle = handles_.at(entry.Get());
  Calls.push_back("FinalPath " + handle.Path);
  return WidePath{0, FakeFinalPath(handle.Reached)};
}

std::uint32_t RecordingFolderCalls::MarkForDeletion(const UniqueEntry& entry) {
  Handle& handle = handles_.at(entry.Get());
  Calls.push_back("MarkForDeletion " + handle.Path);
  const FakeEntry& reached = Entries.at(handle.Reached);
  if (reached.DeleteError != 0) return reached.DeleteError;
  // A child that is marked but not yet closed still has its entry and counts, so handles of
  // children must be closed before their folder is marked. A child whose DeletionWaits is set
  // keeps the folder non-empty.
  if (IsFolderLike(reached) && HasChildren(handle.Reached)) return kErrorDirectoryNotEmpty;
  handle.Marked = true;
  return 0;
}

void RecordingFolderCalls::Close(void* entry) noexcept {
  // A copy, because the table's element is erased below while its path and mark are still needed.
  const Handle handle = handles_.at(entry);
  Calls.push_back("CloseEntry " + handle.Path);
  handles_.erase(entry);
  // What the handle reached goes: through a followed link, the target.
  if (handle.Marked && !Entries.at(handle.Reached).DeletionWaits) Entries.erase(handle.Reached);
}

void RecordingFolderCalls::Sleep(std::uint32_t milliseconds) {
  // Returns at once, so retries are seen in the record but take no real time.
  Calls.push_back("Sleep " + std::to_string(milliseconds));
}

// Expects a path in the form that FinalPath gives; one shorter than the prefix makes substr throw.
std::optional<FileHolder> RecordingFolderCalls::HolderOf(const std::wstring& path) {
  // The fake's final paths are "\\?\" and the entry's path.
  const std::string entry = Narrow(path).substr(4);
  Calls.push_back("HolderOf " + entry);
  const auto found = Holders.find(entry);
  if (found == Holders.end()) return std::nullopt;
  return found->second;
}
