// The "!HZL" container and its stream, as every reader and writer of them
// sees it: the decoder, the file driver, the encoder and the tools.
//
// A container is a 4-byte signature, the decoded size as a signed 32-bit
// little-endian value, then the LZ/adaptive-Huffman stream up to the end of
// the file. The stream has no length, end mark or checksum of its own: it is
// LZSS over a 4096-byte ring window, every step one literal byte or a copy of
// 3 to 60 bytes; literals and copy lengths share one alphabet of 314 symbols
// whose Huffman code adapts after every symbol, and a copy's position has a
// fixed prefix code for its upper six bits followed by its lower six bits as
// they stand.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "base/little_endian.h"

// ---------------------------------------------------------------------------
// The container.

// The signature bytes 0x21 0x48 0x5A 0x4C ("!HZL") read as one little-endian
// value. A file is rejected when any of the four bytes differs.
inline constexpr std::uint32_t kContainerMagic = 0x4C5A4821;

inline constexpr std::size_t kContainerSignatureSize = 4;
inline constexpr std::size_t kContainerSizeFieldSize = 4;
// Signature plus decoded size; the stream starts right after.
inline constexpr std::size_t kContainerHeaderSize =
    kContainerSignatureSize + kContainerSizeFieldSize;
static_assert(kContainerHeaderSize == 8);

// The most that a container can hold: its size field is signed 32-bit, and a
// value with bit 31 set decodes to nothing.
inline constexpr std::uint64_t kMaxDecodedSize = std::numeric_limits<std::int32_t>::max();
static_assert(kMaxDecodedSize == (std::uint64_t{1} << 31) - 1);

// What the first bytes of a file say about it, in the order in which the
// launcher's driver finds out: it reads the signature, tests it, then reads
// the size.
enum class HeaderStatus {
  kNoSignature,   // fewer than 4 bytes: the signature can't be read
  kNotContainer,  // the signature differs
  kNoSize,        // the signature is right but the size field is incomplete
  kComplete,      // both fields are there
};

struct ContainerHeader {
  HeaderStatus Status = HeaderStatus::kNoSignature;
  // The size as the decoder takes it: signed, so that a field with bit 31 set
  // is negative and decodes to nothing. Only set when the header is complete.
  std::int32_t DecodedSize = 0;
  constexpr bool Complete() const { return Status == HeaderStatus::kComplete; }
  // The bytes begin with the signature (whether or not the size follows).
  constexpr bool Signed() const {
    return Status == HeaderStatus::kNoSize || Status == HeaderStatus::kComplete;
  }
};

// Reads the header from the first bytes of a file (any number of them; bytes
// past the header are not looked at). The one place that reads a header.
ContainerHeader ParseContainerHeader(std::span<const std::uint8_t> bytes) noexcept;

// The header of a container of `size` bytes (at most kMaxDecodedSize).
constexpr std::array<std::uint8_t, kContainerHeaderSize> MakeContainerHeader(std::uint32_t size) {
  std::array<std::uint8_t, kContainerHeaderSize> h{};
  WriteLe32(h.data(), kContainerMagic);
  WriteLe32(h.data() + kContainerSignatureSize, size);
  return h;
}

// ---------------------------------------------------------------------------
// The stream.

inline constexpr int kWindowSize = 4096;  // ring window; positions AND 4095
inline constexpr int kWindowMask = kWindowSize - 1;
inline constexpr int kMaxMatch = 60;       // longest copy
inline constexpr int kMinMatch = 3;        // shortest copy
inline constexpr int kLiteralCount = 256;  // symbols 0..255 are bytes
inline constexpr int kSymbolCount = kLiteralCount + kMaxMatch - kMinMatch + 1;
inline constexpr int kTreeSize = 2 * kSymbolCount - 1;  // nodes of the code tree
inline constexpr int kRootNode = kTreeSize - 1;
inline constexpr std::uint16_t kCountLimit = 0x8000;  // root count that triggers a rebuild
// The window starts with this many spaces, and writing starts right after
// them, so that the longest copy never reaches past them into unwritten bytes
// in the first steps. The packer refers to none of them (see encoder.h).
inline constexpr int kInitialWritePos = kWindowSize - kMaxMatch;
inline constexpr std::uint8_t kWindowFill = 0x20;
// Symbol s >= kLiteralCount is a copy of s - kCopyLengthBias bytes.
inline constexpr int kCopyLengthBias = kLiteralCount - kMinMatch;

static_assert(kSymbolCount == 314);
static_assert(kTreeSize == 627 && kRootNode == 626);
static_assert(kInitialWritePos == 4036);
static_assert(kCopyLengthBias == 253);
static_assert((kWindowSize & kWindowMask) == 0, "the window size must be a power of two");

// A copy's position p (0..4095) reaches back p + 1 bytes. Its upper six bits u
// have a canonical prefix code of 3 to 8 bits; the lower six follow as they
// stand. Canonical: the first codeword (for u = 0) is 000, each further one
// is the previous plus one, shifted left where the length grows.
inline constexpr int kPositionLowBits = 6;
inline constexpr int kPositionUpperCount = kWindowSize >> kPositionLowBits;
inline constexpr int kPositionShortestCode = 3;
inline constexpr int kPositionLongestCode = 8;
// How many values of u have codewords of 3, 4, ... 8 bits.
inline constexpr int kPositionCodesPerLength[] = {1, 3, 8, 12, 24, 16};

struct PositionCode {
  std::array<std::uint8_t, kPositionUpperCount> code{};    // codeword of each u
  std::array<std::uint8_t, kPositionUpperCount> length{};  // its length in bits
};

constexpr PositionCode MakePositionCode() {
  PositionCode t;
  unsigned code = 0;
  int u = 0;
  for (int n = kPositionShortestCode; n <= kPositionLongestCode; ++n) {
    for (int k = 0; k < kPositionCodesPerLength[n - kPositionShortestCode]; ++k, ++u) {
      t.code[u] = static_cast<std::uint8_t>(code);
      t.length[u] = static_cast<std::uint8_t>(n);
      ++code;
    }
    code <<= 1;
  }
  return u == kPositionUpperCount ? t : PositionCode{};
}

inline constexpr PositionCode kPositionCode = MakePositionCode();

static_assert(kPositionCode.code[0] == 0b000 && kPositionCode.length[0] == 3);
static_assert(kPositionCode.code[3] == 0b0100 && kPositionCode.code[4] == 0b01010);
static_assert(kPositionCode.code[11] == 0b10001 && kPositionCode.code[12] == 0b100100);
static_assert(kPositionCode.code[24] == 0b1100000 && kPositionCode.code[47] == 0b1110111);
static_assert(kPositionCode.code[48] == 0b11110000 && kPositionCode.code[63] == 0b11111111);

// Bits that position p (0..4095) costs: its upper codeword and six lower bits.
constexpr int PositionCost(int p) {
  return kPositionCode.length[static_cast<unsigned>(p) >> kPositionLowBits] + kPositionLowBits;
}
