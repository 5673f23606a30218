#include "recording_folder_support.h"

#include "launcher/protected_folder.h"

namespace {

constexpr std::uint32_t kFileAttributes = 0x20;  // FILE_ATTRIBUTE_ARCHIVE
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorDirectoryNotEmpty = 145;
constexpr std::uint32_t kErrorAlreadyExists = 183;

// "C:\Temp\" and "C:\Temp" name the same entry; "C:\" stays as it is.
std::string Key(std::string path) {
  if (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

std::string ParentKey(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Name(const std::string& path) {
  const std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::uint32_t AttributesOf(const FakeEntry& entry, bool through_handle) {
  switch (entry.What) {
    case FakeEntry::kFolder:
      return kDirectoryAttribute;
    case FakeEntry::kFile:
      return kFileAttributes;
    case FakeEntry::kLink:
      return kDirectoryAttribute | kReparsePointAttribute;
    case FakeEntry::kFollowedLink:
      return through_handle ? kDirectoryAttribute : kDirectoryAttribute | kReparsePointAttribute;
  }
  return kInvalidFileAttributes;
}

bool IsFolderLike(const FakeEntry& entry) {
  return entry.What == FakeEntry::kFolder || entry.What == FakeEntry::kFollowedLink;
}

}  // namespace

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

void RecordingFolderCalls::AddFolders(const std::set<std::string>& paths) {
  for (const std::string& path : paths)
    Entries[path] = FakeEntry{FakeEntry::kFolder, WineSecurity()};
}

void RecordingFolderCalls::AddFiles(const std::set<std::string>& paths) {
  for (const std::string& path : paths) Entries[path] = FakeEntry{FakeEntry::kFile, {}};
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
  if (parent.empty()) return true;
  parent.pop_back();
  const auto found = Entries.find(parent);
  return found != Entries.end() && IsFolderLike(found->second);
}

bool RecordingFolderCalls::HasChildren(const std::string& path) const {
  for (const auto& [other, entry] : Entries)
    if (ParentKey(other) == path) return true;
  return false;
}

std::uint32_t RecordingFolderCalls::GetFileAttributesA(const std::string& path) {
  Calls.push_back("GetFileAttributesA " + path);
  const auto found = Entries.find(Key(path));
  return found == Entries.end() ? kInvalidFileAttributes : AttributesOf(found->second, false);
}

void RecordingFolderCalls::CreateDirectoryA(const std::string& path) {
  Calls.push_back("CreateDirectoryA " + path);
  if (ParentThere(path) && !Entries.count(path))
    Entries[path] = FakeEntry{FakeEntry::kFolder, WineSecurity()};
}

std::uint32_t RecordingFolderCalls::CreateDirectoryWithSecurity(const std::string& path,
                                                                std::string_view sddl) {
  Calls.push_back("CreateDirectoryWithSecurity " + path + " " + std::string(sddl));
  if (const auto error = CreateErrors.find(path); error != CreateErrors.end()) return error->second;
  if (Entries.count(path)) return kErrorAlreadyExists;
  if (!ParentThere(path)) return kErrorPathNotFound;
  Entries[path] =
      FakeEntry{FakeEntry::kFolder, KeepsAccessLists ? ProtectedSecurity() : WineSecurity()};
  if (AfterCreate) AfterCreate();
  return 0;
}

OpenedEntry RecordingFolderCalls::Open(const std::string& path, bool for_removal) {
  const auto found = Entries.find(path);
  if (found == Entries.end())
    return OpenedEntry{ParentThere(path) ? kErrorFileNotFound : kErrorPathNotFound, 0, 0};
  FakeEntry& entry = found->second;
  if (for_removal && entry.InUseError != 0 && entry.InUseTimes != 0) {
    if (entry.InUseTimes > 0) --entry.InUseTimes;
    return OpenedEntry{entry.InUseError, 0, 0};
  }
  const FolderHandle handle = next_++;
  handles_[handle] = Handle{path, false};
  return OpenedEntry{0, handle, AttributesOf(entry, true)};
}

OpenedEntry RecordingFolderCalls::OpenEntry(const std::string& path, OpenFor purpose) {
  Calls.push_back(std::string("OpenEntry ") + (purpose == OpenFor::kHold ? "hold " : "remove ") +
                  path);
  if (const auto error = OpenErrors.find(path); error != OpenErrors.end())
    return OpenedEntry{error->second, 0, 0};
  return Open(Key(path), purpose == OpenFor::kRemove);
}

OpenedEntry RecordingFolderCalls::OpenChild(FolderHandle folder, const ListedEntry& entry) {
  const std::string path =
      handles_.at(folder).Path + "\\" + std::string(entry.Name.begin(), entry.Name.end());
  Calls.push_back("OpenChild " + path);
  return Open(path, true);
}

FolderListing RecordingFolderCalls::ListFolder(FolderHandle folder) {
  const std::string& path = handles_.at(folder).Path;
  Calls.push_back("ListFolder " + path);
  FolderListing listing;
  for (const auto& [other, entry] : Entries) {
    if (ParentKey(other) != path) continue;
    const std::string name = Name(other);
    listing.Entries.push_back(
        ListedEntry{std::wstring(name.begin(), name.end()), name, AttributesOf(entry, false)});
  }
  return listing;
}

FolderSecurity RecordingFolderCalls::ReadSecurity(FolderHandle entry) {
  const std::string& path = handles_.at(entry).Path;
  Calls.push_back("ReadSecurity " + path);
  return Entries.at(path).Security;
}

std::uint32_t RecordingFolderCalls::MarkForDeletion(FolderHandle entry) {
  Handle& handle = handles_.at(entry);
  Calls.push_back("MarkForDeletion " + handle.Path);
  if (IsFolderLike(Entries.at(handle.Path)) && HasChildren(handle.Path))
    return kErrorDirectoryNotEmpty;
  handle.Marked = true;
  return 0;
}

void RecordingFolderCalls::CloseEntry(FolderHandle entry) {
  const Handle handle = handles_.at(entry);
  Calls.push_back("CloseEntry " + handle.Path);
  handles_.erase(entry);
  if (handle.Marked) Entries.erase(handle.Path);
}

void RecordingFolderCalls::Sleep(std::uint32_t milliseconds) {
  Calls.push_back("Sleep " + std::to_string(milliseconds));
}
