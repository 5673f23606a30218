// The payload build: from a checked payload description to the 24 stored
// files, their digest table and a resource script that places them into a
// launcher linked with it (hzl make-launcher packs the same in memory).
//
//   OUTDIR/files/TARGET   each row as the launcher carries it: container rows
//                         packed, plain rows copied
//   OUTDIR/digests.bin    the digest table (base/payload_digests.h): every
//                         stored file, and the "Setup.exe" that row 23
//                         decodes to
//   OUTDIR/payload.rc     "TESTn FILE" rows, language neutral, in table order,
//                         and the digest table as "DIGESTS" of type RCDATA
//
// The output depends on nothing but the description and the files it names:
// no time stamps, a fixed order, and the same bytes however many threads pack.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/payload_digests.h"
#include "tools/payload_builder/payload_description.h"

struct BuiltRow {
  std::size_t Row = 0;
  std::string Source;
  std::string Output;  // absolute path of the stored file
  std::uint64_t SourceSize = 0;
  std::uint64_t StoredSize = 0;
  bool Container = false;
  DigestEntry Stored;  // of the stored file
};

struct PayloadBuildResult {
  std::vector<BuiltRow> Rows;  // in table order
  PayloadDigests Digests;      // as recorded in the digest table
  std::string DigestTable;     // absolute path of the digest table
  std::string Script;          // absolute path of the resource script
};

struct PayloadBuildOptions {
  // The most threads that pack at once, the calling thread among them; 0:
  // one per core.
  unsigned Threads = 0;
  // Called from the packing threads, one call at a time, each time a piece
  // of a row is done, with the bytes of input done so far and the total;
  // last with the total done.
  std::function<void(std::uint64_t done, std::uint64_t total)> Progress;
};

// The payload packed in memory, for a launcher made without a compiler (hzl
// make-launcher): the same rows, digests and table as BuildPayload's.
struct PackedPayload {
  std::vector<BuiltRow> Rows;                      // in table order; Output is empty
  std::vector<std::vector<std::uint8_t>> Stored;   // each row's stored bytes, in table order
  PayloadDigests Digests;
  std::array<std::uint8_t, kDigestTableSize> DigestTable{};
};

// Packs the payload as BuildPayload does, on `options.Threads` threads,
// and keeps it in memory. Throws std::runtime_error naming the row and the
// file on failure.
PackedPayload PackPayload(const PayloadDescription& description, const PayloadBuildOptions& options = {});

// The names of the resource script and the digest table inside OUTDIR.
inline constexpr const char kPayloadScriptName[] = "payload.rc";
inline constexpr const char kDigestTableName[] = "digests.bin";

// Builds the payload into `outdir` (created if missing). The old resource
// script is removed first and the new one written last, so a failed build
// never leaves a script that names a mix of old and new files. Row 23 is
// decoded again, and must give back its file exactly, for the digest of the
// "Setup.exe" that the launcher will start. Throws std::runtime_error naming
// the row and the file on failure.
PayloadBuildResult BuildPayload(const PayloadDescription& description, const std::string& outdir,
                                   const PayloadBuildOptions& options = {});

// The resource script's text for the built rows (in table order) and the
// digest table at `digest_table`.
std::string PayloadScript(const std::vector<BuiltRow>& rows, const std::string& digest_table);

// A make-style dependency file: the script (or launcher) depends on the
// description, on every row's file and on `more_inputs`.
std::string PayloadDepfile(const PayloadDescription& description, const std::string& script_path,
                           const std::vector<std::string>& more_inputs = {});
