// POSIX side of the file seam. Share mode 0 is modelled with a
// non-blocking exclusive flock taken on every open of a regular file: a second
// open of a held file, from this process or another that locks it likewise,
// fails as it would on Windows. A device (a link to /dev/full, /dev/null) or a
// pipe is shared by every process on the machine and is never locked, or two
// unrelated runs writing to the same device would refuse each other.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"

namespace {

bool LockIfRegular(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

FileHandle OpenExclusive(const std::string& path, int flags) {
  int fd;
  do {
    // A file is never made the controlling terminal by being opened here.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  // Descriptor 0 would read as "not open"; keep the convention that an open
  // handle is greater than 0. The lock belongs to the open file, so it is
  // taken after the move.
  if (fd == 0) {
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
    ::close(fd);
    if (moved < 0) return -1;
    fd = moved;
  }
  if (!LockIfRegular(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FileHandle FileOpenRead(const std::string& path) {
  const FileHandle fd = OpenExclusive(path, O_RDONLY);
  if (fd < 0) return -1;
  // OPEN_EXISTING on a folder fails on Windows for a plain read handle.
  struct stat st {};
  if (::fstat(static_cast<int>(fd), &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(static_cast<int>(fd));
    return -1;
  }
  return fd;
}

FileHandle FileCreate(const std::string& path) {
  // Truncate only once the lock is held, so that a create that fails because
  // the file is held elsewhere leaves its content untouched. Only a regular
  // file has a length to cut; a device (such as a link to /dev/full) is
  // opened as it is.
  const FileHandle fd = OpenExclusive(path, O_RDWR | O_CREAT);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(static_cast<int>(fd), &st) != 0 ||
      (S_ISREG(st.st_mode) && ::ftruncate(static_cast<int>(fd), 0) != 0)) {
    ::close(static_cast<int>(fd));
    return -1;
  }
  return fd;
}

std::int32_t FileRead(FileHandle handle, void* buffer, std::uint32_t count) {
  // ReadFile on a disk file returns fewer bytes than asked only at the end of
  // the file. A pipe may deliver less at a time; read on until the count is
  // met or the input ends, so that a header read is never cut short.
  char* p = static_cast<char*>(buffer);
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(static_cast<int>(handle), p + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::uint32_t>(got);
  }
  return static_cast<std::int32_t>(done);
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
