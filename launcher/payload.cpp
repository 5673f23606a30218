/*
 * Turns the resources of the executable into files in the working folder, letting through only
 * bytes that match the recorded digests. The digest table is read first, since every later check
 * compares against it. ExtractPayload then pairs each manifest row with its digest entry, and
 * ExtractPayloadFile finds, checks, creates and writes one file. Failures leave as exceptions with
 * German texts, whose umlauts are single bytes written as hex escapes.
 */
#include "launcher/payload.h"

#include <algorithm>

#include "base/launcher_contract.h"
#include "base/payload_manifest.h"
#include "launcher/launcher_exceptions.h"

namespace {

// `Found` changes its meaning with the fault: a byte count, a version, an algorithm number or an
// entry count. The empty text for kNone is never shown, as RecordedDigests asks only after a
// fault.
std::string TableFault(const DigestTableRead& read) {
  const std::string found = std::to_string(read.Found);
  switch (read.Fault) {
    case DigestTableFault::kLength:
      return std::to_string(kDigestTableSize) + " Bytes erwartet, " + found + " gefunden";
    case DigestTableFault::kSignature:
      return "Kennung fehlt";
    case DigestTableFault::kVersion:
      return "Version " + found + " unbekannt";
    case DigestTableFault::kAlgorithm:
      return "Verfahren " + found + " unbekannt";
    case DigestTableFault::kCount:
      return std::to_string(kDigestEntryCount) + " Eintr\xE4ge erwartet, " + found + " gefunden";
    case DigestTableFault::kNone:
      break;
  }
  return {};
}

}  // namespace

PayloadDigests RecordedDigests(std::span<const std::uint8_t> table) {
  const DigestTableRead read = ReadDigestTable(table);
  if (read.Fault != DigestTableFault::kNone)
    throw EDigestError("Ressource " + std::string(kDigestResourceName) +
                       " ist ung\xFC"
                       "ltig (" +
                       TableFault(read) + ")");
  return read.Digests;
}

// A missing table and an unreadable one raise different classes: EResNotFound here, EDigestError
// from RecordedDigests.
PayloadDigests LoadRecordedDigests(PayloadResources& resources) {
  const std::optional<std::span<const std::uint8_t>> table = resources.DigestTable();
  if (!table)
    throw EResNotFound("Ressource " + std::string(kDigestResourceName) + " nicht gefunden");
  return RecordedDigests(*table);
}

// With 900 bytes found and 1000 recorded the text is "900 statt 1000 Bytes". Callers take an empty
// text as agreement, so every difference must give a non-empty one.
std::string DigestMismatch(const DigestEntry& actual, const DigestEntry& recorded) {
  if (actual.Size != recorded.Size)
    return std::to_string(actual.Size) + " statt " + std::to_string(recorded.Size) + " Bytes";
  // The literal is split because a hex escape takes in every hex digit that follows, and the "f"
  // of "fsumme" is one.
  if (actual.Digest != recorded.Digest)
    return "Pr\xFC"
           "fsumme stimmt nicht";
  return {};
}

void CheckStoredFile(std::span<const std::uint8_t> bytes, const DigestEntry& recorded,
                     std::string_view resource_name, const std::string& path) {
  // The size first: a damaged resource of another length costs no hashing.
  DigestEntry actual{bytes.size(), {}};
  // On a size mismatch the digest stays zeroed, which does no harm: DigestMismatch returns at the
  // size and never looks at it.
  if (actual.Size == recorded.Size) actual.Digest = ComputeDigest(bytes);
  const std::string mismatch = DigestMismatch(actual, recorded);
  if (mismatch.empty()) return;
  throw EDigestError("Ressource " + std::string(resource_name) + " f\xFCr " + path +
                     " ist besch\xE4"
                     "digt (" +
                     mismatch + ")");
}

std::string CreateFailure(const std::string& path, std::uint32_t error) {
  return "Kann Datei " + path + " nicht erstellen " + SystemErrorText(error);
}

std::string WriteFailure(const std::string& path, std::uint32_t error) {
  return "Stream-Write-Fehler " + path + " " + SystemErrorText(error);
}

void ExtractPayloadFile(const HeldFolder& folder, std::string_view type, std::string_view name,
                        std::string_view target, const DigestEntry& recorded,
                        PayloadResources& resources, Progress& progress) {
  const std::optional<std::span<const std::uint8_t>> bytes = resources.Find(type, name);
  if (!bytes) throw EResNotFound("Ressource " + std::string(name) + " nicht gefunden");
  const std::string path = folder.FilePath(target);
  // Only what the build put in is written; a damaged resource leaves the
  // disk as it was.
  CheckStoredFile(*bytes, recorded, name, path);

  // Creation has to come after the check, because CreateFileIn removes an older file of that name.
  HeldFile created = CreateFileIn(folder, target);
  if (created.Error != 0) throw EFCreateError(CreateFailure(path, created.Error) + created.HeldBy);
  std::size_t at = 0;
  // The body runs once even for an empty row: nothing is written, but the progress still gets its
  // call, with 0 bytes. A row of 2.5 MiB goes out as blocks of 1, 1 and 0.5 MiB.
  do {
    const std::span<const std::uint8_t> block =
        bytes->subspan(at, std::min(kPayloadWriteBlock, bytes->size() - at));
    if (!block.empty()) {
      // The partly written file is discarded before the throw, so a failed write leaves no
      // truncated file under the target name.
      if (const std::uint32_t error = folder.Entries().WriteFile(created.File, block)) {
        DiscardFile(folder, created.File);
        throw EWriteError(WriteFailure(path, error));
      }
    }
    progress.Advance(block.size());
    at += block.size();
  } while (at < bytes->size());
}

void ExtractPayload(const HeldFolder& folder, const PayloadDigests& digests,
                    PayloadResources& resources, Progress& progress) {
  // One index serves both tables, so the digest entries must stand in the manifest's order. Rows
  // written before a failing one stay on disk.
  for (std::size_t row = 0; row < PayloadManifest.size(); ++row) {
    ExtractPayloadFile(folder, kPayloadResourceType, PayloadManifest[row].ResourceName,
                       PayloadManifest[row].TargetName, digests.Row(row), resources, progress);
  }
}

// This sum is the total for Progress::Start, which has to be called before the first row:
// TaskbarProgress sets its count back to 0 there.
std::uint64_t PayloadBytes(const PayloadDigests& digests) {
  std::uint64_t total = 0;
  for (const DigestEntry& entry : digests.Entries) total += entry.Size;
  return total;
}
