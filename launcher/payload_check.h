// The payload checked against what the build recorded: the digest table read
// from its resource, and each stored file's bytes before they are written.
// Portable and without Windows calls: the launcher hands in the resource
// bytes, which stay where the loader mapped them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/payload_digests.h"

// The digest table from the bytes of the resource "DIGESTS". Raises
// EDigestError "Ressource DIGESTS ist ungültig (<reason>)" for a table that
// can't be read.
PayloadDigests RecordedDigests(std::span<const std::uint8_t> table);

// Raises EDigestError "Ressource <name> für <path> ist beschädigt (<reason>)"
// unless `bytes` have the size and the digest recorded for them; `path` is
// where they would have been written.
void CheckStoredFile(std::span<const std::uint8_t> bytes, const DigestEntry& recorded,
                     std::string_view resource_name, const std::string& path);

// The reason in those messages, and in the ones about "Setup.exe", when
// `actual` differs from `recorded` (empty when they agree): the sizes where
// they differ, else the digest.
std::string DigestMismatch(const DigestEntry& actual, const DigestEntry& recorded);
