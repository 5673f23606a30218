// hzl make-launcher: a launcher from a payload description and the prebuilt
// stub, without a compiler or linker.
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "base/launcher_contract.h"
#include "tools/file_io/file_io.h"
#include "tools/hzl/commands.h"
#include "tools/hzl/embedded_stub.h"
#include "tools/hzl/numbers.h"
#include "tools/hzl/progress.h"
#include "tools/launcher_writer/launcher_writer.h"
#include "tools/payload_builder/payload_build.h"
#include "tools/file_io/console.h"

namespace {

constexpr const char kCommand[] = "make-launcher";

struct MakeLauncherOptions {
  std::string Description;
  std::string Out;
  std::string Stub;  // empty: the stub that hzl carries
  unsigned Jobs = 0;  // 0: one per core
  std::string Depfile;
  bool Quiet = false;
};

std::string HelpText() {
  return "Makes the setup launcher from a payload description and the launcher stub (the\n"
         "launcher built once with its manifest and string table but without payload):\n"
         "checks the description whole, packs the container rows on every core as\n"
         "'hzl build-payload' does, and writes OUT as the stub with a resource section\n"
         "that holds the stub's own resources, the 24 rows (TEST1 to TEST24 of type\n"
         "FILE, neutral language) and the digest table (DIGESTS of type RCDATA). No\n"
         "compiler and no linker are needed; the same inputs give the same bytes.\n"
         "\n"
         + std::string(EmbeddedStub().empty()
                           ? "--stub is required: this hzl carries no stub of its own. A build of the\n"
                             "project makes it as build/win32/launcher/stub/Setup_Velmora2024_Win64.exe,\n"
                             "with its debug file beside it (keep that file with the launcher: its debug\n"
                             "link names it).\n"
                           : "The stub is the one this hzl carries ('hzl --version' shows its digest),\n"
                             "unless --stub names another. Its debug file comes from the same build of\n"
                             "the project (build/win32/launcher/stub/Setup_Velmora2024_Win64.exe.debug):\n"
                             "keep it with the launcher, whose debug link names it.\n") +
         "\n"
         "A signed stub loses its signature: sign the launcher that this command makes.\n"
         "OUT may not be the stub, the description or one of the files it names; it is\n"
         "written under a temporary name and takes its name only once it is complete.\n"
         "See 'hzl build-payload --help' for the payload description.\n";
}

int RunMakeLauncher(const MakeLauncherOptions& options) {
  if (options.Stub.empty() && EmbeddedStub().empty())
    return UsageError(kCommand, "--stub FILE is required: this hzl carries no stub of its own");
  // How messages name the stub.
  const std::string stub_name = options.Stub.empty() ? std::string("the stub built into hzl") : options.Stub;
  try {
    PayloadDescription description;
    try {
      description = LoadDescription(options.Description);
    } catch (const DescriptionError& e) {
      for (const std::string& p : e.Problems()) PrintError(kCommand, p);
      PrintError(kCommand, "no launcher was made");
      return 1;
    }
    std::uint64_t total = 0;
    std::vector<std::string> inputs{description.Name};
    if (!options.Stub.empty()) inputs.push_back(options.Stub);
    for (const DescriptionRow& r : description.Rows) {
      total += r.SourceSize;
      inputs.push_back(r.Source);
    }
    RefuseOutputOverInputs(options.Out, inputs);
    if (!options.Depfile.empty()) RefuseOutputOverInputs(options.Depfile, inputs);

    // The stub is checked before minutes go into packing.
    std::vector<std::uint8_t> stub;
    if (options.Stub.empty()) {
      const std::span<const std::uint8_t> built_in = EmbeddedStub();
      stub.assign(built_in.begin(), built_in.end());
    } else {
      stub = ReadWholeFile(options.Stub);
    }
    try {
      CheckStub(stub);
    } catch (const StubError& e) {
      PrintError(kCommand, stub_name + ": " + e.what());
      return 1;
    }

    std::unique_ptr<Progress> progress;
    PayloadBuildOptions build;
    build.Threads = options.Jobs;
    if (!options.Quiet && StderrIsTerminal() && total >= Progress::kThreshold) {
      progress = std::make_unique<Progress>("packing", total, true);
      build.Progress = [&](std::uint64_t done, std::uint64_t) { progress->Update(done); };
    }
    const PackedPayload packed = PackPayload(description, build);
    if (progress) progress->Finish();

    std::vector<NewResource> resources;
    std::uint64_t stored = 0;
    for (const BuiltRow& r : packed.Rows) {
      resources.push_back({ResourceId::FromName(std::string(kPayloadResourceType)), ResourceId::FromName(StoredResourceName(PayloadManifest[r.Row])),
                           kNeutralLanguage, packed.Stored[r.Row]});
      stored += r.StoredSize;
    }
    resources.push_back({ResourceId::FromNumber(kDigestResourceType),
                         ResourceId::FromName(std::string(kDigestResourceName)), kNeutralLanguage, packed.DigestTable});
    std::vector<std::uint8_t> image;
    try {
      image = MakeLauncherImage(stub, resources);
    } catch (const StubError& e) {
      PrintError(kCommand, stub_name + ": " + e.what());
      return 1;
    }
    WriteWholeFile(options.Out, image);
    if (!options.Depfile.empty()) {
      // The built-in stub changes only with hzl itself.
      std::vector<std::string> extra;
      if (!options.Stub.empty()) extra.push_back(options.Stub);
      const std::string text = PayloadDepfile(description, options.Out, extra);
      WriteWholeFile(options.Depfile, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    if (!options.Quiet)
      PrintText(stdout, "%s: %s bytes: %s (%s bytes), %zu rows (%s bytes stored of %s) and the digest table\n",
                  options.Out.c_str(), Grouped(image.size()).c_str(),
                  options.Stub.empty() ? "the built-in stub" : "the stub", Grouped(stub.size()).c_str(),
                  packed.Rows.size(), Grouped(stored).c_str(), Grouped(total).c_str());
  } catch (const std::exception& e) {
    PrintError(kCommand, e.what());
    return 1;
  }
  return 0;
}

}  // namespace

Command SetupMakeLauncher(CLI::App& hzl) {
  auto options = std::make_shared<MakeLauncherOptions>();
  CLI::App* c = AddCommand(hzl, kCommand, "make the setup launcher from a payload description and the stub",
                           "expected DESCRIPTION and OUT", HelpText());
  AddFileArgument(c, "DESCRIPTION", options->Description, "the payload description");
  AddFileArgument(c, "OUT", options->Out, "the launcher to write");
  c->add_option("--stub", options->Stub,
                EmbeddedStub().empty() ? "the launcher stub to fill (required: this hzl carries none)"
                                       : "fill this launcher stub instead of the one hzl carries")
      ->type_name("FILE");
  c->add_option("-j,--jobs", options->Jobs, "pack with N threads, 1 to 1024 (default: one per core)")
      ->check(CLI::Range(1u, 1024u).description(""))
      ->type_name("N");
  c->add_option("--depfile", options->Depfile, "also write a make-style dependency file for OUT")
      ->type_name("FILE");
  AddQuiet(c, options->Quiet, "print nothing but errors");
  return {c, [options] { return RunMakeLauncher(*options); }};
}
