// hzl extract: writes a built launcher's payload files into a folder and
// decodes the second-stage installer, as the launcher does, without running
// anything.
#include <cstdio>
#include <filesystem>

#include "base/exception.h"
#include "base/launcher_contract.h"
#include "lzh/driver.h"
#include "tools/hzl/cli.h"
#include "tools/hzl/commands.h"
#include "tools/hzl/launcher_image.h"
#include "tools/hzl/numbers.h"
#include "tools/hzl/payload_description.h"

namespace {

constexpr const char kCommand[] = "extract";

void PrintHelp() {
  std::printf(
      "usage: hzl extract [-q] LAUNCHER.exe DIR\n"
      "\n"
      "Does what the setup launcher does with its payload, without running it:\n"
      "writes the 24 payload files into DIR (created if missing) under their target\n"
      "names, in the order of the payload table, each exactly as stored, then\n"
      "decodes \"Setup.ex_\" into \"Setup.exe\" beside it. Existing files of the same\n"
      "names are replaced. Nothing is started.\n"
      "\n"
      "Like the launcher, it stops at the first payload row that is missing (the\n"
      "rows before it stay written) and exits 1. A \"Setup.ex_\" that does not\n"
      "decode leaves no \"Setup.exe\"; the cause is printed and the exit status is 1\n"
      "(the launcher would go on silently and find nothing to start).\n"
      "\n"
      "options:\n"
      "  -q, --quiet  print only errors\n"
      "  -h, --help   show this help\n");
}

}  // namespace

int RunExtract(const Args& args) {
  const CommonArgs common = ParseCommonArgs(args);
  if (const auto status = AnswerCommonOptions(kCommand, common, PrintHelp)) return *status;
  if (common.positional.size() != 2) return UsageError(kCommand, "expected LAUNCHER.exe and DIR");
  const std::string& dir = common.positional[1];
  try {
    const LauncherImage image = ReadLauncher(common.positional[0]);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::runtime_error(dir + ": " + ec.message());
    const std::string folder = dir.back() == '/' ? dir : dir + "/";
    std::uint64_t written = 0;
    for (std::size_t row = 0; row < kPayloadRowCount; ++row) {
      const ResourceEntry* e = image.Rows[row];
      if (!e) {
        PrintError(kCommand, image.Path + ": " + RowLabel(row) + ": missing; stopped as the launcher would, after " +
                                 std::to_string(row) + " files");
        return 1;
      }
      WriteWholeFileAtomically(folder + std::string(PayloadManifest[row].TargetName), e->Data.data(),
                               e->Data.size());
      written += e->Data.size();
    }
    if (!common.quiet)
      std::printf("wrote %zu files to %s (%s bytes)\n", kPayloadRowCount, dir.c_str(), Grouped(written).c_str());

    const std::string installer(PayloadManifest[kInstallerRow].TargetName);
    const std::string in = folder + installer;
    const std::string out = folder + std::string(kInstallerName);
    // The launcher's own driver, with the launcher's paths: it removes a
    // partial "Setup.exe" itself when the decode fails.
    try {
      DecodeFile(in, out);
    } catch (const Exception& x) {
      PrintError(kCommand, in + ": does not decode: " + x.Message());
      return 1;
    }
    if (!common.quiet)
      std::printf("decoded %s into %s (%s bytes)\n", installer.c_str(), std::string(kInstallerName).c_str(),
                  Grouped(std::filesystem::file_size(out)).c_str());
  } catch (const std::exception& e) {
    PrintError(kCommand, e.what());
    return 1;
  }
  return 0;
}
