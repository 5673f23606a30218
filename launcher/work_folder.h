// The working folder: how its path is formed, how it is created, and how the
// path of a file inside it is formed.
//
// Paths are byte strings in the ANSI code page; every test on a path looks at
// single bytes (backslash 0x5C, colon 0x3A), never at characters. This header
// is portable: the two Windows calls that MakeFolderPath and FolderExists
// make go through FolderCalls, so that host tests can record them.
// work_folder_win32.cpp gives the real calls and QueryTempFolder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/launcher_contract.h"

// The room that GetTempPathA gets, terminating zero included, so that the
// temporary folder's path may be at most 254 bytes long.
inline constexpr std::uint32_t kTempPathBufferSize = 255;

inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;
inline constexpr std::uint32_t kDirectoryAttribute = 0x10;

// The two Windows calls behind MakeFolderPath and FolderExists.
class FolderCalls {
 public:
  // INVALID_FILE_ATTRIBUTES on any failure.
  virtual std::uint32_t GetFileAttributesA(const std::string& path) = 0;
  // Its result is ignored by design: a folder that can't be created shows up
  // when the first file is created in it.
  virtual void CreateDirectoryA(const std::string& path) = 0;

 protected:
  ~FolderCalls() = default;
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

// Creates the folder and every missing parent, outermost first. Reports
// nothing: a level that can't be created is simply missing afterwards.
void MakeFolderPath(const std::string& path, FolderCalls& calls);

// The part of a folder path that MakeFolderPath walks up to: everything up to
// and including the last colon or backslash; empty when there is neither.
std::string_view ParentFolder(std::string_view path);

// What GetTempPathA(kTempPathBufferSize, buffer) left: its result, the error
// code it set, and the buffer. Gives the temporary folder's path, or throws
// EOSError with a German message when the call failed or the path did not fit
// (then the buffer is not looked at, as Windows left it undefined).
std::string TempFolderFromGetTempPath(std::uint32_t result, std::uint32_t last_error,
                                      const char* buffer);

// Windows only (work_folder_win32.cpp): the same operations on the real
// calls, and the temporary folder as GetTempPathA gives it.
std::string QueryTempFolder();
bool FolderExists(const std::string& path);
void MakeFolderPath(const std::string& path);
