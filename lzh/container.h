// The "!HZL" container: a 4-byte signature, the decoded size (signed 32-bit,
// little-endian), then the stream. The one description of the format that the
// launcher, the decoder, the encoder and the tools share.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kContainerMagic = 0x4C5A4821;  // "!HZL" read little-endian
inline constexpr std::size_t kContainerHeaderSize = 8;         // signature + DecodedSize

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
