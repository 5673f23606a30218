#include "launcher/work_folder.h"

#include <utility>

HeldEntry::HeldEntry(HeldEntry&& other) noexcept
    : calls_(other.calls_), handle_(std::exchange(other.handle_, 0)) {}

HeldEntry& HeldEntry::operator=(HeldEntry&& other) noexcept {
  if (this != &other) {
    Reset();
    calls_ = other.calls_;
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

void HeldEntry::Reset() noexcept {
  if (handle_ != 0) calls_->CloseEntry(std::exchange(handle_, 0));
}

std::string WithTrailingBackslash(std::string_view text) {
  std::string result(text);
  if (!result.empty() && result.back() != '\\') result.push_back('\\');
  return result;
}

std::string WorkFolderPath(std::string_view temp_folder) {
  std::string result;
  result.reserve(temp_folder.size() + kWorkFolderPrefix.size() + AppTitle.size());
  result.append(temp_folder).append(kWorkFolderPrefix).append(AppTitle);
  return result;
}

bool FolderExists(const std::string& path, FolderCalls& calls) {
  const std::uint32_t attributes = calls.GetFileAttributesA(path);
  return attributes != kInvalidFileAttributes && (attributes & kDirectoryAttribute) != 0;
}

std::string_view ParentFolder(std::string_view path) {
  const std::size_t last = path.find_last_of(":\\");
  return last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
}

void MakeFolderPath(const std::string& path, FolderCalls& calls) {
  // Up the path to the first level that exists, noting the missing ones;
  // then they are created from the outermost inward. A loop, not recursion:
  // a path has as many levels as its length allows.
  std::vector<std::string> missing;
  std::string folder = path;
  while (!folder.empty()) {
    // One backslash only: "C:\\" keeps the first of two.
    if (folder.back() == '\\') folder.pop_back();
    // "C:", "\\" and the like stand for a drive or a root.
    if (folder.size() <= 2) break;
    if (FolderExists(folder, calls)) break;
    std::string parent(ParentFolder(folder));
    // A level that ends in a colon ("\"C:", "x:") is its own parent; no
    // folder can have such a name, so the walk ends there.
    if (parent.size() == folder.size() && folder.back() == ':') break;
    missing.push_back(std::exchange(folder, std::move(parent)));
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level)
    calls.CreateDirectoryA(*level);
}
