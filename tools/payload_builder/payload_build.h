// The payload build: from a checked payload description to the 24 stored
// files and the resource script that places them into the launcher.
//
//   OUTDIR/files/TARGET   each row as the launcher carries it: container rows
//                         packed, plain rows copied
//   OUTDIR/payload.rc     "TESTn FILE" rows, language neutral, in table order
//
// The output depends on nothing but the description and the files it names:
// no time stamps, a fixed order, and the same bytes however many threads pack.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/payload_builder/payload_description.h"

struct BuiltRow {
  std::size_t Row = 0;
  std::string Source;
  std::string Output;  // absolute path of the stored file
  std::uint64_t SourceSize = 0;
  std::uint64_t StoredSize = 0;
  bool Container = false;
};

struct PayloadBuildResult {
  std::vector<BuiltRow> Rows;  // in table order
  std::string Script;          // absolute path of the resource script
};

struct PayloadBuildOptions {
  unsigned Threads = 0;  // 0: one per core
  // Called on the calling thread, about ten times a second, with the bytes
  // of input done so far and the total.
  std::function<void(std::uint64_t done, std::uint64_t total)> Progress;
};

// The name of the resource script inside OUTDIR.
inline constexpr const char kPayloadScriptName[] = "payload.rc";

// Builds the payload into `outdir` (created if missing). The old resource
// script is removed first and the new one written last, so a failed build
// never leaves a script that names a mix of old and new files. Throws
// std::runtime_error naming the row and the file on failure.
PayloadBuildResult BuildPayload(const PayloadDescription& description, const std::string& outdir,
                                   const PayloadBuildOptions& options = {});

// The resource script's text for the built rows (in table order).
std::string PayloadScript(const std::vector<BuiltRow>& rows);

// A make-style dependency file: the script depends on the description and on
// every row's file.
std::string PayloadDepfile(const PayloadDescription& description, const std::string& script_path);
