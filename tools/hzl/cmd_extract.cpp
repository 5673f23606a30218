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
      "Like the launcher, it checks every row against the digest that the build\n"
      "recorded before writing it, and stops at the first payload row that is\n"
      "missing or damaged (the rows before it stay written; that row and the\n"
      "later ones are not written) and exits 1; a launcher without a readable\n"
      "digest table gets nothing written. A \"Setup.ex_\" that does not decode, or\n"
      "decodes to a \"Setup.exe\" other than the one recorded, leaves no\n"
      "\"Setup.exe\"; the cause is printed and the exit status is 1, and the\n"
      "launcher would report the same and start nothing.\n"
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
    const RecordedDigestsRead digests = ReadRecordedDigests(image);
    if (!digests.Digests) {
      PrintError(kCommand, image.Path + ": " + digests.Problem);
      return 1;
    }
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
      const std::string mismatch = EntryMismatch(EntryOf(e->Data), digests.Digests->Row(row));
      if (!mismatch.empty()) {
        PrintError(kCommand, image.Path + ": " + RowLabel(row) + ": damaged: not the bytes that the build recorded (" +
                                 mismatch + "); stopped as the launcher would, after " + std::to_string(row) +
                                 " files");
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
    const std::string mismatch = EntryMismatch(EntryOf(ReadWholeFile(out)), digests.Digests->Installer());
    if (!mismatch.empty()) {
      std::filesystem::remove(out, ec);
      PrintError(kCommand, out + ": decoded, not the one that the build recorded (" + mismatch + "); removed");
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
