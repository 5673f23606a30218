/*
 * Keeps files as byte vectors in the shared Fake and open handles in a private table, and adds a
 * line to Fake.log for each call. Opening or creating enters a handle with its path and read
 * position; reads and writes look the handle up to reach the bytes, and closing drops it. Tests
 * call Reset first, then set files and faults, since Reset wipes both.
 */
#include "tests/host/calls/recording_file.h"

#include <algorithm>
#include <cstring>

#include "base/file.h"

RecordingFileSystem Fake;

namespace {

struct OpenFile {
  std::string path;
  std::size_t pos = 0;
};

std::map<FileHandle, OpenFile> open_files;
FileHandle next_handle = 3;
int read_calls = 0;
int write_calls = 0;

bool IsOpen(const std::string& path) {
  return std::any_of(open_files.begin(), open_files.end(),
                     [&](const auto& f) { return f.second.path == path; });
}

// Hands the result back, so a call is recorded and returned in one expression.
FileHandle Log(const std::string& call, FileHandle result) {
  Fake.log.push_back(call + " -> " + std::to_string(result));
  return result;
}

}  // namespace

void RecordingFileSystem::Reset() {
  *this = RecordingFileSystem{};
  open_files.clear();
  // Numbering restarts so that expected logs can name handles: the first successful open is 3, the
  // next 4. Failed opens use up no number.
  next_handle = 3;
  read_calls = 0;
  write_calls = 0;
}

std::size_t RecordingFileSystem::OpenFiles() const { return open_files.size(); }

FileHandle FileOpenRead(const std::string& path) {
  if (!Fake.files.count(path) || IsOpen(path)) return Log("OpenRead " + path, -1);
  open_files[next_handle] = OpenFile{path};
  return Log("OpenRead " + path, next_handle++);
}

FileHandle FileCreate(const std::string& path) {
  if (Fake.fail_create || IsOpen(path)) return Log("Create " + path, -1);
  Fake.files[path].clear();
  open_files[next_handle] = OpenFile{path};
  return Log("Create " + path, next_handle++);
}

std::int32_t FileRead(FileHandle handle, void* buffer, std::uint32_t count) {
  const std::string call = "Read " + std::to_string(handle) + " " + std::to_string(count);
  auto f = open_files.find(handle);
  // Counted before the handle is checked, so a read on an unknown handle counts too. The count
  // starts at 1, so a fault setting of 0 never matches.
  if (++read_calls == Fake.fail_read_call || f == open_files.end())
    return static_cast<std::int32_t>(Log(call, -1));
  const auto& data = Fake.files[f->second.path];
  // The inner min keeps the subtraction from wrapping if the file is now shorter than the
  // position. With 8 bytes and position 8, n is 0.
  const std::size_t n = std::min<std::size_t>(count, data.size() - std::min(data.size(), f->second.pos));
  if (n) std::memcpy(buffer, data.data() + f->second.pos, n);
  f->second.pos += n;
  return static_cast<std::int32_t>(Log(call, static_cast<FileHandle>(n)));
}

std::int32_t FileWrite(FileHandle handle, const void* buffer, std::uint32_t count) {
  const std::string call = "Write " + std::to_string(handle) + " " + std::to_string(count);
  auto f = open_files.find(handle);
  if (f == open_files.end()) return static_cast<std::int32_t>(Log(call, -1));
  std::uint32_t n = count;
  // Unlike reads, writes on an unknown handle have already returned and are not counted.
  if (++write_calls == Fake.short_write_call)
    n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(Fake.short_write_bytes));
  auto& data = Fake.files[f->second.path];
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  data.insert(data.end(), p, p + n);
  return static_cast<std::int32_t>(Log(call, n));
}

void FileFlush(FileHandle handle) { Fake.log.push_back("Flush " + std::to_string(handle)); }

void FileClose(FileHandle handle) {
  Fake.log.push_back("Close " + std::to_string(handle));
  open_files.erase(handle);
}

void FileDelete(const std::string& path) {
  Fake.log.push_back("Delete " + path);
  // An open file survives its deletion, though the call is logged, so the handle must be closed
  // first.
  if (!IsOpen(path)) Fake.files.erase(path);
}
