// hzl extract: writes a built launcher's payload files into a folder and
// decodes the second-stage installer, as the launcher does, without running
// anything.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <filesystem>

#include "base/launcher_contract.h"
#include "lzh/decode.h"
#include "lzh/sources.h"
#include "tools/file_io/file_io.h"
#include "tools/file_io/fs_path.h"
#include "tools/hzl/commands.h"
#include "tools/launcher_reader/launcher_image.h"
#include "tools/hzl/numbers.h"
#include "tools/payload_builder/payload_description.h"
#include "tools/file_io/console.h"

namespace {

// RunExtract works in two phases over one launcher image and its recorded digests. First each row
// is compared with its digest and written, in table order, up to the first row that fails. Then
// the installer row is decoded from memory into a second file, with size and digest taken as the
// blocks pass, and the result is compared with the table's entry for the decoded installer.
// Whatever can be refused without writing is refused before the first row, and each failure ends
// the run with status 1.
constexpr const char kCommand[] = "extract";

struct ExtractOptions {
  std::string Launcher;
  std::string Dir;
  bool Quiet = false;
  // Acts in three places: how the decoder treats the end of a short stream, whether a bad verdict
  // counts as a failure, and whether a decoded file that differs from the record is kept.
  bool AsLauncher = false;
};

int RunExtract(const ExtractOptions& options) {
  const std::string& launcher = options.Launcher;
  const std::string& dir = options.Dir;
  return ReportFailures(kCommand, [&] {
    const LauncherImage image = ReadLauncher(launcher);
    const RecordedDigestsRead digests = ReadRecordedDigests(image);
    // Without the table no row could be checked, so this returns before the folder is even
    // created.
    if (!digests.Digests) {
      PrintError(kCommand, image.Path + ": " + digests.Problem);
      return 1;
    }
    std::error_code ec;
    // A folder that exists already is no error here; ec is set only when the path can't be made or
    // is not a folder.
    std::filesystem::create_directories(PathFromUtf8(dir), ec);
    if (ec) throw std::runtime_error(dir + ": " + ec.message());
    // "out" becomes "out/" and "out/" stays as it is, so that names can simply be appended.
    const std::string folder = dir.back() == '/' ? dir : dir + "/";
    const std::string installer(PayloadManifest[kInstallerRow].TargetName);
    const std::string in = folder + installer;
    const std::string out = folder + std::string(kInstallerName);
    // Nothing is written when one of the outputs is the launcher itself.
    for (std::size_t row = 0; row < kPayloadRowCount; ++row)
      RefuseOutputOverInputs(folder + std::string(PayloadManifest[row].TargetName), std::span(&launcher, 1));
    // The decoded installer is not a row of the table, so the loop above has not covered its name.
    RefuseOutputOverInputs(out, std::span(&launcher, 1));

    std::uint64_t written = 0;
    // Each row is checked and written before the next one is looked at. The index is therefore
    // also the number of files written so far: a failure at index 3 reports "after 3 files", those
    // of rows 0 to 2.
    for (std::size_t row = 0; row < kPayloadRowCount; ++row) {
      const ResourceEntry* e = image.Rows[row];
      if (!e) {
        PrintError(kCommand, image.Path + ": " + RowLabel(row) + ": missing; stopped as the launcher would, after " +
                                 std::to_string(row) + " files");
        return 1;
      }
      // Compares size and digest of the carried bytes with the record; an empty string means that
      // they agree. This has to stay ahead of the write, or damaged bytes would reach the folder.
      const std::string mismatch = EntryMismatch(EntryOf(e->Data), digests.Digests->Row(row));
      if (!mismatch.empty()) {
        PrintError(kCommand, image.Path + ": " + RowLabel(row) + ": damaged: not the bytes that the build recorded (" +
                                 mismatch + "); stopped as the launcher would, after " + std::to_string(row) +
                                 " files");
        return 1;
      }
      WriteWholeFile(folder + std::string(PayloadManifest[row].TargetName), e->Data);
      written += e->Data.size();
    }
    // Past the loop every row is known to be present and to match its digest, which is why the
    // installer row is dereferenced below without a null test.
    if (!options.Quiet)
      PrintText(stdout, "wrote %zu files to %s (%s bytes)\n", kPayloadRowCount, dir.c_str(), Grouped(written).c_str());

    // The launcher decodes the file it has just written: these bytes.
    SpanSource packed(image.Rows[kInstallerRow]->Data);
    DecodeVerdict verdict;
    // The digest of what is written, taken on the way: "Setup.exe" may be a
    // FIFO or a device, which can't be read back.
    DigestStream digest;
    std::uint64_t decoded_size = 0;
    std::string failure;
    try {
      // Lives only inside the try block, so it is closed before the clean-up below removes
      // anything under the same name.
      OutputFile output(out);
      // Passes each decoded block on to the file and counts and hashes it on the way. It holds
      // references because the digest and the size are still needed after the try block, when the
      // writer is gone.
      struct Writer {
        OutputFile& output;
        DigestStream& digest;
        std::uint64_t& size;
        void Write(std::span<const std::uint8_t> block) {
          digest.Add(block);
          size += block.size();
          output.Write(block.data(), block.size());
        }
      } writer{output, digest, decoded_size};
      BlockSink sink(writer);
      // A refused header fails in both modes. Any other bad verdict fails only without
      // --as-launcher; with it, the bytes decoded so far and from the added zero bits are
      // committed and the verdict is printed later as a warning.
      verdict = DecodeContainer(packed, sink, {options.AsLauncher ? PastEnd::kZeroBits : PastEnd::kStop});
      if (verdict.Kind == VerdictKind::kHeaderRefused)
        failure = in + ": does not decode: " + verdict.Text(in);
      else if (!verdict.Good() && !options.AsLauncher)
        failure = in + ": " + verdict.Text(in);
      else
        output.Commit();
    } catch (const std::exception& x) {
      // Turned into text instead of leaving the function, so that the clean-up below runs for
      // exceptions too.
      failure = in + ": does not decode: " + x.what();
    }
    if (!failure.empty()) {
      PrintError(kCommand, failure);
      // The launcher leaves no "Setup.exe" after a failed decode; nor does
      // this, unless the name is not a regular file of its own.
      try {
        // Has a try of its own: a removal that fails is reported after the decoding error and does
        // not replace it.
        RemoveRegularFile(out, false);
      } catch (const std::exception& e) {
        PrintError(kCommand, e.what());
      }
      return 1;
    }
    // With --as-launcher: the launcher's bytes, and what is wrong with them.
    if (!verdict.Good()) PrintError(kCommand, in + ": " + verdict.Text(in));
    // This comparison has the last word on the status. With --as-launcher, a cut stream whose zero
    // bits happen to give the recorded bytes prints the warning above and still exits 0.
    const std::string mismatch = EntryMismatch({decoded_size, digest.Finish()}, digests.Digests->Installer());
    if (!mismatch.empty()) {
      // With --as-launcher the bytes are what support asked for: kept.
      if (!options.AsLauncher) RemoveRegularFile(out, false);
      PrintError(kCommand, out + ": decoded, not the one that the build recorded (" + mismatch + "); " +
                               (options.AsLauncher ? "kept, as --as-launcher asks" : "removed"));
      // The status is 1 whether the file was kept or removed.
      return 1;
    }
    if (!options.Quiet)
      PrintText(stdout, "decoded %s into %s (%s bytes)\n", installer.c_str(), std::string(kInstallerName).c_str(),
                  Grouped(decoded_size).c_str());
    return 0;
  });
}

}  // namespace

