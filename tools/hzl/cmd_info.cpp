// hzl info IN...: what a container's header says, without decoding it.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "lzh/format.h"
#include "tools/hzl/cli.h"
#include "tools/hzl/commands.h"

namespace {

constexpr const char kCommand[] = "info";

void PrintHelp() {
  std::printf(
      "usage: hzl info [-q] IN...\n"
      "\n"
      "Shows what the header of each \"!HZL\" container IN says, without decoding:\n"
      "whether its signature is right, the decoded size that it declares, and the\n"
      "length of the stream after the 8-byte header. - reads standard input.\n"
      "\n"
      "The declared size is what the launcher's decoder produces at least (a size\n"
      "of 0, or one with bit 31 set, gives an empty file). The stream has no length\n"
      "of its own and is not checked here; 'hzl test' decodes it.\n"
      "\n"
      "options:\n"
      "  -q, --quiet   print no description, only errors (on stderr)\n"
      "  -h, --help    this help\n"
      "\n"
      "exit status: 0 every IN is a container, 1 one is not (or can't be read),\n"
      "2 usage error\n");
}

struct Header {
  std::uint8_t bytes[kContainerHeaderSize] = {};
  std::size_t header_bytes = 0;  // how many of the 8 the file has
  std::uint64_t length = 0;      // whole file
};

// Reads the header and measures the file; standard input is read to its end.
Header ReadHeader(const std::string& path) {
  const bool stdio = path == "-";
  const int fd = stdio ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  struct Close {
    int fd;
    bool stdio;
    ~Close() {
      if (!stdio) ::close(fd);
    }
  } close{fd, stdio};
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::runtime_error(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(std::strerror(EISDIR));
  Header h;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::strerror(errno));
    if (got == 0) break;
    std::size_t take = 0;
    if (h.header_bytes < kContainerHeaderSize) {
      take = std::min(kContainerHeaderSize - h.header_bytes, static_cast<std::size_t>(got));
      std::memcpy(h.bytes + h.header_bytes, chunk, take);
      h.header_bytes += take;
    }
    h.length += static_cast<std::uint64_t>(got);
    // The rest of a regular file need not be read to know its length.
    if (h.header_bytes == kContainerHeaderSize && S_ISREG(st.st_mode)) {
      h.length = static_cast<std::uint64_t>(st.st_size);
      break;
    }
  }
  return h;
}

std::string HexBytes(const std::uint8_t* p, std::size_t n) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
    s += b;
  }
  return s;
}

// Prints one container's header; false when it is not a container.
bool Describe(const std::string& path, bool quiet) {
  const std::string name = path == "-" ? "standard input" : path;
  Header h;
  try {
    h = ReadHeader(path);
  } catch (const std::exception& e) {
    PrintError(kCommand, name + ": " + e.what());
    return false;
  }
  const ContainerHeader header = ParseContainerHeader({h.bytes, h.header_bytes});
  if (header.status == HeaderStatus::kNoSignature) {
    PrintError(kCommand, name + ": not a container: " + std::to_string(h.length) +
                             " bytes, shorter than the 4-byte signature");
    return false;
  }
  const bool good = header.Signed();
  if (!quiet) {
    std::printf("%s\n", name.c_str());
    std::printf("  signature      %s  %s\n", HexBytes(h.bytes, kContainerSignatureSize).c_str(),
                good ? "\"!HZL\", ok" : "wrong (a container begins 21 48 5A 4C, \"!HZL\")");
  }
  if (!good) {
    PrintError(kCommand, name + ": not a container (wrong signature)");
    return false;
  }
  if (!header.Complete()) {
    PrintError(kCommand, name + ": not a container: " + std::to_string(h.length) +
                             " bytes, shorter than the 8-byte header");
    return false;
  }
  const std::int32_t size = header.decoded_size;
  const auto field = static_cast<std::uint32_t>(size);
  const std::uint64_t stream = h.length - kContainerHeaderSize;
  if (!quiet) {
    if (size > 0)
      std::printf("  declared size  %" PRId32 " bytes\n", size);
    else
      std::printf("  declared size  %" PRId32 " (0x%08" PRIX32 "): decodes to an empty file\n",
                  size, field);
    std::printf("  stream         %" PRIu64 " bytes (from offset 8 to the end)%s\n", stream,
                stream == 0 && size > 0 ? "; decodes as all zero bits" : "");
    if (size > 0 && stream > 0)
      std::printf("  ratio          %.1f%% of the declared size\n",
                  100.0 * static_cast<double>(stream) / static_cast<double>(size));
  }
  return true;
}

}  // namespace

int RunInfo(const Args& args) {
  const CommonArgs a = ParseCommonArgs(args);
  if (const auto status = AnswerCommonOptions(kCommand, a, PrintHelp)) return *status;
  if (a.positional.empty()) return UsageError(kCommand, "expects at least one IN");
  bool all_good = true;
  for (const std::string& path : a.positional) all_good = Describe(path, a.quiet) && all_good;
  return all_good ? 0 : 1;
}
