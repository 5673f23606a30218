// hzl make-launcher: a launcher from a payload description and the prebuilt
// stub, without a compiler or linker.
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/launcher_contract.h"
#include "base/parallel.h"
#include "tools/file_io/file_io.h"
#include "tools/hzl/bom_command.h"
#include "tools/hzl/commands.h"
#include "tools/hzl/embedded_stub.h"
#include "tools/hzl/numbers.h"
#include "tools/hzl/payload_command.h"
#include "tools/launcher_writer/launcher_writer.h"
#include "tools/file_io/console.h"

namespace {

// RunMakeLauncher goes from cheap checks to costly work: options and output names first, then the
// stub, then the packing, the image and the bill of materials. Image and bill are complete in
// memory before either output is opened, so a failure up to that point leaves existing files as
// they were. Packed rows are the shared material: they become the resources of the image, and
// DescribeRows describes the same bytes for the bill. Whether hzl carries a stub decides the help
// text, the option's description and whether --stub may be left out.
constexpr const char kCommand[] = "make-launcher";

struct MakeLauncherOptions : PayloadCommandOptions {
  std::string Out;
  std::string Stub;  // empty: the stub that hzl carries
};

std::string HelpText() {
  // The std::string around kCycloneDxVersion makes the plus signs join text; two plain literals
  // can't be added. The stub paragraph is chosen when the help is built, by the same test that
  // RunMakeLauncher uses to demand --stub.
  return "Makes the setup launcher from a payload description and the launcher stub (the\n"
         "launcher built once with its manifest and string table but without payload):\n"
         "checks the description whole, packs the container rows on every core as\n"
         "'hzl build-payload' does, and writes OUT as the stub with a resource section\n"
         "that holds the stub's own resources, the 24 rows (TEST1 to TEST24 of type\n"
         "FILE, neutral language) and the digest table (DIGESTS of type RCDATA). No\n"
         "compiler and no linker are needed; the same inputs give the same bytes.\n"
         "\n"
         "Beside OUT it writes the launcher's bill of materials, OUT without \".exe\" and\n"
         "with \".cdx.json\" (Setup_Velmora2024_Win64.cdx.json beside\n"
         "Setup_Velmora2024_Win64.exe), in CycloneDX " +
         std::string(kCycloneDxVersion) +
         " JSON: the launcher with its\n"
         "SHA-256, the stub with what its build linked in statically (runtimes and\n"
         "libraries, with their versions and licences), and the 24 rows, each with the\n"
         "name, size and SHA-256 of the file it was made from and the SHA-256 of what\n"
         "the launcher carries. The same inputs give the same bill (its time is\n"
         "SOURCE_DATE_EPOCH's, if that is set); 'hzl sbom' makes it again for a launcher\n"
         "signed afterwards. When OUT is standard output or a device, no bill is\n"
         "written.\n"
         "\n"
         + std::string(EmbeddedStub().empty()
                           ? "--stub is required: this hzl carries no stub of its own. A build of the\n"
                             "project makes it as build/stub/launcher/stub/Setup_Velmora2024_Win64.exe,\n"
                             "with its debug file beside it (keep that file with the launcher: its debug\n"
                             "link names it).\n"
                           : "The stub is the one this hzl carries ('hzl --version' shows its digest),\n"
                             "unless --stub names another. Its debug file comes with hzl\n"
                             "(/usr/share/hzl/Setup_Velmora2024_Win64.exe.debug where the package is\n"
                             "installed, beside hzl.exe in its archive, and in a build of the project\n"
                             "build/stub/launcher/stub/Setup_Velmora2024_Win64.exe.debug): keep it with\n"
                             "the launcher, whose debug link names it.\n") +
         "\n"
         "A signed stub loses its signature: sign the launcher that this command makes.\n"
         "OUT may not be the stub, the description or one of the files it names; it is\n"
         "written under a temporary name and takes its name only once it is complete.\n"
         "See 'hzl build-payload --help' for the payload description.\n";
}

// The rows of the bill: each row's stored bytes, and the file it was packed
// or copied from, read once more (a plain row's stored bytes are its file's).
std::vector<BomRow> DescribeRows(const PackedPayload& packed, unsigned jobs) {
  // Both vectors get their full size before the jobs start, and each job writes only to its own
  // index, so no lock is needed.
  std::vector<BomRow> rows(packed.Rows.size());
  std::vector<std::string> failures(packed.Rows.size());
  RunInParallel(packed.Rows.size(), jobs, [&](std::size_t i) {
    const BuiltRow& r = packed.Rows[i];
    // Stored is indexed by table row, not by the position i in Rows.
    const std::vector<std::uint8_t>& stored = packed.Stored[r.Row];
    try {
      // Stored and source bytes are the same here, so one buffer serves as both and the file is
      // not read again. The return ends this row's job only.
      if (!r.Container) {
        rows[i] = DescribeRow(r.Row, stored, stored, FileNameOf(r.Source));
        return;
      }
      const std::vector<std::uint8_t> source = ReadWholeFile(r.Source);
      // Bytes of another size are not those that were packed, and the bill would give a source
      // digest that does not belong to the stored row.
      if (source.size() != r.SourceSize) {
        failures[i] = RowLabel(r.Row) + ": " + r.Source + " changed while the launcher was made";
        return;
      }
      rows[i] = DescribeRow(r.Row, stored, source, FileNameOf(r.Source));
    } catch (const std::exception& e) {
      // Kept as text for its row, so that an exception does not leave the job and the other rows
      // can finish.
      failures[i] = RowLabel(r.Row) + ": " + e.what();
    }
  });
  // Throws the first failure by index, so the message does not depend on which job happened to
  // finish first.
  for (const std::string& f : failures)
    if (!f.empty()) throw std::runtime_error(f);
  return rows;
}

int RunMakeLauncher(const MakeLauncherOptions& options) {
  // Tested before any file is read, and answered as a usage error, not as a failed run.
  if (options.Stub.empty() && EmbeddedStub().empty())
    return UsageError(kCommand, "--stub FILE is required: this hzl carries no stub of its own");
  // How messages name the stub.
  const std::string stub_name = options.Stub.empty() ? std::string("the stub built into hzl") : options.Stub;
  return ReportFailures(kCommand, [&] {
    const std::optional<LoadedPayload> payload = LoadPayload(kCommand, options, "no launcher was made");
    if (!payload) return 1;
    // A copy, because the stub joins the list of files that no output may overwrite. The built-in
    // stub has no path and needs no entry.
    std::vector<std::string> inputs = payload->Inputs;
    if (!options.Stub.empty()) inputs.push_back(options.Stub);
    RefuseOutputOverInputs(options.Out, inputs);
    // The stub is not among the payload's own inputs, so the depfile's name is checked against it
    // separately.
    if (!options.Depfile.empty() && !options.Stub.empty()) RefuseOutputOverInputs(options.Depfile, std::vector<std::string>{options.Stub});
    // The bill goes beside a launcher written as a file; standard output and
    // devices have no "beside".
    const bool in_place = options.Out == "-" || KindOf(options.Out) == FileKind::kOther;
    // An empty path stands for "no bill" in all the tests that follow. Otherwise the name is
    // derived from OUT: "a/Setup.exe" gives "a/Setup.cdx.json".
    const std::string bom_path = in_place ? std::string() : BomPathBeside(options.Out);
    if (!bom_path.empty()) RefuseOutputOverInputs(bom_path, inputs);
    BomTime();  // a SOURCE_DATE_EPOCH that is no time stops the command before the packing

    // The stub is checked before minutes go into packing.
    const StubInput stub_input = LoadStub(options.Stub);
    // A reference into stub_input, which lives to the end of the lambda; the bytes are used again
    // for the image and for the size in the summary.
    const std::vector<std::uint8_t>& stub = stub_input.Bytes;
    // StubError is caught here because its message needs the stub's name in front, which only this
    // function knows. Other exceptions go on to ReportFailures.
    try {
      CheckStub(stub);
    } catch (const StubError& e) {
      PrintError(kCommand, stub_name + ": " + e.what());
      return 1;
    }
    // Not const, because it is moved into the bill below.
    BomStub stub_facts = DescribeStub(stub_input);

    const PackedPayload packed = PackWithProgress(*payload, options);
    std::vector<NewResource> resources;
    std::uint64_t stored = 0;
    // The resources are the rows in the order of packed.Rows, followed by the digest table. Stored
    // bytes are again looked up by table row.
    for (const BuiltRow& r : packed.Rows) {
      resources.push_back(PayloadRowResource(r.Row, packed.Stored[r.Row]));
      stored += r.StoredSize;
    }
    resources.push_back(DigestTableResource(packed.DigestTable));
    std::vector<std::uint8_t> image;
    // Building the image can still refuse a stub that passed CheckStub, and is reported in the
    // same way.
    try {
      image = MakeLauncherImage(stub, resources);
    } catch (const StubError& e) {
      PrintError(kCommand, stub_name + ": " + e.what());
      return 1;
    }
    std::string bom_text;
    if (!bom_path.empty()) {
      // Has to follow the image: the bill records the SHA-256 of the finished launcher.
      LauncherBom bom = DescribeLauncherFile(options.Out, image);
      bom.Stub = std::move(stub_facts);
      bom.Rows = DescribeRows(packed, options.Jobs);
      bom_text = CycloneDxJson(bom);
    }
    // The bill takes its name after the launcher, so that a bill beside a
    // launcher is always that launcher's.
    OutputFile launcher(options.Out);
    // Stays empty when no bill is wanted. Otherwise it is opened before the launcher is written,
    // so a bill that can't be opened stops the command before the launcher is committed.
    std::optional<OutputFile> bill;
    if (!bom_path.empty()) bill.emplace(bom_path);
    launcher.Write(image.data(), image.size());
    // Both outputs are written in full before either is committed; if this write fails, the
    // launcher has not taken its name yet.
    if (bill) bill->Write(bom_text.data(), bom_text.size());
    launcher.Commit();
    if (bill) bill->Commit();
    // The built-in stub changes only with hzl itself.
    std::vector<std::string> stub_inputs;
    // Files beyond the payload's inputs that the launcher depends on: a stub named with --stub,
    // and the stub's record if LoadStub gives a path for one.
    if (!options.Stub.empty()) stub_inputs.push_back(options.Stub);
    if (!stub_input.RecordPath.empty()) stub_inputs.push_back(stub_input.RecordPath);
    // Comes after both commits, so a run that failed leaves no depfile naming OUT as made.
    WriteDepfile(options, *payload, options.Out, stub_inputs);
    if (!options.Quiet) {
      PrintText(stdout, "%s: %s bytes: %s (%s bytes), %zu rows (%s bytes stored of %s) and the digest table\n",
                  options.Out.c_str(), Grouped(image.size()).c_str(),
                  options.Stub.empty() ? "the built-in stub" : "the stub", Grouped(stub.size()).c_str(),
                  packed.Rows.size(), Grouped(stored).c_str(), Grouped(payload->Total).c_str());
      if (!bom_path.empty())
        PrintText(stdout, "%s: its bill of materials (CycloneDX %s)\n", bom_path.c_str(), kCycloneDxVersion);
    }
    return 0;
  });
}

}  // namespace

Command SetupMakeLauncher(CLI::App& hzl) {
  // The callback shares ownership, since the parser fills the fields after this function has
  // returned.
  auto options = std::make_shared<MakeLauncherOptions>();
  CLI::App* c = AddCommand(hzl, kCommand, "make the setup launcher from a payload description and the stub",
                           "expected DESCRIPTION and OUT", HelpText());
  AddDescriptionArgument(c, *options);
  AddFileArgument(c, "OUT", options->Out, "the launcher to write");
  // Not marked as required for the parser even when hzl carries no stub; RunMakeLauncher makes
  // that check, and an empty Stub means the built-in one.
  c->add_option("--stub", options->Stub,
                EmbeddedStub().empty() ? "the launcher stub to fill (required: this hzl carries none)"
                                       : "fill this launcher stub instead of the one hzl carries")
      ->type_name("FILE");
  AddPayloadOptions(c, *options, "OUT");
  return {c, [options] { return RunMakeLauncher(*options); }};
}
