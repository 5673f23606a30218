/*
 * Gathers the facts for a bill of materials. A stub's bytes and record text are loaded first and
 * then hashed and parsed, while the launcher and its rows are described from bytes that the caller
 * already holds. No state is kept between calls, and failures travel to the caller as exceptions.
 */
#include "tools/hzl/bom_command.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "base/payload_digests.h"
#include "tools/bom/sha256.h"
#include "tools/file_io/file_io.h"
#include "tools/hzl/embedded_stub.h"
#include "tools/launcher_reader/authenticode.h"

namespace {

std::string ToText(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

StubInput LoadStub(const std::string& path) {
  StubInput stub;
  if (path.empty()) {
    stub.Name = "the stub built into hzl";
    const std::span<const std::uint8_t> carried = EmbeddedStub();
    stub.Bytes.assign(carried.begin(), carried.end());
    stub.RecordText = ToText(EmbeddedStubRecord());
    return stub;
  }
  stub.Name = path;
  stub.Bytes = ReadWholeFile(path);
  const std::string record = path + kStubRecordSuffix;
  // The record is optional: without a regular file of that name both record fields stay empty and
  // loading still succeeds.
  if (KindOf(record) == FileKind::kRegular) {
    stub.RecordText = ToText(ReadWholeFile(record));
    stub.RecordPath = record;
  }
  return stub;
}

BomStub DescribeStub(const StubInput& stub) {
  BomStub described;
  described.Known = true;
  described.Size = stub.Bytes.size();
  described.Sha256 = Sha256Hex(Sha256Of(stub.Bytes));
  described.Xxh128 = DigestHex(ComputeDigest(stub.Bytes));
  const StubRecord record =
      ParseStubRecord(stub.RecordText, stub.RecordPath.empty() ? "the stub record built into hzl" : stub.RecordPath);
  described.Version = record.Version;
  described.PartsRecorded = !record.Parts.empty();
  described.Parts = record.Parts;
  // The stub that hzl carries comes from hzl's own build.
  if (described.Version.empty() && stub.RecordPath.empty() && !stub.Bytes.empty()) described.Version = VELMORA_VERSION;
  return described;
}

std::string BomPathBeside(const std::string& launcher) {
  std::string base = launcher;
  // A path of just ".exe" has no stem to keep, so it becomes ".exe.cdx.json", while "Setup.EXE"
  // becomes "Setup.cdx.json".
  if (base.size() > 4) {
    std::string extension = base.substr(base.size() - 4);
    for (char& c : extension)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension == ".exe") base.resize(base.size() - 4);
  }
  return base + ".cdx.json";
}

std::optional<std::int64_t> BomTime() {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (text == nullptr || *text == '\0') return std::nullopt;
  const auto refused = [&] {
    return std::runtime_error(std::string("SOURCE_DATE_EPOCH=") + text +
                              ": not a number of seconds since 1970 (up to the year 9999)");
  };
  // Checked before the conversion because strtoll would accept leading blanks and a sign and stop
  // quietly at trailing text: "-5", " 12" and "12x" are all refused here.
  for (const char* p = text; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') throw refused();
  // strtoll reports overflow through errno but never clears it, so an older error would otherwise
  // refuse a good value.
  errno = 0;
  const long long seconds = std::strtoll(text, nullptr, 10);
  if (errno != 0) throw refused();
  try {
    // Called only for its range check; the result is dropped.
    UtcTime(seconds);
  } catch (const std::out_of_range&) {
    throw refused();
  }
  return seconds;
}

LauncherBom DescribeLauncherFile(const std::string& path, std::span<const std::uint8_t> image) {
  LauncherBom bom;
  bom.Name = FileNameOf(path);
  bom.Size = image.size();
  bom.Sha256 = Sha256Hex(Sha256Of(image));
  const SignatureReport signature = ExamineSignature(image);
  if (signature.Info) bom.Signature = DescribeSignature(*signature.Info);
  bom.ToolVersion = VELMORA_VERSION;
  bom.Time = BomTime();
  return bom;
}

// Passing the same span as `stored` and `source` saves the second hash. Equal bytes in two
// separate buffers are hashed twice and give the same digest.
BomRow DescribeRow(std::size_t row, std::span<const std::uint8_t> stored, std::span<const std::uint8_t> source,
                   std::optional<std::string> source_name) {
  BomRow described;
  described.Row = row;
  described.StoredSize = stored.size();
  described.StoredSha256 = Sha256Hex(Sha256Of(stored));
  described.SourceName = std::move(source_name);
  described.SourceSize = source.size();
  // A plain row carries its file as it is.
  described.SourceSha256 = source.data() == stored.data() && source.size() == stored.size()
                               ? described.StoredSha256
                               : Sha256Hex(Sha256Of(source));
  return described;
}

// Needs FolderOfPath to return the leading part of the path with its separator: dropping the four
// characters of "out/" from "out/a.exe" leaves "a.exe".
std::string FileNameOf(const std::string& path) { return path.substr(FolderOfPath(path).size()); }

void WriteBom(const std::string& path, const std::string& text) {
  WriteWholeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
