// The small file seam between the codec and the operating system.
//
// On Windows each function is one Win32 call with exactly the arguments the
// decode driver relies on (file_win32.cpp). On Linux file_posix.cpp gives the
// same results: an open file is held exclusively, as with share mode 0, so a
// second open or create of the same file fails while the first is held, and a
// create that fails leaves an existing file as it was.
//
// Paths are byte strings, as Windows' ANSI calls take them.
#pragma once

#include <cstdint>
#include <string>

// A file handle as the codec keeps it: 0 means not open, a negative value is
// the result of a failed open, only a value greater than 0 is an open file.
using FileHandle = std::intptr_t;

// CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
// FILE_ATTRIBUTE_NORMAL, nullptr). Negative on any failure.
FileHandle FileOpenRead(const std::string& path);

// CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
// FILE_ATTRIBUTE_NORMAL, nullptr): creates the file or truncates it to 0.
// Negative on any failure.
FileHandle FileCreate(const std::string& path);

// ReadFile: the number of bytes read (0 at the end of the file), or -1.
std::int32_t FileRead(FileHandle handle, void* buffer, std::uint32_t count);

// WriteFile: the number of bytes written, or -1.
std::int32_t FileWrite(FileHandle handle, const void* buffer, std::uint32_t count);

// FlushFileBuffers, CloseHandle, DeleteFileA: results are ignored by design.
void FileFlush(FileHandle handle);
void FileClose(FileHandle handle);
void FileDelete(const std::string& path);
