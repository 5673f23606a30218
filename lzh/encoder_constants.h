// Format constants the encoder needs until the decoder's header lands.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kContainerMagic = 0x4C5A4821;  // "!HZL" read little-endian
inline constexpr std::size_t kContainerHeaderSize = 8;

inline constexpr int kWindowSize = 4096;
inline constexpr int kMaxMatch = 60;
inline constexpr int kMinMatch = 3;
// One symbol for each byte value plus one for each copy length from 3 to 60: 256 + 58 = 314.
inline constexpr int kSymbolCount = 256 + kMaxMatch - kMinMatch + 1;  // 314
// A full binary tree with 314 leaves has 313 inner nodes, 627 in all.
inline constexpr int kTreeSize = 2 * kSymbolCount - 1;                 // 627
inline constexpr int kRootNode = kTreeSize - 1;                        // 626
inline constexpr std::uint16_t kCountLimit = 0x8000;
inline constexpr int kInitialWritePos = kWindowSize - kMaxMatch;  // 4036

static_assert(kSymbolCount == 314 && kTreeSize == 627 && kInitialWritePos == 4036);

// Shifting makes the byte order independent of the host's; `p` must have room for four bytes.
// kContainerMagic is stored as 21 48 5A 4C.
inline void WriteLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
