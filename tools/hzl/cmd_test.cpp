// hzl test IN...: decodes each container in memory with the launcher's
// decoder and reports it good or bad.
#include <cstdio>
#include <memory>
#include <exception>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "base/exception.h"
#include "lzh/container.h"
#include "lzh/decoder.h"
#include "lzh/memory_decode.h"
#include "tools/file_io/file_io.h"
#include "tools/hzl/commands.h"
#include "tools/hzl/progress.h"

namespace {

constexpr char kCommand[] = "test";

struct TestOptions {
  std::vector<std::string> In;
  bool Quiet = false;
};

// What the check sees of one decode: the decoder takes plain procedures, so
// this is module state for the one decode that runs.
struct CheckedDecodeState {
  const std::uint8_t* Next = nullptr;
  const std::uint8_t* End = nullptr;
  std::uint64_t ReadsPastEnd = 0;
  std::uint64_t Produced = 0;
  Progress* Bar = nullptr;
};

CheckedDecodeState Checked;

void CountingSource(void* buffer, std::uint16_t, std::uint16_t& actual) {
  if (Checked.Next == Checked.End) {
    ++Checked.ReadsPastEnd;
    actual = 0;
    return;
  }
  *static_cast<std::uint8_t*>(buffer) = *Checked.Next++;
  actual = 1;
}

void CountingSink(void*, std::uint16_t, std::uint16_t& actual) {
  if ((++Checked.Produced & 0xFFFF) == 0) Checked.Bar->Update(Checked.Produced);
  actual = 1;
}

// The reason why `container` is bad, or an empty string when it is good.
std::string Check(std::span<const std::uint8_t> container, const std::string& name,
                  bool show_progress) {
  if (container.size() < kContainerHeaderSize || ReadLe32(container.data()) != kContainerMagic) {
    // The launcher's driver refuses this header before decoding: its verdict,
    // in its words.
    try {
      DecodeContainer(container, name);
    } catch (const Exception& e) {
      return e.Message();
    }
    return "not a container";
  }
  const std::int32_t declared =
      DecodedSizeFromField(ReadLe32(container.data() + kContainerSignatureSize));
  if (declared < 0) {
    return "declares a negative size (" + std::to_string(declared) + "): it decodes to nothing";
  }

  // The launcher's decoder, as DecodeContainer runs it, but with a source that
  // sees where the stream ends and a sink that only counts: the decoder reads
  // one byte ahead, so a complete stream is asked for exactly one byte beyond
  // its end, and more such requests mean that it decoded bits that are not
  // there.
  const std::uint64_t total = static_cast<std::uint64_t>(declared);
  Progress bar("testing", total, show_progress && total > Progress::kThreshold);
  const std::span<const std::uint8_t> stream = container.subspan(kContainerHeaderSize);
  Checked = CheckedDecodeState{stream.data(), stream.data() + stream.size(), 0, 0, &bar};
  struct Clear {
    ~Clear() { Checked = CheckedDecodeState{}; }
  } clear;
  LzhDecode(declared, CountingSource, CountingSink);
  bar.Update(Checked.Produced);
  bar.Finish();

  if (Checked.ReadsPastEnd > 1) {
    const std::uint64_t missing = Checked.ReadsPastEnd - 1;
    return "the stream is cut short: the decoder needed at least " + std::to_string(missing) +
           " more byte" + (missing == 1 ? "" : "s");
  }
  if (Checked.Produced != total) {
    return "decodes to " + std::to_string(Checked.Produced) + " bytes, " +
           std::to_string(Checked.Produced - total) + " more than the declared " +
           std::to_string(declared);
  }
  return {};
}

int RunTest(const TestOptions& options) {
  int stdin_uses = 0;
  for (const std::string& in : options.In) stdin_uses += in == "-";
  if (stdin_uses > 1) return UsageError(kCommand, "standard input (-) can be read only once");

  const bool show_progress = !options.Quiet && StderrIsTerminal();
  int status = 0;
  for (const std::string& in : options.In) {
    const std::string name = in == "-" ? std::string("standard input") : in;
    std::vector<std::uint8_t> container;
    try {
      container = ReadWholeFile(in);
    } catch (const std::exception& e) {
      // Not a verdict on the container: it could not be read at all.
      PrintError(kCommand, e.what());
      status = 1;
      continue;
    }
    std::string reason;
    try {
      reason = Check(container, name, show_progress);
    } catch (const Exception& e) {
      reason = e.Message();  // the decoder could not get its tables
    } catch (const std::bad_alloc&) {
      reason = "not enough memory to decode it";
    }
    if (!reason.empty()) {
      std::printf("%s: bad: %s\n", name.c_str(), reason.c_str());
      status = 1;
    } else if (!options.Quiet) {
      std::printf("%s: good\n", name.c_str());
    }
    std::fflush(stdout);
  }
  return status;
}

}  // namespace

Command SetupTest(CLI::App& hzl) {
  auto options = std::make_shared<TestOptions>();
  CLI::App* c = AddCommand(
      hzl, kCommand, "decode containers in memory and report each good or bad", "expects at least one IN",
      "Decodes each \"!HZL\" container IN in memory with the setup launcher's decoder\n"
      "and prints \"IN: good\" or \"IN: bad: REASON\".\n"
      "\n"
      "A container is good when its header is sound, it declares a size of 0 or\n"
      "more, its stream holds every bit the decoder needs, and it decodes to exactly\n"
      "the declared size. The format has no checksum: a stream damaged inside can\n"
      "still decode to the right length, and 'test' cannot tell; compare the\n"
      "output of 'hzl unpack' with the original to be sure.\n"
      "\n"
      "exit status: 0 all good, 1 any bad or unreadable, 2 usage error\n");
  AddFileArgument(c, "IN", options->In, "a container; - reads standard input");
  AddQuiet(c, options->Quiet,
           "print only the bad containers, and no progress bar (it is\n"
           "shown on a terminal for containers of over 4 MB of output)");
  return {c, [options] { return RunTest(*options); }};
}
