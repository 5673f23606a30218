/*
 * Decides whether payload bytes are the ones the build recorded, without touching the disk.
 * RecordedDigests turns the table's bytes into digests or raises EDigestError with the reason from
 * TableFault. CheckStoredFile measures a resource, lets DigestMismatch compare it with its entry,
 * and raises the same class when a reason comes back.
 */
#include "launcher/payload_check.h"

#include "base/launcher_contract.h"
#include "launcher/launcher_exceptions.h"

namespace {

// The number in the text is what the table held, set beside the expected one only for the length
// and the entry count.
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

// Digests are handed out only when the read reports no fault, so a caller never gets a partly read
// table.
PayloadDigests RecordedDigests(std::span<const std::uint8_t> table) {
  const DigestTableRead read = ReadDigestTable(table);
  if (read.Fault != DigestTableFault::kNone)
    throw EDigestError("Ressource " + std::string(kDigestResourceName) +
                       " ist ung\xFC"
                       "ltig (" +
                       TableFault(read) + ")");
  return read.Digests;
}

std::string DigestMismatch(const DigestEntry& actual, const DigestEntry& recorded) {
  if (actual.Size != recorded.Size)
    return std::to_string(actual.Size) + " statt " + std::to_string(recorded.Size) + " Bytes";
  // Reached only with equal sizes, so this text always means changed content, never a different
  // length.
  if (actual.Digest != recorded.Digest)
    return "Pr\xFC"
           "fsumme stimmt nicht";
  return {};
}

void CheckStoredFile(std::span<const std::uint8_t> bytes, const DigestEntry& recorded,
                     std::string_view resource_name, const std::string& path) {
  // The size first: a damaged resource of another length costs no hashing.
  DigestEntry actual{bytes.size(), {}};
  // Hashing is skipped when the sizes differ; the zeroed digest is then never compared, since
  // DigestMismatch returns at the size.
  if (actual.Size == recorded.Size) actual.Digest = ComputeDigest(bytes);
  const std::string mismatch = DigestMismatch(actual, recorded);
  if (mismatch.empty()) return;
  throw EDigestError("Ressource " + std::string(resource_name) + " f\xFCr " + path +
                     " ist besch\xE4"
                     "digt (" +
                     mismatch + ")");
}
