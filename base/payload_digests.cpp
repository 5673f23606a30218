/*
 * Hashes byte strings with XXH3's 128-bit variant, whole or in pieces, and converts the digest
 * table between its bytes and PayloadDigests. Both ways of hashing end in Canonical, so their
 * digests compare equal byte for byte. The reader checks the length, then the header fields in
 * order, and copies entries only when all of them pass; the writer fills the same offsets, so its
 * tables read back without a fault.
 */
#include "base/payload_digests.h"

#include <cstring>
#include <new>

#include "base/little_endian.h"

// Header-only: the hash is compiled into this unit, so that the launcher
// needs no xxHash library, and nothing else sees xxHash's names.
#define XXH_INLINE_ALL
#include "xxhash.h"

static_assert(sizeof(XXH3_state_t) <= sizeof(DigestStream) && alignof(XXH3_state_t) <= 64,
              "DigestStream's room does not hold XXH3's state");

namespace {

Digest128 Canonical(XXH128_hash_t hash) noexcept {
  // The hash is two 64-bit numbers in host order; the canonical form is big-endian, high half
  // first, so it is the same on every host.
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  Digest128 digest;
  static_assert(sizeof canonical.digest == sizeof digest.Bytes);
  std::memcpy(digest.Bytes.data(), canonical.digest, sizeof canonical.digest);
  return digest;
}

XXH3_state_t* State(unsigned char* room) noexcept {
  // The state was made by placement new inside a byte array, so std::launder is needed to reach
  // the object from its bytes.
  return std::launder(reinterpret_cast<XXH3_state_t*>(room));
}
const XXH3_state_t* State(const unsigned char* room) noexcept {
  return std::launder(reinterpret_cast<const XXH3_state_t*>(room));
}

}  // namespace

std::string DigestHex(const Digest128& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.Bytes.size());
  for (const std::uint8_t b : digest.Bytes) {
    // High nibble first: 0xA7 gives "a7".
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0xF]);
  }
  return text;
}

Digest128 ComputeDigest(std::span<const std::uint8_t> bytes) noexcept {
  return Canonical(XXH3_128bits(bytes.data(), bytes.size()));
}

DigestStream::DigestStream() noexcept {
  new (state_) XXH3_state_t;
  // Placement new leaves the state unset; without this reset the first Add would work on
  // indeterminate values.
  XXH3_128bits_reset(State(state_));
}

void DigestStream::Add(std::span<const std::uint8_t> bytes) noexcept {
  XXH3_128bits_update(State(state_), bytes.data(), bytes.size());
}

Digest128 DigestStream::Finish() const noexcept {
  return Canonical(XXH3_128bits_digest(State(state_)));
}

DigestEntry EntryOf(std::span<const std::uint8_t> bytes) noexcept {
  return {bytes.size(), ComputeDigest(bytes)};
}

DigestTableRead ReadDigestTable(std::span<const std::uint8_t> bytes) noexcept {
  DigestTableRead read;
  const auto refuse = [&](DigestTableFault fault, std::uint32_t found) {
    read.Fault = fault;
    read.Found = found;
    return read;
  };
  // Checked first, because the field reads below have no bounds checks of their own. A length too
  // big for the 32-bit Found is reported as UINT32_MAX.
  if (bytes.size() != kDigestTableSize)
    return refuse(DigestTableFault::kLength, bytes.size() > UINT32_MAX
                                                 ? UINT32_MAX
                                                 : static_cast<std::uint32_t>(bytes.size()));
  const std::uint8_t* p = bytes.data();
  if (ReadLe32(p) != kDigestTableMagic) return refuse(DigestTableFault::kSignature, ReadLe32(p));
  if (ReadLe32(p + 4) != kDigestTableVersion) return refuse(DigestTableFault::kVersion, ReadLe32(p + 4));
  if (ReadLe32(p + 8) != kDigestAlgorithmXxh3_128)
    return refuse(DigestTableFault::kAlgorithm, ReadLe32(p + 8));
  if (ReadLe32(p + 12) != kDigestEntryCount) return refuse(DigestTableFault::kCount, ReadLe32(p + 12));
  p += kDigestTableHeaderSize;
  for (DigestEntry& entry : read.Digests.Entries) {
    entry.Size = ReadLe64(p);
    std::memcpy(entry.Digest.Bytes.data(), p + 8, entry.Digest.Bytes.size());
    p += kDigestEntrySize;
  }
  return read;
}

std::array<std::uint8_t, kDigestTableSize> WriteDigestTable(
    const PayloadDigests& digests) noexcept {
  std::array<std::uint8_t, kDigestTableSize> table{};
  std::uint8_t* p = table.data();
  WriteLe32(p, kDigestTableMagic);
  WriteLe32(p + 4, kDigestTableVersion);
  WriteLe32(p + 8, kDigestAlgorithmXxh3_128);
  WriteLe32(p + 12, kDigestEntryCount);
  p += kDigestTableHeaderSize;
  // Entry n, 0-based, starts at 16 + 24 * n: the installer's, n = 24, starts at 592 and ends at
  // 616, the table's size.
  for (const DigestEntry& entry : digests.Entries) {
    WriteLe64(p, entry.Size);
    std::memcpy(p + 8, entry.Digest.Bytes.data(), entry.Digest.Bytes.size());
    p += kDigestEntrySize;
  }
  return table;
}
