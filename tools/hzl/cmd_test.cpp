// hzl test IN...: decodes each container in memory with the launcher's
// decoder and reports it good or bad.
#include <atomic>
#include <cstdio>
#include <memory>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/exception.h"
#include "lzh/format.h"
#include "lzh/decode.h"
#include "lzh/sources.h"
#include "tools/file_io/file_io.h"
#include "tools/hzl/commands.h"
#include "base/parallel.h"
#include "tools/hzl/progress.h"
#include "tools/file_io/console.h"

namespace {

constexpr char kCommand[] = "test";

struct TestOptions {
  std::vector<std::string> In;
  bool Quiet = false;
};

// The reason why `container` is bad, or an empty string when it is good: the
// codec's verdict on it, each block decoded only counted, as progress.
std::string Check(std::span<const std::uint8_t> container, const std::string& name,
                  const std::function<void(std::uint64_t)>& report) {
  struct Counted {
    const std::function<void(std::uint64_t)>& report;
    void Write(std::span<const std::uint8_t> block) { report(block.size()); }
  } writer{report};
  SpanSource source(container);
  BlockSink sink(writer);
  const DecodeVerdict verdict = DecodeContainer(source, sink, {PastEnd::kStop});
  return verdict.Good() ? std::string() : verdict.Text(name);
}

// The declared size of a regular file's container, for the progress total;
// 0 when it has none or can't be read.
std::uint64_t DeclaredSizeOf(const std::string& path) {
  if (path == "-") return 0;
  std::uint8_t head[kContainerHeaderSize];
  std::size_t got = 0;
  try {
    InputFile f(path);
    got = f.Read(head, sizeof head);
  } catch (const std::exception&) {
    return 0;
  }
  const ContainerHeader header = ParseContainerHeader({head, got});
  return header.Complete() && header.DecodedSize > 0 ? static_cast<std::uint64_t>(header.DecodedSize)
                                                      : 0;
}

// What the check of one IN prints.
struct Verdict {
  std::string error;  // on stderr: the file could not be read at all
  std::string line;   // on stdout
  bool bad = false;
};

Verdict TestOne(const std::string& in, const std::function<void(std::uint64_t)>& report) {
  const std::string name = in == "-" ? std::string("standard input") : in;
  Verdict v;
  std::vector<std::uint8_t> container;
  try {
    container = ReadWholeFile(in);
  } catch (const std::exception& e) {
    // Not a verdict on the container: it could not be read at all.
    v.error = e.what();
    v.bad = true;
    return v;
  }
  std::string reason;
  try {
    reason = Check(container, name, report);
  } catch (const Exception& e) {
    reason = e.Message();  // the decoder could not get its tables
  } catch (const std::bad_alloc&) {
    reason = "not enough memory to decode it";
  }
  v.bad = !reason.empty();
  v.line = v.bad ? name + ": bad: " + reason : name + ": good";
  return v;
}

int RunTest(const TestOptions& options) {
  int stdin_uses = 0;
  for (const std::string& in : options.In) stdin_uses += in == "-";
  if (stdin_uses > 1) return UsageError(kCommand, "standard input (-) can be read only once");

  const std::vector<std::string>& ins = options.In;
  std::uint64_t total = 0;
  const bool show_progress = !options.Quiet && StderrIsTerminal();
  if (show_progress)
    for (const std::string& in : ins) total += DeclaredSizeOf(in);
  Progress bar("testing", total, show_progress && total > Progress::kThreshold);
  std::mutex bar_lock;
  std::atomic<std::uint64_t> done{0};
  const std::function<void(std::uint64_t)> report = [&](std::uint64_t bytes) {
    const std::uint64_t now = done += bytes;
    if (bar.Enabled() && bar_lock.try_lock()) {
      bar.Update(now);
      bar_lock.unlock();
    }
  };

  // The containers are checked on every core; their verdicts are printed in
  // the order of the arguments as soon as each one's turn has come, or all
  // at the end while a progress bar is drawn.
  std::vector<std::optional<Verdict>> verdicts(ins.size());
  std::mutex print_lock;
  std::size_t printed = 0;
  int status = 0;
  const auto print_ready = [&] {
    for (; printed < verdicts.size() && verdicts[printed]; ++printed) {
      const Verdict& v = *verdicts[printed];
      if (v.bad) status = 1;
      if (!v.error.empty()) PrintError(kCommand, v.error);
      else if (v.bad || !options.Quiet) PrintText(stdout, "%s\n", v.line.c_str());
      std::fflush(stdout);
    }
  };
  RunOnEveryCore(ins.size(), [&](std::size_t i) {
    Verdict v = TestOne(ins[i], report);
    const std::lock_guard<std::mutex> lock(print_lock);
    verdicts[i] = std::move(v);
    if (!bar.Enabled()) print_ready();
  });
  bar.Finish();
  print_ready();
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
