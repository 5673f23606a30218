// hzl pack IN OUT: packs one file into a "!HZL" container.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "lzh/encoder.h"
#include "lzh/format.h"
#include "tools/file_io/file_io.h"
#include "tools/hzl/commands.h"
#include "tools/hzl/progress.h"

namespace {

// Reads one whole input into memory, encodes it and writes the finished container in a single
// call, so input and container are held in memory together. SetupPack binds the arguments to an
// options object that it shares with the returned callback, and RunPack reads them when that
// callback runs. RunPack refuses a bad output first, then reads, encodes and writes; the steps
// that can throw have separate try blocks, so each failure is reported in its own words and ends
// the run with 1.
constexpr char kCommand[] = "pack";

struct PackOptions {
  std::string In;
  std::string Out;
  bool Quiet = false;
};

int RunPack(const PackOptions& options);

// For errors whose own text does not name the input: "-" would tell the user nothing, so the
// stream's name takes its place.
std::string Shown(const std::string& path, const char* stdio_name) {
  return path == "-" ? std::string(stdio_name) : path;
}

int RunPack(const PackOptions& options) {
  const std::string& in = options.In;
  const std::string& out = options.Out;
  if (out == "-" && StdoutIsTerminal()) {
    PrintError(kCommand, "standard output: refusing to write a container to a terminal");
    return 1;
  }

  try {
    // The check takes a list of inputs, so the single path is passed as a span of one. A refusal
    // arrives as an exception, before IN is read.
    RefuseOutputOverInputs(out, std::span(&in, 1));
  } catch (const std::exception& e) {
    PrintError(kCommand, e.what());
    return 1;
  }

  // An oversized file is refused before gigabytes are read into memory.
  constexpr std::uint64_t kMaxInput = kMaxDecodedSize;
  std::vector<std::uint8_t> input;
  try {
    InputFile file(in);
    // Only a regular file has its size known beforehand: one of 2147483647 bytes passes, one of
    // 2147483648 is refused. A pipe skips this test and is read to its end.
    if (file.IsRegular() && file.Size() > kMaxInput) {
      PrintError(kCommand, file.Name() + ": file of " + std::to_string(file.Size()) +
                               " bytes is too large: a container holds at most " + std::to_string(kMaxInput) +
                               " bytes (2 GiB - 1)");
      return 1;
    }
    input = ReadAll(file);
  } catch (const std::bad_alloc&) {
    PrintError(kCommand, Shown(in, "standard input") + ": not enough memory to read it");
    return 1;
  } catch (const std::exception& e) {
    PrintError(kCommand, e.what());
    return 1;
  }

  std::vector<std::uint8_t> container;
  try {
    // The bar is local to the try block, so unwinding destroys it before a handler prints its
    // error.
    Progress progress("packing", input.size(),
                      !options.Quiet && StderrIsTerminal() && input.size() > Progress::kThreshold);
    // A worker thread per core parses while this one writes.
    EncoderOptions encoder;
    // hardware_concurrency() may return 0 when the number of cores is unknown; the encoder then
    // still gets one worker.
    encoder.workers = std::max(1u, std::thread::hardware_concurrency());
    container = EncodeContainerWith(input, encoder, [&](std::uint64_t done) { progress.Update(done); });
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
    WriteWholeFile(out, container);
  } catch (const std::exception& e) {
    // The helpers name the file; a failure to make the temporary file names
    // its folder, so say which output it was for.
    const std::string message = e.what();
    // rfind with position 0 matches only at the start. For OUT "a.hzl", the message "a.hzl: disk
    // full" is printed as it is, while "/data: no access" becomes "a.hzl: /data: no access".
    PrintError(kCommand, message.rfind(out, 0) == 0 ? message : out + ": " + message);
    return 1;
  }
  return 0;
}

}  // namespace

Command SetupPack(CLI::App& hzl) {
  // Shared, because the arguments are bound to its fields and the callback reads them after this
  // function has returned.
  auto options = std::make_shared<PackOptions>();
  CLI::App* c = AddCommand(hzl, kCommand, "pack a file into a container", "expects IN and OUT",
                           "Packs the file IN into the \"!HZL\" container OUT, which the setup launcher's\n"
                           "decoder (and 'hzl unpack') turns back into exactly the bytes of IN.\n"
                           "IN must be smaller than 2 GiB: the container's size field is signed 32-bit.\n"
                           "OUT is written under a temporary name beside it and renamed only when\n"
                           "complete, so a failed run leaves no partial file under its name; a symbolic\n"
                           "link is followed and the file it points to replaced, and a device, FIFO or\n"
                           "socket is written in place. OUT may not be IN itself.\n");
  AddFileArgument(c, "IN", options->In, "the file to pack; - reads standard input");
  AddFileArgument(c, "OUT", options->Out, "the container to write; - writes standard output");
  AddQuiet(c, options->Quiet, "show no progress bar (it is shown on a terminal for\ninputs over 4 MB)");
  return {c, [options] { return RunPack(*options); }};
}
