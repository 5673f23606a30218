// hzl unpack IN OUT: decodes a container with the launcher's decoder and
// header checks. A regular OUT is written to a temporary file beside it, which
// takes OUT's name only once the decode has succeeded, so that a failed unpack
// never destroys an existing OUT and never leaves a partial one.
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "lzh/decode.h"
#include "lzh/sources.h"
#include "lzh/verdict.h"
#include "tools/file_io/file_io.h"
#include "tools/hzl/commands.h"
#include "tools/hzl/progress.h"

namespace {

constexpr const char kCommand[] = "unpack";

struct UnpackOptions {
  std::string In;
  std::string Out;
  bool Quiet = false;
  bool AsLauncher = false;
};

// What became of OUT after a failure.
std::string OutputNote(const std::string& out, const OutputFile* output) {
  if (out == "-") return "nothing written to standard output";
  if (output != nullptr && output->InPlace())
    return out + ": not a regular file, written in place: what was decoded before the failure reached it";
  return out + ": not written" + (PathExists(out) ? "; the existing file is unchanged" : "");
}

int RunUnpack(const UnpackOptions& options) {
  const std::string& in = options.In;
  const std::string& out = options.Out;
  if (in.empty() || out.empty()) return UsageError(kCommand, "a file name is empty");
  if (in == "-" && StdinIsTerminal())
    return UsageError(kCommand, "standard input is a terminal; give IN, or pipe the container in");
  // The launcher's driver names its input by path; standard input's is this.
  const std::string in_name = in == "-" ? "/dev/stdin" : in;

  std::unique_ptr<InputFile> input;
  std::unique_ptr<OutputFile> output;
  std::optional<Progress> progress;
  try {
    RefuseOutputOverInputs(out, std::span(&in, 1));
    try {
      input = std::make_unique<InputFile>(in);
    } catch (const std::exception& e) {
      // The launcher's words for it, then the cause.
      PrintError(kCommand, InputNotFoundMessage(in_name));
      throw;
    }
    output = std::make_unique<OutputFile>(out, true);
    const bool show_progress = !options.Quiet && input->IsRegular() && StderrIsTerminal() &&
                               input->Size() >= Progress::kThreshold;
    // The output in blocks to OUT, each told to the progress bar.
    struct Writer {
      OutputFile& output;
      std::optional<Progress>& progress;
      bool show;
      std::int32_t declared = 0;
      std::uint64_t written = 0;
      void Begin(std::int32_t size) { declared = size; }
      void Write(std::span<const std::uint8_t> block) {
        output.Write(block.data(), block.size());
        written += block.size();
        if (!show || declared <= 0) return;
        if (!progress) progress.emplace("unpack", static_cast<std::uint64_t>(declared), true);
        progress->Update(written);
      }
    } writer{*output, progress, show_progress};
    const auto read = [&](std::uint8_t* buffer, std::size_t size) { return input->Read(buffer, size); };
    ReaderSource source(read);
    BlockSink sink(writer);
    const DecodeVerdict verdict =
        DecodeContainer(source, sink, {options.AsLauncher ? PastEnd::kZeroBits : PastEnd::kStop});
    if (progress) progress->Finish();
    if (verdict.Kind == VerdictKind::kHeaderRefused) throw std::runtime_error(verdict.Text(in_name));
    // Anything but a good stream fails, unless the launcher's bytes are
    // asked for: then they are written, with the verdict as a warning.
    if (!verdict.Good() && !options.AsLauncher) throw std::runtime_error(in_name + ": " + verdict.Text(in_name));
    if (!verdict.Good()) PrintError(kCommand, in_name + ": " + verdict.Text(in_name));
  } catch (const std::exception& e) {
    if (progress) progress->Finish();
    PrintError(kCommand, e.what());
    PrintError(kCommand, OutputNote(out, output.get()));
    return 1;
  }
  try {
    output->Commit();
  } catch (const std::exception& e) {
    PrintError(kCommand, e.what());
    return 1;
  }
  return 0;
}

}  // namespace

Command SetupUnpack(CLI::App& hzl) {
  auto options = std::make_shared<UnpackOptions>();
  CLI::App* c = AddCommand(
      hzl, kCommand, "decode a container into a file", "expects IN and OUT",
      "Decodes with the same decoder and header checks as the setup launcher.\n"
      "\n"
      "The output is written to a temporary file beside OUT and renamed to OUT\n"
      "only when the decode has succeeded: after a failure OUT is as it was. A\n"
      "symbolic link is followed and the file it points to replaced; a device,\n"
      "FIFO or socket is written in place. OUT may not be IN itself.\n"
      "\n"
      "Only a sound container is unpacked, as 'hzl test' judges it. A stream that\n"
      "ends before the decoder has produced the declared size is cut short: the\n"
      "decode stops as soon as it needs a bit that the input does not have, and\n"
      "the missing bytes are counted. A negative declared size decodes to nothing,\n"
      "and a stream that decodes to more than its declared size is damaged (the\n"
      "decoder writes a copy whole, so the launcher would write up to 59 bytes\n"
      "more). Each of these fails with exit status 1 and writes nothing, unless\n"
      "--as-launcher is given.\n"
      "\n"
      "exit status: 0 decoded, 1 failed (the decoder's message on stderr), 2 usage error\n");
  AddFileArgument(c, "IN", options->In, "the \"!HZL\" container; - reads it from standard input");
  AddFileArgument(c, "OUT", options->Out, "the plain file to write; - writes the decoded bytes to\nstandard output");
  AddQuiet(c, options->Quiet, "no progress bar (it is shown on a terminal for inputs of\n4 MB or more)");
  c->add_flag("--as-launcher", options->AsLauncher,
              "write exactly what the launcher writes: a stream cut short\n"
              "goes on with zero bits to the declared size, a negative\n"
              "size gives an empty file, every byte decoded is kept (a\n"
              "warning says what is wrong, the exit status is 0)");
  return {c, [options] { return RunUnpack(*options); }};
}
