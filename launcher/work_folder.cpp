#include "launcher/work_folder.h"

#include <cstring>

#include "base/exception.h"
#include "launcher/launcher_exceptions.h"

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
  if (path.empty()) return;
  std::string folder = path;
  // One backslash only: "C:\\" keeps the first of two.
  if (folder.back() == '\\') folder.pop_back();
  // "C:", "\\" and the like stand for a drive or a root.
  if (folder.size() <= 2) return;
  if (FolderExists(folder, calls)) return;
  MakeFolderPath(std::string(ParentFolder(folder)), calls);
  calls.CreateDirectoryA(folder);
}

std::string TempFolderFromGetTempPath(std::uint32_t result, std::uint32_t last_error,
                                      const char* buffer) {
  if (result == 0) {
    throw EOSError("Der tempor\xE4re Ordner kann nicht ermittelt werden (Systemfehler " +
                   std::to_string(last_error) + ").");
  }
  // On success the result counts the bytes copied without the zero byte; a
  // result of the buffer's size or more is the room the path would need.
  if (result >= kTempPathBufferSize) {
    throw EOSError("Der Pfad des tempor\xE4ren Ordners ist zu lang (" + std::to_string(result - 1) +
                   " Zeichen, h\xF6"
                   "chstens " +
                   std::to_string(kTempPathBufferSize - 1) + " sind m\xF6glich).");
  }
  return std::string(buffer, ::strnlen(buffer, result));
}
