// Win32 side of the file seam: each function is exactly one Windows call.
#include <windows.h>

#include "base/file.h"

namespace {

// FileHandle is as wide as a pointer, so this cast and FromHandle's back lose nothing.
HANDLE AsHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

FileHandle FromHandle(HANDLE handle) {
  // INVALID_HANDLE_VALUE is -1, so a failed open comes back negative.
  return reinterpret_cast<FileHandle>(handle);
}

}  // namespace

FileHandle FileOpenRead(const std::string& path) {
  return FromHandle(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
}

FileHandle FileCreate(const std::string& path) {
  return FromHandle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

std::int32_t FileRead(FileHandle handle, void* buffer, std::uint32_t count) {
  DWORD got = 0;
  // With no OVERLAPPED the read starts at the file's own position and moves it on, so successive
  // calls continue one another.
  if (!ReadFile(AsHandle(handle), buffer, count, &got, nullptr)) return -1;
  // The result is signed: a count above 2147483647 could come back negative and pass for a
  // failure, so callers must stay within that.
  return static_cast<std::int32_t>(got);
}

std::int32_t FileWrite(FileHandle handle, const void* buffer, std::uint32_t count) {
  DWORD put = 0;
  // Only a failed call gives -1; a short write that succeeds comes back as its smaller count.
  if (!WriteFile(AsHandle(handle), buffer, count, &put, nullptr)) return -1;
  return static_cast<std::int32_t>(put);
}

void FileFlush(FileHandle handle) { FlushFileBuffers(AsHandle(handle)); }

void FileClose(FileHandle handle) { CloseHandle(AsHandle(handle)); }

void FileDelete(const std::string& path) { DeleteFileA(path.c_str()); }
