// hzl list: the payload rows of a built launcher, read from its resources.
#include <cstdio>
#include <memory>

#include "tools/file_io/file_io.h"
#include "tools/launcher_reader/authenticode.h"
#include "tools/hzl/commands.h"
#include "tools/launcher_reader/launcher_image.h"
#include "tools/hzl/numbers.h"
#include "tools/file_io/console.h"

namespace {

// RunList reads the launcher once and prints a line for each row of the payload table, present or
// not, then the decoded installer's record, the totals and the signature. Problems are counted
// along the way and reported only after the listing, so that a damaged launcher is still shown
// whole. The only early end in RunList itself is for a file that carries no payload row at all.
// The recorded digests are optional throughout: without them the rows are listed unchecked.
constexpr const char kCommand[] = "list";

struct ListOptions {
  std::string Launcher;
};

int RunList(const ListOptions& options) {
  return ReportFailures(kCommand, [&] {
    const LauncherImage image = ReadLauncher(options.Launcher);
    std::size_t present = 0;
    // A missing row is a null pointer; the comparison adds 0 or 1.
    for (const ResourceEntry* e : image.Rows) present += e != nullptr;
    if (present == 0) {
      PrintError(kCommand, image.Path + ": carries no payload (no resource of type FILE named TEST1 to TEST24)");
      return 1;
    }
    // A failed read does not stop the listing: digests show as "-", no row is marked damaged, and
    // the problem is reported at the end.
    const RecordedDigestsRead digests = ReadRecordedDigests(image);
    PrintText(stdout, "%3s  %-8s %-16s %13s  %-9s  %13s  %s\n", "row", "resource", "target", "stored", "form", "declared",
                "digest (XXH3-128, recorded)");
    std::uint64_t stored = 0;
    std::size_t damaged = 0;
    // Takes an index into the table's entries. Payload rows use their own row number, and the
    // decoded installer has the separate entry kInstallerDigestEntry.
    const auto recorded = [&](std::size_t entry) {
      return digests.Digests ? DigestHex(digests.Digests->Entries[entry].Digest) : std::string("-");
    };
    for (std::size_t row = 0; row < kPayloadRowCount; ++row) {
      const PayloadRow& m = PayloadManifest[row];
      const ResourceEntry* e = image.Rows[row];
      const std::string resource = StoredResourceName(m);
      const int width = static_cast<int>(m.TargetName.size());
      // The row keeps its line and its recorded digest, so the reader sees what ought to be there.
      // It adds nothing to the stored bytes or to the damaged count; the total of missing rows
      // comes from present.
      if (!e) {
        PrintText(stdout, "%3zu  %-8s %-16.*s %13s  %-9s  %13s  %s\n", row + 1, resource.c_str(), width, m.TargetName.data(),
                    "", "missing", "", recorded(row).c_str());
        continue;
      }
      stored += e->Data.size();
      // Stays empty for a plain row, which declares no size.
      std::string declared;
      if (m.Form == StoredForm::kContainer) {
        const std::optional<std::int32_t> size = DeclaredSize(e->Data);
        // A negative size is printed with its sign, since the cast to 64 bits without sign would
        // turn -1 into 18446744073709551615.
        declared = !size ? "no header" : *size < 0 ? std::to_string(*size) : Grouped(static_cast<std::uint64_t>(*size));
      }
      // The test on the left guards the dereference on the right when there is no digest table.
      const bool is_damaged = digests.Digests && EntryOf(e->Data) != digests.Digests->Row(row);
      damaged += is_damaged;
      PrintText(stdout, "%3zu  %-8s %-16.*s %13s  %-9s  %13s  %s%s\n", row + 1, resource.c_str(), width, m.TargetName.data(),
                  Grouped(e->Data.size()).c_str(), m.Form == StoredForm::kContainer ? "container" : "plain",
                  declared.c_str(), recorded(row).c_str(), is_damaged ? "  DAMAGED" : "");
    }
    // The installer is no resource of its own, so its row and resource columns are blank. Size and
    // digest are the recorded ones; nothing is decoded here.
    const std::string installer(kInstallerName);
    PrintText(stdout, "%3s  %-8s %-16s %13s  %-9s  %13s  %s\n", "", "", installer.c_str(),
                digests.Digests ? Grouped(digests.Digests->Installer().Size).c_str() : "", "decoded", "",
                recorded(kInstallerDigestEntry).c_str());
    PrintText(stdout, "%zu of %zu rows, %s bytes stored\n", present, kPayloadRowCount, Grouped(stored).c_str());
    const SignatureReport signature = ExamineSignature(image.Bytes);
    // Signature details and problems may both be present, and then both are printed. "none" needs
    // both to be absent, so that a signature too damaged to describe does not pass for a missing
    // one.
    if (signature.Info) {
      PrintText(stdout, "signature: %s\n", DescribeSignature(*signature.Info).c_str());
    } else if (signature.Problems.empty()) {
      PrintText(stdout, "signature: none\n");
    }
    for (const std::string& p : signature.Problems) PrintText(stdout, "signature: damaged: %s\n", p.c_str());
    // The checks below are independent and each reports its own message, so one run can print all
    // three. With 22 rows present, the first says "2 of 24". Signature problems leave the status
    // alone.
    int status = 0;
    if (present != kPayloadRowCount) {
      PrintError(kCommand, image.Path + ": " + std::to_string(kPayloadRowCount - present) + " of " +
                               std::to_string(kPayloadRowCount) + " payload rows are missing");
      status = 1;
    }
    if (!digests.Digests) {
      PrintError(kCommand, image.Path + ": " + digests.Problem);
      status = 1;
    }
    if (damaged != 0) {
      PrintError(kCommand, image.Path + ": " + std::to_string(damaged) +
                               (damaged == 1 ? " row does" : " rows do") +
                               " not match the recorded digest; the launcher would stop at the first");
      status = 1;
    }
    return status;
  });
}

}  // namespace

Command SetupList(CLI::App& hzl) {
  // Held by the callback too, since parsing fills Launcher after this function has returned.
  auto options = std::make_shared<ListOptions>();
  CLI::App* c = AddCommand(
      hzl, kCommand, "list the payload rows of a built launcher", "expected one LAUNCHER.exe",
      "Lists the 24 payload rows that a built setup launcher carries, read from its\n"
      "resource section (this works on any machine, nothing is run): the resource\n"
      "name, the target file name, the stored size, whether the row is a container\n"
      "or a plain file, for a container the size that it declares it decodes to, and\n"
      "the digest (XXH3, 128 bits, as xxh128sum prints it) that the build recorded\n"
      "for the row; a last line gives the recorded size and digest of the\n"
      "\"Setup.exe\" that \"Setup.ex_\" decodes to. A row whose bytes do not match\n"
      "its recorded digest is marked \"DAMAGED\" (hzl verify checks everything).\n"
      "Then whether the launcher is signed, and by whom (read, not checked).\n"
      "Exits 1 when the file is no Windows executable, rows are missing or damaged,\n"
      "or the digest table is missing or unreadable.\n");
  AddFileArgument(c, "LAUNCHER.exe", options->Launcher, "the built launcher");
  return {c, [options] { return RunList(*options); }};
}
