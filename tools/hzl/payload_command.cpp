/*
 * Takes a command from its parsed options to a packed payload and its dependency file. LoadPayload
 * turns the description into a LoadedPayload, whose Total scales the progress bar and whose Inputs
 * guard the dependency file's path. Both packing functions then go through Packing, so they differ
 * only in the call they hand it. A caller has to test LoadPayload's result first, since a faulty
 * description comes back as nothing and not as an exception.
 */
#include "tools/hzl/payload_command.h"

#include <optional>

#include "tools/file_io/console.h"
#include "tools/file_io/file_io.h"
#include "tools/hzl/progress.h"

namespace {

// Runs `pack` with the options' threads and, when it is worth watching, a
// progress bar that the packing threads push their bytes to.
template <typename Pack>
auto Packing(const LoadedPayload& payload, const PayloadCommandOptions& options, const Pack& pack) {
  std::optional<Progress> progress;
  PayloadBuildOptions build;
  build.Threads = options.Jobs;
  // A payload of exactly 4,194,304 bytes (4 << 20) already gets a bar; one byte less does not.
  if (!options.Quiet && StderrIsTerminal() && payload.Total >= Progress::kThreshold) {
    progress.emplace("packing", payload.Total, true);
    // Holds the local bar by reference, which outlives the pack call below. The callback's second
    // argument is ignored because the bar already has payload.Total.
    build.Progress = [&](std::uint64_t done, std::uint64_t) { progress->Update(done); };
  }
  auto result = pack(build);
  // Ends the bar's line before the caller prints more. If pack throws, Progress's destructor does
  // this instead.
  if (progress) progress->Finish();
  return result;
}

}  // namespace

void AddDescriptionArgument(CLI::App* command, PayloadCommandOptions& options) {
  AddFileArgument(command, "DESCRIPTION", options.Description, "the payload description");
}

void AddPayloadOptions(CLI::App* command, PayloadCommandOptions& options, const std::string& depfile_target) {
  command->add_option("-j,--jobs", options.Jobs, "pack with N threads, 1 to 1024 (default: one per core)")
      ->check(CLI::Range(1u, 1024u).description(""))
      ->type_name("N");
  command->add_option("--depfile", options.Depfile, "also write a make-style dependency file for " + depfile_target)
      ->type_name("FILE");
  AddQuiet(command, options.Quiet, "print nothing but errors");
}

std::optional<LoadedPayload> LoadPayload(std::string_view command, const PayloadCommandOptions& options,
                                         std::string_view nothing_done) {
  LoadedPayload loaded;
  try {
    loaded.Description = LoadDescription(options.Description);
  } catch (const DescriptionError& e) {
    for (const std::string& p : e.Problems()) PrintError(command, p);
    PrintError(command, nothing_done);
    return std::nullopt;
  }
  loaded.Inputs.push_back(loaded.Description.Name);
  for (const DescriptionRow& r : loaded.Description.Rows) {
    // A file named by two rows counts twice, once for each row.
    loaded.Total += r.SourceSize;
    loaded.Inputs.push_back(r.Source);
  }
  // Needs the complete Inputs, so it follows the loop, and it still runs before any packing
  // starts.
  if (!options.Depfile.empty()) RefuseOutputOverInputs(options.Depfile, loaded.Inputs);
  return loaded;
}

PackedPayload PackWithProgress(const LoadedPayload& payload, const PayloadCommandOptions& options) {
  return Packing(payload, options,
                 [&](const PayloadBuildOptions& build) { return PackPayload(payload.Description, build); });
}

PayloadBuildResult BuildWithProgress(const LoadedPayload& payload, const std::string& outdir,
                                     const PayloadCommandOptions& options) {
  return Packing(payload, options,
                 [&](const PayloadBuildOptions& build) { return BuildPayload(payload.Description, outdir, build); });
}

void WriteDepfile(const PayloadCommandOptions& options, const LoadedPayload& payload, const std::string& target,
                  const std::vector<std::string>& more_inputs) {
  if (options.Depfile.empty()) return;
  const std::string text = PayloadDepfile(payload.Description, target, more_inputs);
  WriteWholeFile(options.Depfile, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