Command SetupExtract(CLI::App& hzl) {
  // Shared with the callback, because the parser writes into these fields only after this function
  // has returned.
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* c = AddCommand(
      hzl, kCommand, "write a built launcher's payload files as the launcher would", "expected LAUNCHER.exe and DIR",
      "Does what the setup launcher does with its payload, without running it:\n"
      "writes the 24 payload files into DIR (created if missing) under their target\n"
      "names, in the order of the payload table, each exactly as stored, then\n"
      "decodes \"Setup.ex_\" into \"Setup.exe\" beside it. Existing files of the same\n"
      "names are replaced by the rules of 'hzl unpack' (links followed, devices,\n"
      "FIFOs and sockets written in place); none may be LAUNCHER.exe itself.\n"
      "Nothing is started.\n"
      "\n"
      "Like the launcher, it checks every row against the digest that the build\n"
      "recorded before writing it, and stops at the first payload row that is\n"
      "missing or damaged (the rows before it stay written; that row and the\n"
      "later ones are not written) and exits 1; a launcher without a readable\n"
      "digest table gets nothing written. A \"Setup.ex_\" that does not decode,\n"
      "whose stream is cut short before its declared size, or that decodes to a\n"
      "\"Setup.exe\" other than the one recorded leaves no \"Setup.exe\"; the cause\n"
      "is printed and the exit status is 1. The launcher would report the same\n"
      "and start nothing.\n");
  AddFileArgument(c, "LAUNCHER.exe", options->Launcher, "the built launcher");
  AddFileArgument(c, "DIR", options->Dir, "the folder to write into");
  AddQuiet(c, options->Quiet, "print only errors");
  c->add_flag("--as-launcher", options->AsLauncher,
              "decode a stream cut short on with zero bits, as the\n"
              "launcher does, and write what that gives (with a warning;\n"
              "kept even when it is not the recorded \"Setup.exe\")");
  return {c, [options] { return RunExtract(*options); }};
}
