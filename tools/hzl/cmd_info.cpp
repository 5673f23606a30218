// hzl info IN...: what a container's header says, without decoding it.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lzh/format.h"
#include "lzh/verdict.h"
#include "tools/file_io/file_io.h"
#include "tools/hzl/commands.h"
#include "tools/file_io/console.h"

namespace {

// RunInfo hands each path to Describe, which gets the first eight bytes and the file's length from
// ReadHeader, has the header parsed and prints what it says. The checks run from the coarsest to
// the finest: too short for a signature, wrong signature, too short for the size field; each one
// passed makes the next step's reads and subtraction valid. A file that fails is reported and the
// remaining ones are still described.
constexpr const char kCommand[] = "info";

struct InfoOptions {
  std::vector<std::string> In;
  bool Quiet = false;
};

struct Header {
  // Zero-filled, so a short file leaves zeros behind its own bytes; header_bytes tells the two
  // apart, and only that many are given to the parser.
  std::uint8_t bytes[kContainerHeaderSize] = {};
  std::size_t header_bytes = 0;  // how many of the 8 the file has
  std::uint64_t length = 0;      // whole file
};

// Reads the header and measures the file; standard input is read to its end.
Header ReadHeader(const std::string& path) {
  InputFile in(path);
  Header h;
  h.header_bytes = in.Read(h.bytes, sizeof h.bytes);
  h.length = h.header_bytes;
  // For a regular file the larger of size and bytes read is taken, so the length is never below
  // what was read, even if the file shrinks in between. For others the rest is read in 64 KiB
  // pieces and only counted.
  if (in.IsRegular()) {
    // The rest of a regular file need not be read to know its length.
    h.length = std::max<std::uint64_t>(in.Size(), h.header_bytes);
  } else {
    std::uint8_t chunk[1 << 16];
    while (const std::size_t got = in.Read(chunk, sizeof chunk)) h.length += got;
  }
  return h;
}

std::string HexBytes(const std::uint8_t* p, std::size_t n) {
  std::string s;
  // Exactly enough for a space, two hex digits and the null.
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
    // Caught here and not in RunInfo, so one unreadable file does not keep the later ones from
    // being shown.
    h = ReadHeader(path);
  } catch (const std::exception& e) {
    PrintError(kCommand, e.what());  // names the file
    return false;
  }
  const ContainerHeader header = ParseContainerHeader({h.bytes, h.header_bytes});
  if (header.Status == HeaderStatus::kNoSignature) {
    PrintError(kCommand, name + ": not a container: " + std::to_string(h.length) +
                             " bytes, shorter than the 4-byte signature");
    return false;
  }
  // The signature line is printed before a wrong one is refused, so that the reader sees the bytes
  // found.
  const bool good = header.Signed();
  if (!quiet) {
    PrintText(stdout, "%s\n", name.c_str());
    PrintText(stdout, "  signature      %s  %s\n", HexBytes(h.bytes, kContainerSignatureSize).c_str(),
                good ? "\"!HZL\", ok" : "wrong (a container begins 21 48 5A 4C, \"!HZL\")");
  }
  if (!good) {
    PrintError(kCommand, name + ": not a container (wrong signature)");
    return false;
  }
  // From here on the file has at least 8 bytes, so the subtraction below can't wrap around: 8
  // bytes give a stream of 0, 1008 give 1000.
  if (!header.Complete()) {
    PrintError(kCommand, name + ": " + TooShortForHeaderText(h.length));
    return false;
  }
  const std::int32_t size = header.DecodedSize;
  // The same 32 bits without sign, for the hex form: -1 is shown as 0xFFFFFFFF.
  const auto field = static_cast<std::uint32_t>(size);
  const std::uint64_t stream = h.length - kContainerHeaderSize;
  if (!quiet) {
    if (size > 0)
      PrintText(stdout, "  declared size  %" PRId32 " bytes\n", size);
    else
      PrintText(stdout, "  declared size  %" PRId32 " (0x%08" PRIX32 "): decodes to an empty file\n",
                  size, field);
    PrintText(stdout, "  stream         %" PRIu64 " bytes (from offset 8 to the end)%s\n", stream,
                stream == 0 && size > 0 ? "; decodes as all zero bits" : "");
    // A size of 0 would divide by zero, and a negative one has no meaningful ratio. A stream of
    // 1000 bytes for a declared 4000 prints 25.0%.
    if (size > 0 && stream > 0)
      PrintText(stdout, "  ratio          %.1f%% of the declared size\n",
                  100.0 * static_cast<double>(stream) / static_cast<double>(size));
  }
  return true;
}

int RunInfo(const InfoOptions& options) {
  bool all_good = true;
  // Describe stands left of && on purpose: the other way round, the first failure would
  // short-circuit and skip all later files.
  for (const std::string& path : options.In) all_good = Describe(path, options.Quiet) && all_good;
  return all_good ? 0 : 1;
}

}  // namespace

Command SetupInfo(CLI::App& hzl) {
  auto options = std::make_shared<InfoOptions>();
  CLI::App* c = AddCommand(
      hzl, kCommand, "show a container's header", "expects at least one IN",
      "Shows what the header of each \"!HZL\" container IN says, without decoding:\n"
      "whether its signature is right, the decoded size that it declares, and the\n"
      "length of the stream after the 8-byte header.\n"
      "\n"
      "The declared size is what the launcher's decoder produces at least (a size\n"
      "of 0, or one with bit 31 set, gives an empty file). The stream has no length\n"
      "of its own and is not checked here; 'hzl test' decodes it.\n"
      "\n"
      "exit status: 0 every IN is a container, 1 one is not (or can't be read),\n"
      "2 usage error\n");
  AddFileArgument(c, "IN", options->In, "a container; - reads standard input");
  AddQuiet(c, options->Quiet, "print no description, only errors (on stderr)");
  return {c, [options] { return RunInfo(*options); }};
}
