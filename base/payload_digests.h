// The digest table: what the build records of the payload, so that the
// launcher writes only the bytes that the build put in and starts only the
// "Setup.exe" that the build made. The launcher reads it from its resource
// "DIGESTS" (launcher_contract.h); hzl build-payload writes it, hzl verify,
// list and extract read it.
//
// Layout, every number little-endian and read field by field:
//
//   offset  size  field
//        0     4  signature "!DIG"
//        4     4  version, 1
//        8     4  algorithm, 1 = XXH3 with 128 bits
//       12     4  count of entries, 25
//       16    24  per entry: the size in bytes (8), then the digest (16)
//
// Entries 1 to 24 are the stored files of the payload rows in table order,
// as the launcher carries them; entry 25 is the "Setup.exe" that row 23
// decodes to. A digest is XXH3's 128-bit hash in its canonical byte order,
// the 32 hex digits that xxh128sum prints.
//
// Portable; the hash comes from xxHash's header (Debian's libxxhash-dev),
// compiled into this unit alone.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/payload_manifest.h"

struct Digest128 {
  std::array<std::uint8_t, 16> Bytes{};
  friend bool operator==(const Digest128&, const Digest128&) = default;
};

// The 32 lower-case hex digits of a digest.
std::string DigestHex(const Digest128& digest);

// The digest of a whole byte string.
Digest128 ComputeDigest(std::span<const std::uint8_t> bytes) noexcept;

// The digest of bytes that arrive in pieces (a file read block by block):
// the same result as ComputeDigest over all of them.
class DigestStream {
 public:
  DigestStream() noexcept;
  void Add(std::span<const std::uint8_t> bytes) noexcept;
  Digest128 Finish() const noexcept;

 private:
  // Room for XXH3's state, which wants 64-byte alignment;
  // payload_digests.cpp checks that it fits.
  alignas(64) unsigned char state_[640];
};

struct DigestEntry {
  std::uint64_t Size = 0;
  Digest128 Digest;
  friend bool operator==(const DigestEntry&, const DigestEntry&) = default;
};

// The entry of a byte string.
DigestEntry EntryOf(std::span<const std::uint8_t> bytes) noexcept;

inline constexpr std::size_t kDigestEntryCount = kPayloadRowCount + 1;
// 0-based: entry 25, the decoded "Setup.exe".
inline constexpr std::size_t kInstallerDigestEntry = kPayloadRowCount;

struct PayloadDigests {
  std::array<DigestEntry, kDigestEntryCount> Entries{};
  const DigestEntry& Row(std::size_t row) const { return Entries[row]; }  // 0-based row
  const DigestEntry& Installer() const { return Entries[kInstallerDigestEntry]; }
};

inline constexpr std::uint32_t kDigestTableMagic = 0x47494421;  // "!DIG" read little-endian
inline constexpr std::uint32_t kDigestTableVersion = 1;
inline constexpr std::uint32_t kDigestAlgorithmXxh3_128 = 1;
inline constexpr std::size_t kDigestTableHeaderSize = 16;
inline constexpr std::size_t kDigestEntrySize = 8 + 16;
inline constexpr std::size_t kDigestTableSize =
    kDigestTableHeaderSize + kDigestEntryCount * kDigestEntrySize;
static_assert(kDigestEntrySize == sizeof(std::uint64_t) + sizeof(Digest128{}.Bytes));
static_assert(kDigestTableSize == 616);

// Why a table was refused; each side words it in its own language.
enum class DigestTableFault {
  kNone,
  kLength,     // not exactly kDigestTableSize bytes
  kSignature,  // does not start with "!DIG"
  kVersion,    // a version other than 1
  kAlgorithm,  // an algorithm other than XXH3 with 128 bits
  kCount,      // a count other than 25
};

struct DigestTableRead {
  DigestTableFault Fault = DigestTableFault::kNone;
  std::uint32_t Found = 0;  // the length, version, algorithm or count found
  PayloadDigests Digests;   // valid when Fault is kNone
};

DigestTableRead ReadDigestTable(std::span<const std::uint8_t> bytes) noexcept;

std::array<std::uint8_t, kDigestTableSize> WriteDigestTable(const PayloadDigests& digests) noexcept;
