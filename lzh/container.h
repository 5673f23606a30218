// The "!HZL" container: a 4-byte signature, the decoded size as a signed
// 32-bit little-endian value, then the LZ/adaptive-Huffman stream up to the end
// of the file. The stream has no length, end mark or checksum of its own.
// Shared by the launcher's decode driver, the encoder and the tools.
#pragma once

#include <cstddef>
#include <cstdint>

// The signature bytes 0x21 0x48 0x5A 0x4C ("!HZL") read as one little-endian
// value. A file is rejected when any of the four bytes differs.
inline constexpr std::uint32_t kContainerMagic = 0x4C5A4821;

inline constexpr std::size_t kContainerSignatureSize = 4;
inline constexpr std::size_t kContainerSizeFieldSize = 4;
// Signature plus DecodedSize; the stream starts right after.
inline constexpr std::size_t kContainerHeaderSize =
    kContainerSignatureSize + kContainerSizeFieldSize;
static_assert(kContainerHeaderSize == 8);

// Fields are read byte by byte, never by copying a struct, so that the layout
// does not depend on the host's byte order or padding.
inline std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void WriteLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// DecodedSize as the decoder takes it: signed, so that a value with bit 31 set
// is negative and decodes to nothing.
inline std::int32_t DecodedSizeFromField(std::uint32_t field) {
  return static_cast<std::int32_t>(field);
}
