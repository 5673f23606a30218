// What hzl make-launcher and hzl sbom share of a launcher's bill of
// materials (tools/bom/cyclonedx.h): the stub that launchers are made from,
// with what its build recorded beside it, the launcher's own facts, each
// row's digests, the time, and where the bill goes beside a launcher.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/bom/cyclonedx.h"

// The record that the stub's build writes beside it, "<stub>.components".
inline constexpr char kStubRecordSuffix[] = ".components";

// A stub as hzl fills it: the one it carries, or a file (--stub) with the
// record beside it when there is one.
struct StubInput {
  std::string Name;  // how messages name it
  std::vector<std::uint8_t> Bytes;
  std::string RecordText;  // empty: none recorded
  std::string RecordPath;  // the record's file, for a stub given as a file that has one
};
StubInput LoadStub(const std::string& path);  // "": the stub that hzl carries

// The bill's facts of a stub that a launcher is known to be made from.
BomStub DescribeStub(const StubInput& stub);

// "X.exe" (any case) -> "X.cdx.json"; any other name gets ".cdx.json" added.
std::string BomPathBeside(const std::string& launcher);

// The bill's time: SOURCE_DATE_EPOCH when it is set. Throws
// std::runtime_error when it is not a whole number of seconds from 1970 to
// the year 9999.
std::optional<std::int64_t> BomTime();

// The launcher's own facts (its file name, size, SHA-256, signer) and hzl's
// version, for a launcher whose bytes are `image`.
LauncherBom DescribeLauncherFile(const std::string& path, std::span<const std::uint8_t> image);

// Row `row` (from 0) of the bill: the bytes the launcher carries and those of
// the file it was made from (for a packed row, what it unpacks to).
BomRow DescribeRow(std::size_t row, std::span<const std::uint8_t> stored, std::span<const std::uint8_t> source,
                   std::optional<std::string> source_name);

// The file name of a path: what a bill names a source file by, the same
// wherever the files lie.
std::string FileNameOf(const std::string& path);

// Writes the bill's text to `path` by the rules of every output.
void WriteBom(const std::string& path, const std::string& text);
