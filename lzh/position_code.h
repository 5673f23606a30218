// The fixed prefix code for the upper six bits of a copy position. The
// decoder looks it up by the first eight bits; the encoder needs it the other
// way round. Canonical: the first codeword (for 0) is 000, each further one is
// the previous plus one, shifted left where the length grows.
#pragma once

#include <array>
#include <cstdint>

struct PositionCodeTable {
  std::array<std::uint8_t, 64> code{};    // codeword of each upper value
  std::array<std::uint8_t, 64> length{};  // its length, 3..8 bits
};

constexpr PositionCodeTable MakePositionCodeTable() {
  // How many upper values have codewords of 3, 4, ... 8 bits.
  constexpr int kPerLength[] = {1, 3, 8, 12, 24, 16};
  PositionCodeTable t;
  unsigned code = 0;
  int u = 0;
  for (int n = 3; n <= 8; ++n) {
    for (int k = 0; k < kPerLength[n - 3]; ++k, ++u) {
      t.code[u] = static_cast<std::uint8_t>(code);
      t.length[u] = static_cast<std::uint8_t>(n);
      ++code;
    }
    code <<= 1;
  }
  return t;
}

inline constexpr PositionCodeTable kPositionCode = MakePositionCodeTable();

static_assert(kPositionCode.code[0] == 0b000 && kPositionCode.length[0] == 3);
static_assert(kPositionCode.code[3] == 0b0100 && kPositionCode.code[4] == 0b01010);
static_assert(kPositionCode.code[11] == 0b10001 && kPositionCode.code[12] == 0b100100);
static_assert(kPositionCode.code[24] == 0b1100000 && kPositionCode.code[47] == 0b1110111);
static_assert(kPositionCode.code[48] == 0b11110000 && kPositionCode.code[63] == 0b11111111);

// Bits that position p (0..4095) costs: its upper codeword and six lower bits.
constexpr int PositionCost(int p) { return kPositionCode.length[static_cast<unsigned>(p) >> 6] + 6; }
