// The front end that hzl build-payload and make-launcher share: the options
// both take besides their arguments (-j, --depfile, -q), the description
// loaded and checked whole with every problem reported, the packing with a
// progress bar on a terminal, and the dependency file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/hzl/cli.h"
#include "tools/payload_builder/payload_build.h"

struct PayloadCommandOptions {
  std::string Description;
  unsigned Jobs = 0;  // 0: one per core
  std::string Depfile;
  bool Quiet = false;
};

// Declares DESCRIPTION first, for the caller's arguments to follow, then -j,
// --depfile (a dependency file for `depfile_target`) and -q.
void AddDescriptionArgument(CLI::App* command, PayloadCommandOptions& options);
void AddPayloadOptions(CLI::App* command, PayloadCommandOptions& options, const std::string& depfile_target);

struct LoadedPayload {
  PayloadDescription Description;
  std::uint64_t Total = 0;          // the bytes of every row's file
  std::vector<std::string> Inputs;  // the description and every row's file
};

// The description, checked whole; when it has problems, each is printed
// ("hzl: COMMAND: ...") and then `nothing_done`, and nothing is returned.
std::optional<LoadedPayload> LoadPayload(std::string_view command, const PayloadCommandOptions& options,
                                         std::string_view nothing_done);

// Packs the payload in memory on the options' threads, with a progress bar
// on a terminal for large work unless --quiet.
PackedPayload PackWithProgress(const LoadedPayload& payload, const PayloadCommandOptions& options);
// The same, writing the stored files into `outdir` (hzl build-payload).
PayloadBuildResult BuildWithProgress(const LoadedPayload& payload, const std::string& outdir,
                                     const PayloadCommandOptions& options);

// Writes the dependency file, when --depfile was given: `target` depends on
// the description, every row's file and `more_inputs`.
void WriteDepfile(const PayloadCommandOptions& options, const LoadedPayload& payload, const std::string& target,
                  const std::vector<std::string>& more_inputs = {});
