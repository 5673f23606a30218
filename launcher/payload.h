// The payload: the digest table that the build recorded, and the 24 stored
// files, each checked against its recorded size and digest before it is
// written as a new file into the working folder.
//
// The stored files are resources of the own executable; the launcher hands
// their bytes on where the loader mapped them, nothing is copied. Portable:
// the resources are found through PayloadResources and the files written
// through the held working folder's entry calls, so that host tests can
// record both;
// payload_win32.cpp gives the real resources.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/payload_digests.h"
#include "launcher/progress.h"
#include "launcher/folder_entry.h"

class PayloadResources {
 public:
  // The bytes of the resource `name` of the named type `type` (FindResourceA,
  // which ignores letter case in both); nothing when it is missing or can't be
  // loaded.
  virtual std::optional<std::span<const std::uint8_t>> Find(std::string_view type,
                                                            std::string_view name) = 0;
  // The digest table: the resource "DIGESTS" of type RT_RCDATA.
  virtual std::optional<std::span<const std::uint8_t>> DigestTable() = 0;

 protected:
  ~PayloadResources() = default;
};

// The own executable's resources (payload_win32.cpp).
class WindowsPayloadResources final : public PayloadResources {
 public:
  std::optional<std::span<const std::uint8_t>> Find(std::string_view type,
                                                    std::string_view name) override;
  std::optional<std::span<const std::uint8_t>> DigestTable() override;
};

// The digest table from the bytes of the resource "DIGESTS". Raises
// EDigestError "Ressource DIGESTS ist ungültig (<reason>)" for a table that
// can't be read.
PayloadDigests RecordedDigests(std::span<const std::uint8_t> table);

// The same from the resource; raises EResNotFound "Ressource DIGESTS nicht
// gefunden" where there is none. A launcher without it writes nothing.
PayloadDigests LoadRecordedDigests(PayloadResources& resources);

// Raises EDigestError "Ressource <name> für <path> ist beschädigt (<reason>)"
// unless `bytes` have the size and the digest recorded for them; `path` is
// where they would have been written.
void CheckStoredFile(std::span<const std::uint8_t> bytes, const DigestEntry& recorded,
                     std::string_view resource_name, const std::string& path);

// The reason in those messages, and in the ones about "Setup.exe", when
// `actual` differs from `recorded` (empty when they agree): the sizes where
// they differ, else the digest.
std::string DigestMismatch(const DigestEntry& actual, const DigestEntry& recorded);

// Rows are written in blocks of this many bytes, each told to the progress,
// which lets the window's messages in: a row of tens of megabytes on a slow
// disk would otherwise leave them waiting for seconds.
inline constexpr std::size_t kPayloadWriteBlock = 1 << 20;

// Looks up the resource `name` of type `type`, checks its bytes against
// `recorded`, and writes them as the new file `target` of the working folder
// (CreateFileIn: what stood there goes first), in blocks of
// kPayloadWriteBlock bytes, each told to `progress` once it is written (an
// empty row as one empty block). Every failure raises:
//   EResNotFound   "Ressource <name> nicht gefunden": missing or not loadable
//   EDigestError   "Ressource <name> für <path> ist beschädigt (<reason>)":
//                  not what the build recorded; nothing changed on disk
//   EFCreateError  "Kann Datei <path> nicht erstellen (Systemfehler N)"
//   EWriteError    "Stream-Write-Fehler <path> (Systemfehler N)": the file
//                  is removed, no part of it is left
void ExtractPayloadFile(const HeldFolder& folder, std::string_view type, std::string_view name,
                        std::string_view target, const DigestEntry& recorded,
                        PayloadResources& resources, Progress& progress);

// Every row of the payload table, in its order; the first that fails ends
// the run.
void ExtractPayload(const HeldFolder& folder, const PayloadDigests& digests,
                    PayloadResources& resources, Progress& progress);

// The bytes that a run writes, as the digest table records them: the 24
// stored files and the decoded "Setup.exe".
std::uint64_t PayloadBytes(const PayloadDigests& digests);

// The messages of a file in the working folder that can't be created or
// written, with the system error: EFCreateError's and EWriteError's.
std::string CreateFailure(const std::string& path, std::uint32_t error);
std::string WriteFailure(const std::string& path, std::uint32_t error);
