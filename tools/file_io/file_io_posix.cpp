// The POSIX side of the tools' file rules (file_io.h).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "tools/file_io/file_io.h"

namespace {

// Takes the error as an argument so that a caller can save errno before a close changes it.
std::runtime_error SystemError(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

// The umask, read once while the program is still single-threaded: reading it
// means setting it, and two threads doing that at once could leave it at 0.
const mode_t kUmask = [] {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}();

// The folder part of `path` with its slash, or "" for the current folder.
std::string FolderOf(const std::string& path) {
  // The slash is kept so that a name can be appended directly: "out/a" gives "out/", "/a" gives
  // "/" and "a" gives "".
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that `path` stands for once every symbolic link on its last part
// is followed; it need not exist.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  // The limit ends a cycle of links, which is then reported as ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A name that cannot be looked at also ends the walk, so a dangling link yields the missing
    // file it points to.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // Some file systems report a link's size as 0, hence the fallback. The extra byte tells a
    // complete target from a cut one: a 10-byte target leaves a buffer of 11 unfilled, while a
    // full buffer is doubled and read again.
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t got;
    while ((got = ::readlink(current.c_str(), target.data(), target.size())) >= 0 &&
           static_cast<std::size_t>(got) == target.size())
      target.resize(target.size() * 2);
    if (got < 0) throw SystemError(path, errno);
    target.resize(static_cast<std::size_t>(got));
    // A relative target counts from the link's own folder: "a/link" pointing to "b" becomes "a/b".
    current = target.front() == '/' ? target : FolderOf(current) + target;
  }
  throw SystemError(path, ELOOP);
}

// One write may take only part of the data, as on a pipe, so this goes on from where it stopped; a
// call interrupted by a signal is repeated.
void WriteAll(int fd, const void* data, std::size_t size, const std::string& name) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, p, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw SystemError(name, errno);
    }
    p += put;
    size -= static_cast<std::size_t>(put);
  }
}

// Opens a device, FIFO or socket for writing in place. A FIFO waits for its
// reader, as a shell redirection does.
int OpenInPlace(const std::string& path, const struct stat& st) {
  // A socket's name cannot be opened with open(); it needs the connect below. O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  if (!S_ISSOCK(st.st_mode)) {
    int fd;
    do fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) throw SystemError(path, errno);
    return fd;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit together with its closing null byte.
  if (path.size() >= sizeof address.sun_path) throw SystemError(path, ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // The name does not tell the socket's type, so each is tried in turn. EPROTOTYPE means the wrong
  // type; any other error is final.
  for (const int type : {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM}) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw SystemError(path, errno);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    const int error = errno;
    ::close(fd);
    if (error != EPROTOTYPE) throw SystemError(path, error);
  }
  throw SystemError(path, EPROTOTYPE);
}

// Temporary files that an interrupted run must not leave behind. The handler
// may only make async-signal-safe calls, so the paths are kept in fixed slots.
constexpr int kSignalSlots = 64;
// The state goes from 0 to 1 to 2, and the handler reads Path only at 2, so it never sees a
// half-copied path.
struct SignalSlot {
  std::atomic<int> State{0};  // 0 free, 1 being filled, 2 holds a path
  char Path[4096];
};
SignalSlot g_slots[kSignalSlots];

// Restoring the default action and raising the signal again makes the process end by that signal,
// which its parent can then see.
void RemoveTempsAndDie(int signal_number) {
  for (SignalSlot& slot : g_slots)
    if (slot.State.load() == 2) ::unlink(slot.Path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void InstallSignalCleanup() {
  // The static initialiser runs once, even when several threads register their first file
  // together.
  static const bool installed = [] {
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      struct sigaction old {};
      // A signal that the caller has us ignore stays ignored.
      if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::signal(s, RemoveTempsAndDie);
    }
    return true;
  }();
  (void)installed;
}

// A result of -1 means only that no signal cleanup covers the file; writing it goes on as usual.
int RegisterTemp(const std::string& path) {
  if (path.size() >= sizeof g_slots[0].Path) return -1;
  InstallSignalCleanup();
  for (int i = 0; i < kSignalSlots; ++i) {
    // A failed exchange stores the state it found here, so this is reset for each slot.
    int expected = 0;
    if (g_slots[i].State.compare_exchange_strong(expected, 1)) {
      std::memcpy(g_slots[i].Path, path.c_str(), path.size() + 1);
      g_slots[i].State.store(2);
      return i;
    }
  }
  return -1;  // more temporary files at once than slots: those are not cleaned on a signal
}

void UnregisterTemp(int slot) {
  if (slot >= 0) g_slots[slot].State.store(0);
}

// `output` matters only for "-", where it selects the standard stream. Links are followed.
bool StatOf(const std::string& path, bool output, struct stat& st) {
  if (path == "-") return ::fstat(output ? STDOUT_FILENO : STDIN_FILENO, &st) == 0;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "standard input" : path) {
  if (path == "-") {
    // owned_ stays false, so the destructor leaves standard input open.
    fd_ = STDIN_FILENO;
  } else {
    do fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw SystemError(path, errno);
    owned_ = true;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here,
    // with errno saved first.
    const int error = errno;
    if (owned_) ::close(fd_);
    throw SystemError(name_, error);
  }
  // Opening a folder for reading succeeds, so it is refused here rather than at the first read.
  if (S_ISDIR(st.st_mode)) {
    if (owned_) ::close(fd_);
    throw SystemError(name_, EISDIR);
  }
  regular_ = S_ISREG(st.st_mode);
  size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
}

InputFile::~InputFile() {
  if (owned_) ::close(fd_);
}

std::size_t InputFile::Read(void* buffer, std::size_t size) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  // A pipe may return less than was asked for, so only a read of 0 bytes counts as the end.
  while (done < size) {
    const ssize_t got = ::read(fd_, p + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw SystemError(name_, errno);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

FileKind KindOf(const std::string& path, std::string* cause) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (cause != nullptr) *cause = std::strerror(errno);
    return FileKind::kMissing;
  }
  return S_ISREG(st.st_mode) ? FileKind::kRegular : S_ISDIR(st.st_mode) ? FileKind::kFolder : FileKind::kOther;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow the link, so a dangling one exists here while KindOf calls it missing.
  return ::lstat(path.c_str(), &st) == 0;
}

OutputFile::OutputFile(const std::string& path, bool spool_standard_output)
    : name_(path == "-" ? "standard output" : path) {
  if (path == "-") {
    if (!spool_standard_output) {
      fd_ = STDOUT_FILENO;
      return;
    }
    // An unnamed file in the temporary folder holds the output until Commit.
    const char* dir = std::getenv("TMPDIR");
    std::string spool = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/hzl-XXXXXX";
    fd_ = ::mkostemp(spool.data(), O_CLOEXEC);
    if (fd_ < 0) throw SystemError(FolderOf(spool), errno);
    ::unlink(spool.c_str());
    // The spool's name is already removed, so temp_ stays empty and no signal slot is needed;
    // closing fd_ frees the file.
    owned_ = spooled_ = true;
    return;
  }
  target_ = FollowLinks(path);
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw SystemError(path, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = OpenInPlace(target_, st);
    owned_ = true;
    return;
  }
  // With a umask of 022 a new file gets 0644. From an existing file only the nine permission bits
  // are taken.
  mode_ = exists ? (st.st_mode & 0777) : (0666 & ~kUmask);
  const std::string folder = FolderOf(target_);
  // "out/a.bin" is written as "out/.a.bin.hzl-XXXXXX", the X's replaced by mkostemp. It shares the
  // target's folder because rename cannot cross file systems.
  temp_ = folder + "." + target_.substr(folder.size()) + ".hzl-XXXXXX";
  fd_ = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    temp_.clear();
    throw SystemError(folder.empty() ? std::string(".") : folder, error);
  }
  owned_ = true;
  signal_slot_ = RegisterTemp(temp_);
}

OutputFile::~OutputFile() { Discard(); }

// Runs after Commit and again from the destructor, so it resets what it releases. The slot is
// freed after the unlink, which keeps the file covered against a signal until then.
void OutputFile::Discard() noexcept {
  if (owned_ && fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty() && !committed_) ::unlink(temp_.c_str());
  UnregisterTemp(signal_slot_);
  signal_slot_ = -1;
}

void OutputFile::Write(const void* data, std::size_t size) { WriteAll(fd_, data, size, name_); }

// committed_ is set only after every step has succeeded; a throw before that leaves the temporary
// file for Discard to remove.
void OutputFile::Commit() {
  if (spooled_) {
    if (::lseek(fd_, 0, SEEK_SET) != 0) throw SystemError(name_, errno);
    std::uint8_t chunk[1 << 16];
    for (;;) {
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw SystemError(name_, errno);
      if (got == 0) break;
      WriteAll(STDOUT_FILENO, chunk, static_cast<std::size_t>(got), name_);
    }
  } else if (!temp_.empty()) {
    // mkostemp creates the file with mode 0600, so the final bits are set before the name appears.
    if (::fchmod(fd_, mode_) != 0) throw SystemError(name_, errno);
    const int fd = fd_;
    // Cleared before the close, so that Discard cannot close the same number again after a
    // failure. The close is checked because some write errors appear only there.
    fd_ = -1;
    if (::close(fd) != 0) throw SystemError(name_, errno);
    // The rename replaces the target in one step, so a reader opens either the old file or the
    // complete new one.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) throw SystemError(name_, errno);
  } else if (owned_) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw SystemError(name_, errno);
  }
  committed_ = true;
  Discard();
}

void RemoveRegularFile(const std::string& path, bool follow_links) {
  const std::string target = follow_links ? FollowLinks(path) : path;
  struct stat st {};
  // lstat makes a link fail the regular-file test, so without follow_links it is left alone.
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // ENOENT means that the file vanished since the check, which is the wanted result.
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) throw SystemError(path, errno);
}

void RefuseOutputOverInputs(const std::string& output, std::span<const std::string> inputs) {
  struct stat out {};
  // An output that does not exist yet cannot be one of the inputs.
  if (!StatOf(output, true, out) || S_ISCHR(out.st_mode)) return;
  for (const std::string& input : inputs) {
    struct stat in {};
    // Device and inode together identify a file, so a hard link under another name is caught too.
    // An input that cannot be looked at is passed over.
    if (StatOf(input, false, in) && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      throw std::runtime_error((output == "-" ? std::string("standard output") : output) +
                               ": is the same file as the input " +
                               (input == "-" ? std::string("standard input") : input) +
                               "; nothing was written");
  }
}

std::string FolderOfPath(const std::string& path) { return FolderOf(path); }

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
