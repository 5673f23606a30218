// hzl build-payload: the payload build that turns a payload description into
// the stored files, their digest table and a resource script for a launcher
// linked with them (the project itself makes launchers with make-launcher).
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "tools/file_io/console.h"
#include "tools/hzl/commands.h"
#include "tools/hzl/numbers.h"
#include "tools/hzl/payload_command.h"

namespace {

// SetupBuildPayload ties the command's arguments to one options object, and the callback that it
// returns hands this object to RunBuildPayload. A run loads and checks the description, builds,
// writes the depfile and prints the table, and it ends with status 1 when loading yields nothing.
// Checking, packing and placing are left to the shared payload helpers; what is settled here is
// their order, the exit status and the two texts, help and table, which both draw on
// PayloadManifest.
constexpr const char kCommand[] = "build-payload";

// The row list at the end is generated from PayloadManifest and follows it by itself, but the 24
// and the TEST24 in the prose are literals and must be edited if the table changes its length.
std::string HelpText() {
  std::string text =
      "Builds the setup launcher's payload from a payload description: packs the\n"
      "container rows (target names ending in \"_\") into \"!HZL\" containers, all rows\n"
      "at once on every core, copies the plain rows as they are, records their\n"
      "digests, and writes a resource script for those who link a launcher of their\n"
      "own. 'hzl make-launcher' makes the launcher from the prebuilt stub without a\n"
      "link; it is how the project's build makes every launcher. The description is\n"
      "checked whole before anything is packed; every missing or unreadable file and\n"
      "every missing, repeated or unknown row is reported, and nothing is built.\n"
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
      "No output may be one of the files that the description names.\n"
      "\n"
      "The 24 target names, in order:\n";
  // Holds 79 characters and the null. A container row with a name of up to 16 characters takes 55:
  // 6 for the number, 16 for the name, a space, 31 for the form and the newline. From 41
  // characters on, a name would make snprintf cut off the newline.
  char line[80];
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    std::snprintf(line, sizeof line, "  %2zu  %-16.*s %s\n", i + 1,
                  static_cast<int>(PayloadManifest[i].TargetName.size()), PayloadManifest[i].TargetName.data(),
                  PayloadManifest[i].Form == StoredForm::kContainer ? "container (packed by the build)"
                                                                    : "plain (copied)");
    text += line;
  }
  return text;
}

void PrintTable(const std::vector<BuiltRow>& rows, const std::string& digest_table, const std::string& script) {
  PrintText(stdout, "%3s  %-8s %-16s %13s %13s %6s  %-9s  %s\n", "row", "resource", "target", "size", "stored",
              "ratio", "form", "source");
  std::uint64_t in = 0, stored = 0;
  for (const BuiltRow& r : rows) {
    // Row indexes the manifest and is not the position in rows, so number and name come out right
    // in whatever order the rows arrive.
    const PayloadRow& m = PayloadManifest[r.Row];
    const std::string resource = StoredResourceName(m);
    // The widths repeat those of the heading; change both together. The ratio stays blank for a
    // plain row, which is stored unpacked. The strings behind the c_str() calls are temporaries
    // that live until the call has returned.
    PrintText(stdout, "%3zu  %-8s %-16.*s %13s %13s %6s  %-9s  %s\n", r.Row + 1, resource.c_str(),
                static_cast<int>(m.TargetName.size()), m.TargetName.data(), Grouped(r.SourceSize).c_str(),
                Grouped(r.StoredSize).c_str(), r.Container ? Percent(r.StoredSize, r.SourceSize).c_str() : "",
                r.Container ? "container" : "plain", r.Source.c_str());
    in += r.SourceSize;
    stored += r.StoredSize;
  }
  PrintText(stdout, "%zu rows: %s bytes in, %s bytes stored (%s)\n", rows.size(), Grouped(in).c_str(),
              Grouped(stored).c_str(), Percent(stored, in).c_str());
  PrintText(stdout, "digest table: %s\n", digest_table.c_str());
  PrintText(stdout, "resource script: %s\n", script.c_str());
}

struct BuildPayloadOptions : PayloadCommandOptions {
  std::string Outdir;
};

int RunBuildPayload(const BuildPayloadOptions& options) {
  return ReportFailures(kCommand, [&] {
    // An empty result means that the description was refused; returning here comes before anything
    // is built into OUTDIR.
    const std::optional<LoadedPayload> payload = LoadPayload(kCommand, options, "nothing was built");
    if (!payload) return 1;
    const PayloadBuildResult built = BuildWithProgress(*payload, options.Outdir, options);
    // Needs the script's path from the build result. A build that throws never gets here, so no
    // depfile is written for it.
    WriteDepfile(options, *payload, built.Script);
    if (!options.Quiet) PrintTable(built.Rows, built.DigestTable, built.Script);
    return 0;
  });
}

}  // namespace

Command SetupBuildPayload(CLI::App& hzl) {
  // Parsing fills the fields after this function has returned, so the options live on the heap and
  // the callback's copy of the pointer keeps them alive.
  auto options = std::make_shared<BuildPayloadOptions>();
  CLI::App* c = AddCommand(hzl, kCommand, "pack and place a payload description's files for the launcher",
                           "expected DESCRIPTION and OUTDIR", HelpText());
  AddDescriptionArgument(c, *options);
  AddFileArgument(c, "OUTDIR", options->Outdir, "the folder to build into (created if missing)");
  AddPayloadOptions(c, *options, "the script");
  return {c, [options] { return RunBuildPayload(*options); }};
}
