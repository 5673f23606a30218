#include "tools/hzl/cli.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

std::runtime_error SystemError(const std::string& what, int error) {
  return std::runtime_error(what + ": " + std::strerror(error));
}

std::string DisplayName(const std::string& path) {
  return path == "-" ? std::string("standard input") : path;
}

void WriteAllTo(int fd, const std::uint8_t* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw SystemError(name, errno);
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

}  // namespace

CommonArgs ParseCommonArgs(const Args& args) {
  CommonArgs out;
  bool only_positional = false;
  for (const std::string& a : args) {
    if (only_positional || a == "-" || a.empty() || a[0] != '-') {
      out.positional.push_back(a);
    } else if (a == "--") {
      only_positional = true;
    } else if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a == "--quiet" || a == "-q") {
      out.quiet = true;
    } else {
      out.unknown.push_back(a);
    }
  }
  return out;
}

void PrintError(std::string_view command, std::string_view message) {
  std::fprintf(stderr, "hzl: %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
               static_cast<int>(message.size()), message.data());
}

int UsageError(std::string_view command, std::string_view message) {
  PrintError(command, message);
  std::fprintf(stderr, "Run 'hzl %.*s --help' for its arguments.\n",
               static_cast<int>(command.size()), command.data());
  return 2;
}

std::optional<int> AnswerCommonOptions(std::string_view command, const CommonArgs& args,
                                       void (*print_help)()) {
  if (args.help) {
    print_help();
    return 0;
  }
  if (!args.unknown.empty())
    return UsageError(command, "unknown option '" + args.unknown.front() + "'");
  return std::nullopt;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  const bool stdio = path == "-";
  const int fd = stdio ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SystemError(path, errno);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!stdio) ::close(fd);
    throw SystemError(path, EISDIR);
  }
  std::vector<std::uint8_t> data;
  if (S_ISREG(st.st_mode) && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (!stdio) ::close(fd);
      throw SystemError(DisplayName(path), error);
    }
    if (got == 0) break;
    data.insert(data.end(), chunk, chunk + got);
  }
  if (!stdio) ::close(fd);
  return data;
}

std::string MakeTempFileBeside(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "." + base + ".hzl-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw SystemError(dir.empty() ? std::string(".") : dir, errno);
  ::close(fd);
  return temp;
}

void CommitTempFile(const std::string& temp, const std::string& path) {
  // mkstemp makes the file 0600; give it the mode a new file would get.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::chmod(temp.c_str(), 0666 & ~mask);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw SystemError(path, error);
  }
}

void WriteWholeFileAtomically(const std::string& path, const std::uint8_t* data,
                              std::size_t size) {
  if (path == "-") {
    WriteAllTo(STDOUT_FILENO, data, size, "standard output");
    return;
  }
  const std::string temp = MakeTempFileBeside(path);
  try {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw SystemError(path, errno);
    try {
      WriteAllTo(fd, data, size, path);
    } catch (...) {
      ::close(fd);
      throw;
    }
    if (::close(fd) != 0) throw SystemError(path, errno);
    CommitTempFile(temp, path);
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }
