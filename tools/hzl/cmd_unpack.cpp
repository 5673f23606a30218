// hzl unpack IN OUT: decodes a container through the same driver that the
// launcher uses. The driver writes a temporary file beside OUT, which takes
// OUT's name only once the decode has succeeded, so that a failed unpack never
// destroys an existing OUT and never leaves a partial one.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/exception.h"
#include "lzh/format.h"
#include "lzh/driver.h"
#include "tools/hzl/cli.h"
#include "tools/hzl/commands.h"
#include "tools/hzl/progress.h"

namespace {

constexpr const char kCommand[] = "unpack";

void PrintHelp() {
  std::printf(
      "usage: hzl unpack [-q] IN OUT\n"
      "\n"
      "Decodes the \"!HZL\" container IN into the plain file OUT, with the same\n"
      "decoder, block input and output and header checks as the setup launcher.\n"
      "\n"
      "  IN    the container; - reads it from standard input\n"
      "  OUT   the file to write; - writes the decoded bytes to standard output\n"
      "\n"
      "The output is written to a temporary file beside OUT and renamed to OUT\n"
      "only when the decode has succeeded: after a failure OUT is as it was.\n"
      "Like the launcher, the decoder produces at least the size declared in the\n"
      "header; a stream that ends early counts as zero bits, and a copy is always\n"
      "written whole, so the output may be up to 59 bytes longer than declared.\n"
      "\n"
      "options:\n"
      "  -q, --quiet   no progress bar (it is shown on a terminal for inputs of 4 MB\n"
      "                or more)\n"
      "  -h, --help    this help\n"
      "\n"
      "exit status: 0 decoded, 1 failed (the decoder's message on stderr), 2 usage error\n");
}

// The temporary output, removed if the process is interrupted before the
// decode has finished. Only async-signal-safe calls happen in the handler.
char g_temp_path[4096];

void RemoveTempAndDie(int signal_number) {
  if (g_temp_path[0] != '\0') ::unlink(g_temp_path);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

class TempGuard {
 public:
  explicit TempGuard(const std::string& path) : path_(path) {
    if (path.size() < sizeof g_temp_path) {
      std::memcpy(g_temp_path, path.c_str(), path.size() + 1);
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, RemoveTempAndDie);
    }
  }
  ~TempGuard() {
    if (!kept_) ::unlink(path_.c_str());
    g_temp_path[0] = '\0';
  }
  TempGuard(const TempGuard&) = delete;
  TempGuard& operator=(const TempGuard&) = delete;
  // The file has been renamed into place; nothing to remove.
  void Kept() { kept_ = true; }

 private:
  std::string path_;
  bool kept_ = false;
};

std::string TempDir() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// The declared size of a regular file that is large enough to show progress
// for, or nothing.
std::optional<std::int32_t> DeclaredSizeForProgress(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::int32_t> size;
  struct stat st {};
  std::uint8_t header[kContainerHeaderSize];
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) >= Progress::kThreshold &&
      ::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header)) {
    if (const ContainerHeader h = ParseContainerHeader(header); h.Complete()) size = h.decoded_size;
  }
  ::close(fd);
  return size;
}

void CopyToStdout(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  std::unique_ptr<char[]> chunk(new char[1 << 16]);
  for (;;) {
    ssize_t got = ::read(fd, chunk.get(), 1 << 16);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      throw std::runtime_error(path + ": " + std::strerror(error));
    }
    if (got == 0) break;
    for (ssize_t off = 0; off < got;) {
      const ssize_t put = ::write(STDOUT_FILENO, chunk.get() + off, got - off);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(std::string("standard output: ") + std::strerror(error));
      }
      off += put;
    }
  }
  ::close(fd);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int RunUnpack(const Args& args) {
  const CommonArgs a = ParseCommonArgs(args);
  if (const auto status = AnswerCommonOptions(kCommand, a, PrintHelp)) return *status;
  if (a.positional.size() != 2) return UsageError(kCommand, "expects IN and OUT");
  const std::string& in = a.positional[0];
  const std::string& out = a.positional[1];
  const bool to_stdout = out == "-";
  if (in.empty() || out.empty()) return UsageError(kCommand, "a file name is empty");
  if (in == "-" && ::isatty(STDIN_FILENO) == 1)
    return UsageError(kCommand, "standard input is a terminal; give IN, or pipe the container in");

  // The driver opens its input by name; standard input has one on Linux. It is
  // never removed, unlike the output, which therefore is always a file of ours.
  const std::string in_path = in == "-" ? "/dev/stdin" : in;

  std::string temp;
  try {
    temp = MakeTempFileBeside(to_stdout ? TempDir() + "/hzl-unpack" : out);
  } catch (const std::exception& e) {
    PrintError(kCommand, e.what());
    return 1;
  }
  TempGuard guard(temp);

  std::optional<Progress> progress;
  if (!a.quiet && in != "-" && StderrIsTerminal()) {
    if (const auto size = DeclaredSizeForProgress(in_path); size && *size > 0)
      progress.emplace("unpack", static_cast<std::uint64_t>(*size), true);
  }

  DecodeFileOptions options;
  if (progress) {
    options.progress.context = &*progress;
    options.progress.report = [](void* bar, std::uint64_t written) {
      static_cast<Progress*>(bar)->Update(written);
    };
  }
  try {
    DecodeFile(in_path, temp, options);
  } catch (const std::exception& e) {
    if (progress) progress->Finish();
    const std::string message = e.what();
    PrintError(kCommand, message);
    // The driver names the temporary output; say what became of OUT itself.
    std::string note = to_stdout ? std::string("nothing written to standard output")
                                 : out + ": not written";
    if (message.find(temp) != std::string::npos)
      note += " (" + temp + " was its temporary name; removed)";
    if (!to_stdout && Exists(out)) note += "; the existing file is unchanged";
    PrintError(kCommand, note);
    return 1;
  }
  if (progress) progress->Finish();

  try {
    if (to_stdout) {
      CopyToStdout(temp);
    } else {
      CommitTempFile(temp, out);
      guard.Kept();
    }
  } catch (const std::exception& e) {
    PrintError(kCommand, e.what());
    return 1;
  }
  return 0;
}
