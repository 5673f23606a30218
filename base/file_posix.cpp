// POSIX side of the file seam. Share mode 0 is modelled with a
// non-blocking exclusive flock taken on every open: a second open of a held
// file, from this process or another, fails as it would on Windows.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/file.h"

namespace {

FileHandle OpenExclusive(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  // Descriptor 0 would read as "not open"; keep the convention that an open
  // handle is greater than 0.
  if (fd == 0) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    if (moved < 0) return -1;
    if (::flock(moved, LOCK_EX | LOCK_NB) != 0) {
      ::close(moved);
      return -1;
    }
    fd = moved;
  }
  return fd;
}

}  // namespace

FileHandle FileOpenRead(const std::string& path) {
  const FileHandle fd = OpenExclusive(path, O_RDONLY);
  if (fd < 0) return -1;
  // OPEN_EXISTING on a folder fails on Windows for a plain read handle.
  char probe;
  if (::pread(static_cast<int>(fd), &probe, 0, 0) < 0 && errno == EISDIR) {
    ::close(static_cast<int>(fd));
    return -1;
  }
  return fd;
}

FileHandle FileCreate(const std::string& path) {
  // Truncate only once the lock is held, so that a create that fails because
  // the file is held elsewhere leaves its content untouched.
  const FileHandle fd = OpenExclusive(path, O_RDWR | O_CREAT);
  if (fd < 0) return -1;
  if (::ftruncate(static_cast<int>(fd), 0) != 0) {
    ::close(static_cast<int>(fd));
    return -1;
  }
  return fd;
}

std::int32_t FileRead(FileHandle handle, void* buffer, std::uint32_t count) {
  ssize_t got;
  do {
    got = ::read(static_cast<int>(handle), buffer, count);
  } while (got < 0 && errno == EINTR);
  return got < 0 ? -1 : static_cast<std::int32_t>(got);
}

std::int32_t FileWrite(FileHandle handle, const void* buffer, std::uint32_t count) {
  // WriteFile on a disk file writes everything it can in one call; loop over
  // short writes so that only a real failure or a full disk comes back short.
  const char* p = static_cast<const char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(static_cast<int>(handle), p + done, count - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return done > 0 ? static_cast<std::int32_t>(done) : -1;
    }
    if (put == 0) break;
    done += static_cast<std::uint32_t>(put);
  }
  return static_cast<std::int32_t>(done);
}

void FileFlush(FileHandle handle) { ::fsync(static_cast<int>(handle)); }

void FileClose(FileHandle handle) { ::close(static_cast<int>(handle)); }

void FileDelete(const std::string& path) { ::unlink(path.c_str()); }
