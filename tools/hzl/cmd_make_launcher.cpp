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
#include "tools/hzl/payload_command.h"
#include "tools/launcher_writer/launcher_writer.h"
#include "tools/file_io/console.h"

namespace {

constexpr const char kCommand[] = "make-launcher";

struct MakeLauncherOptions : PayloadCommandOptions {
  std::string Out;
  std::string Stub;  // empty: the stub that hzl carries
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

int RunMakeLauncher(const MakeLauncherOptions& options) {
  if (options.Stub.empty() && EmbeddedStub().empty())
    return UsageError(kCommand, "--stub FILE is required: this hzl carries no stub of its own");
  // How messages name the stub.
  const std::string stub_name = options.Stub.empty() ? std::string("the stub built into hzl") : options.Stub;
  return ReportFailures(kCommand, [&] {
    const std::optional<LoadedPayload> payload = LoadPayload(kCommand, options, "no launcher was made");
    if (!payload) return 1;
    std::vector<std::string> inputs = payload->Inputs;
    if (!options.Stub.empty()) inputs.push_back(options.Stub);
    RefuseOutputOverInputs(options.Out, inputs);
    if (!options.Depfile.empty() && !options.Stub.empty()) RefuseOutputOverInputs(options.Depfile, std::vector<std::string>{options.Stub});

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

    const PackedPayload packed = PackWithProgress(*payload, options);
    std::vector<NewResource> resources;
    std::uint64_t stored = 0;
    for (const BuiltRow& r : packed.Rows) {
      resources.push_back(PayloadRowResource(r.Row, packed.Stored[r.Row]));
      stored += r.StoredSize;
    }
    resources.push_back(DigestTableResource(packed.DigestTable));
    std::vector<std::uint8_t> image;
    try {
      image = MakeLauncherImage(stub, resources);
    } catch (const StubError& e) {
      PrintError(kCommand, stub_name + ": " + e.what());
      return 1;
    }
    WriteWholeFile(options.Out, image);
    // The built-in stub changes only with hzl itself.
    WriteDepfile(options, *payload, options.Out,
                 options.Stub.empty() ? std::vector<std::string>{} : std::vector<std::string>{options.Stub});
    if (!options.Quiet)
      PrintText(stdout, "%s: %s bytes: %s (%s bytes), %zu rows (%s bytes stored of %s) and the digest table\n",
                  options.Out.c_str(), Grouped(image.size()).c_str(),
                  options.Stub.empty() ? "the built-in stub" : "the stub", Grouped(stub.size()).c_str(),
                  packed.Rows.size(), Grouped(stored).c_str(), Grouped(payload->Total).c_str());
    return 0;
  });
}

}  // namespace

Command SetupMakeLauncher(CLI::App& hzl) {
  auto options = std::make_shared<MakeLauncherOptions>();
  CLI::App* c = AddCommand(hzl, kCommand, "make the setup launcher from a payload description and the stub",
                           "expected DESCRIPTION and OUT", HelpText());
  AddDescriptionArgument(c, *options);
  AddFileArgument(c, "OUT", options->Out, "the launcher to write");
  c->add_option("--stub", options->Stub,
                EmbeddedStub().empty() ? "the launcher stub to fill (required: this hzl carries none)"
                                       : "fill this launcher stub instead of the one hzl carries")
      ->type_name("FILE");
  AddPayloadOptions(c, *options, "OUT");
  return {c, [options] { return RunMakeLauncher(*options); }};
}
