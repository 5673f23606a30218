// hzl build-payload: the payload build that turns a payload description into
// the files and the resource script that the launcher is linked with.
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tools/hzl/cli.h"
#include "tools/hzl/commands.h"
#include "tools/hzl/numbers.h"
#include "tools/hzl/payload_build.h"
#include "tools/hzl/progress.h"

namespace {

constexpr const char kCommand[] = "build-payload";

void PrintHelp() {
  std::printf(
      "usage: hzl build-payload [OPTIONS] DESCRIPTION OUTDIR\n"
      "\n"
      "Builds the setup launcher's payload from a payload description: packs the\n"
      "container rows (target names ending in \"_\") into \"!HZL\" containers, all rows\n"
      "at once on every core, copies the plain rows as they are, and writes the\n"
      "resource script that the launcher is linked with. The description is checked\n"
      "whole before anything is packed; every missing or unreadable file and every\n"
      "missing, repeated or unknown row is reported, and nothing is built.\n"
      "\n"
      "The description is a text file with one line per row, TARGET = FILE, for each\n"
      "of the 24 target names of the payload table; lines starting with \"#\" are\n"
      "comments, and a relative FILE counts from the description's folder:\n"
      "\n"
      "  # Velmora 2024\n"
      "  velmora.ex_     = bin/velmora.exe\n"
      "  GalleryHelp.pdf = docs/GalleryHelp.pdf\n"
      "\n"
      "Output, the same bytes for the same inputs:\n"
      "  OUTDIR/files/TARGET   each row as the launcher carries it\n"
      "  OUTDIR/digests.bin    the digest table (XXH3, 128 bits) of every stored file\n"
      "                        and of the \"Setup.exe\" that \"Setup.ex_\" decodes to,\n"
      "                        which the launcher checks each file against before\n"
      "                        it writes or starts it\n"
      "  OUTDIR/payload.rc     the resource script: TEST1 to TEST24 of type FILE,\n"
      "                        neutral language, in the table's order, and the\n"
      "                        digest table as DIGESTS of type RCDATA\n"
      "\n"
      "options:\n"
      "  -j, --jobs N      pack with N threads (default: one per core)\n"
      "  --depfile FILE    also write a make-style dependency file for the script\n"
      "  -q, --quiet       print nothing but errors\n"
      "  -h, --help        show this help\n"
      "\n"
      "The 24 target names, in order:\n");
  for (std::size_t i = 0; i < kPayloadRowCount; ++i)
    std::printf("  %2zu  %-16.*s %s\n", i + 1, static_cast<int>(PayloadManifest[i].TargetName.size()),
                PayloadManifest[i].TargetName.data(),
                PayloadManifest[i].Form == StoredForm::kContainer ? "container (packed by the build)"
                                                                  : "plain (copied)");
}

void PrintTable(const std::vector<BuiltRow>& rows, const std::string& digest_table, const std::string& script) {
  std::printf("%3s  %-8s %-16s %13s %13s %6s  %-9s  %s\n", "row", "resource", "target", "size", "stored",
              "ratio", "form", "source");
  std::uint64_t in = 0, stored = 0;
  for (const BuiltRow& r : rows) {
    const PayloadRow& m = PayloadManifest[r.Row];
    std::string resource(m.ResourceName);
    for (char& c : resource) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::printf("%3zu  %-8s %-16.*s %13s %13s %6s  %-9s  %s\n", r.Row + 1, resource.c_str(),
                static_cast<int>(m.TargetName.size()), m.TargetName.data(), Grouped(r.SourceSize).c_str(),
                Grouped(r.StoredSize).c_str(), r.Container ? Percent(r.StoredSize, r.SourceSize).c_str() : "",
                r.Container ? "container" : "plain", r.Source.c_str());
    in += r.SourceSize;
    stored += r.StoredSize;
  }
  std::printf("%zu rows: %s bytes in, %s bytes stored (%s)\n", rows.size(), Grouped(in).c_str(),
              Grouped(stored).c_str(), Percent(stored, in).c_str());
  std::printf("digest table: %s\n", digest_table.c_str());
  std::printf("resource script: %s\n", script.c_str());
}

}  // namespace

int RunBuildPayload(const Args& args) {
  // The options that take a value are taken out before the common parsing.
  Args rest;
  unsigned jobs = 0;
  std::string depfile;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    bool is_jobs = false, is_depfile = false;
    if (a == "-j" || a == "--jobs" || a == "--depfile") {
      if (i + 1 >= args.size()) return UsageError(kCommand, a + " needs a value");
      value = args[++i];
      (a == "--depfile" ? is_depfile : is_jobs) = true;
    } else if (a.rfind("--jobs=", 0) == 0 || a.rfind("--depfile=", 0) == 0) {
      value = a.substr(a.find('=') + 1);
      (a[2] == 'd' ? is_depfile : is_jobs) = true;
    } else if (a == "--") {
      rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    } else {
      rest.push_back(a);
      continue;
    }
    if (is_depfile) {
      depfile = value;
    } else {
      try {
        std::size_t used = 0;
        const unsigned long n = std::stoul(value, &used);
        if (used != value.size() || n == 0 || n > 1024) throw std::invalid_argument(value);
        jobs = static_cast<unsigned>(n);
      } catch (const std::exception&) {
        return UsageError(kCommand, "--jobs takes a number from 1 to 1024, not '" + value + "'");
      }
    }
  }
  const CommonArgs common = ParseCommonArgs(rest);
  if (const auto status = AnswerCommonOptions(kCommand, common, PrintHelp)) return *status;
  if (common.positional.size() != 2) return UsageError(kCommand, "expected DESCRIPTION and OUTDIR");
  const std::string& description_path = common.positional[0];
  const std::string& outdir = common.positional[1];

  try {
    PayloadDescription description;
    try {
      description = LoadDescription(description_path);
    } catch (const DescriptionError& e) {
      for (const std::string& p : e.Problems()) PrintError(kCommand, p);
      PrintError(kCommand, "nothing was built");
      return 1;
    }
    std::uint64_t total = 0;
    for (const DescriptionRow& r : description.Rows) total += r.SourceSize;
    std::unique_ptr<Progress> progress;
    PayloadBuildOptions options;
    options.Threads = jobs;
    if (!common.quiet && StderrIsTerminal() && total >= Progress::kThreshold) {
      progress = std::make_unique<Progress>("packing", total, true);
      options.Progress = [&](std::uint64_t done, std::uint64_t) { progress->Update(done); };
    }
    const PayloadBuildResult built = BuildPayload(description, outdir, options);
    if (progress) progress->Finish();
    const std::string& script = built.Script;
    if (!depfile.empty()) {
      const std::string text = PayloadDepfile(description, script);
      WriteWholeFileAtomically(depfile, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    if (!common.quiet) PrintTable(built.Rows, built.DigestTable, script);
  } catch (const std::exception& e) {
    PrintError(kCommand, e.what());
    return 1;
  }
  return 0;
}
