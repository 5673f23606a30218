// hzl pack IN OUT: packs one file into a "!HZL" container.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include "lzh/encoder.h"
#include "lzh/format.h"
#include "tools/hzl/cli.h"
#include "tools/hzl/commands.h"
#include "tools/hzl/progress.h"

namespace {

constexpr char kCommand[] = "pack";

void PrintHelp() {
  std::printf(
      "usage: hzl pack [-q] IN OUT\n"
      "\n"
      "Packs the file IN into the \"!HZL\" container OUT, which the setup launcher's\n"
      "decoder (and 'hzl unpack') turns back into exactly the bytes of IN.\n"
      "IN may be \"-\" for standard input, OUT \"-\" for standard output.\n"
      "IN must be smaller than 2 GiB: the container's size field is signed 32-bit.\n"
      "OUT is written under a temporary name beside it and renamed only when\n"
      "complete, so a failed run leaves no partial file under its name.\n"
      "\n"
      "options:\n"
      "  -q, --quiet   show no progress bar (it is shown on a terminal for\n"
      "                inputs over 4 MB)\n"
      "  -h, --help    show this help\n");
}

std::string Shown(const std::string& path, const char* stdio_name) {
  return path == "-" ? std::string(stdio_name) : path;
}

}  // namespace

int RunPack(const Args& args) {
  const CommonArgs parsed = ParseCommonArgs(args);
  if (const auto status = AnswerCommonOptions(kCommand, parsed, PrintHelp)) return *status;
  if (parsed.positional.size() != 2) return UsageError(kCommand, "expects IN and OUT");
  const std::string& in = parsed.positional[0];
  const std::string& out = parsed.positional[1];
  if (out == "-" && ::isatty(STDOUT_FILENO) == 1) {
    PrintError(kCommand, "standard output: refusing to write a container to a terminal");
    return 1;
  }

  // Refuse an oversized file before reading gigabytes into memory.
  struct stat st {};
  if (in != "-" && ::stat(in.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) > kMaxDecodedSize) {
    PrintError(kCommand, in + ": file of " + std::to_string(st.st_size) +
                             " bytes is too large: a container holds at most " +
                             std::to_string(kMaxDecodedSize) + " bytes (2 GiB - 1)");
    return 1;
  }

  std::vector<std::uint8_t> input;
  try {
    input = ReadWholeFile(in);
  } catch (const std::bad_alloc&) {
    PrintError(kCommand, Shown(in, "standard input") + ": not enough memory to read it");
    return 1;
  } catch (const std::exception& e) {
    PrintError(kCommand, e.what());
    return 1;
  }

  std::vector<std::uint8_t> container;
  try {
    Progress progress("packing", input.size(),
                      !parsed.quiet && StderrIsTerminal() && input.size() > Progress::kThreshold);
    container = EncodeContainer(input, [&](std::uint64_t done) { progress.Update(done); });
    progress.Finish();
  } catch (const std::length_error& e) {
    PrintError(kCommand, Shown(in, "standard input") + ": " + e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    PrintError(kCommand, Shown(in, "standard input") + ": not enough memory to pack it");
    return 1;
  } catch (const std::exception& e) {
    PrintError(kCommand, Shown(in, "standard input") + ": " + e.what());
    return 1;
  }

  try {
    WriteWholeFileAtomically(out, container.data(), container.size());
  } catch (const std::exception& e) {
    // The helpers name the file; a failure to make the temporary file names
    // its folder, so say which output it was for.
    const std::string message = e.what();
    PrintError(kCommand, message.rfind(out, 0) == 0 ? message : out + ": " + message);
    return 1;
  }
  return 0;
}
