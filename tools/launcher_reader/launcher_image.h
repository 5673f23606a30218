// A built launcher read back from its file: the payload rows and the fixed
// resources that hzl list, verify and extract look at.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The resource types, the failure report's two texts and their string table
// entries are the launcher's own, from the header that both sides share.
#include "base/launcher_contract.h"
#include "base/payload_digests.h"
#include "base/payload_manifest.h"
#include "tools/launcher_reader/pe_resources.h"

struct LauncherImage {
  std::string Path;
  std::vector<std::uint8_t> Bytes;
  std::vector<ResourceEntry> Resources;
  // Per row of the payload table, its "FILE" resource, or nullptr.
  std::array<const ResourceEntry*, kPayloadRowCount> Rows{};
};

// The digest table that the launcher checks its payload against, read as the
// launcher reads it, or the problem that keeps it from being read (the
// launcher would write nothing).
struct RecordedDigestsRead {
  std::optional<PayloadDigests> Digests;
  std::string Problem;  // "digest table: ..." when there are no Digests
};
RecordedDigestsRead ReadRecordedDigests(const LauncherImage& image);

// Why `actual` is not `recorded` ("N bytes, recorded M" or "digest X,
// recorded Y"); empty when they agree.
std::string EntryMismatch(const DigestEntry& actual, const DigestEntry& recorded);

// Reads the file and its resources. Throws std::runtime_error
// ("FILE: cause") for an unreadable file or one that is no Windows executable.
LauncherImage ReadLauncher(const std::string& path);

// The declared size of a container, or nothing when the bytes do not start
// with a whole container header.
std::optional<std::int32_t> DeclaredSize(std::span<const std::uint8_t> data);

// Reads string `id` from the string table blocks of `resources` in the given
// language; nothing if the block or the string is missing. The text comes back
// as UTF-8.
std::optional<std::string> ReadTableString(const std::vector<ResourceEntry>& resources, std::uint16_t id,
                                           std::uint16_t language);

// Everything about the launcher that is not as it must be: the manifest, the
// string table, the digest table and the 24 payload resources, each checked
// against its recorded digest. With `decode`, every container row is decoded
// in memory, on every core, and the "Setup.exe" that row 23 gives is checked
// against its recorded digest; `on_decode` is told as each one is done, one
// call at a time. The problems come in row order.
std::vector<std::string> CheckLauncher(const LauncherImage& image, bool decode,
                                       const std::function<void(std::size_t row)>& on_decode = {});
