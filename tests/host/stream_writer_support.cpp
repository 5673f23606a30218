/*
 * Turns literals and copies into a bit string, coding each symbol with the reference tree before
 * the tree adapts to it, so calls must come in stream order.
 */
#include "tests/host/stream_writer_support.h"

#include <stdexcept>

std::string StreamWriter::CodeOf(unsigned symbol) const { return tree_.CodeOf(symbol); }

void StreamWriter::Symbol(unsigned symbol) {
  bits_ += CodeOf(symbol);
  // Must follow the append, since a decoder learns the symbol by reading it with the old tree.
  tree_.Update(symbol);
}

std::string PositionCodeOf(unsigned upper) {
  // Canonical: 1 codeword of 3 bits, then 3 of 4, 8 of 5, 12 of 6, 24 of 7, 16 of 8.
  static const int kCount[9] = {0, 0, 0, 1, 3, 8, 12, 24, 16};
  unsigned u = 0, code = 0;
  // The shift keeps the codes prefix-free: upper 0 is 000, then code 1 becomes 2, so upper 1 is
  // 0010.
  for (int length = 3; length <= 8; ++length, code <<= 1) {
    for (int n = 0; n < kCount[length]; ++n, ++u, ++code) {
      if (u == upper) {
        std::string s;
        for (int b = length - 1; b >= 0; --b) s += (code >> b) & 1 ? '1' : '0';
        return s;
      }
    }
  }
  throw std::out_of_range("position upper bits above 63");
}

void StreamWriter::Copy(unsigned length, unsigned distance) {
  if (length < 3 || length > 60 || distance < 1 || distance > 4096)
    throw std::out_of_range("copy out of range");
  // Length 3 becomes symbol 256, the first above the literal bytes, and 60 becomes 313.
  Symbol(length + 253);
  const unsigned position = distance - 1;
  bits_ += PositionCodeOf(position >> 6);
  for (int b = 5; b >= 0; --b) bits_ += (position >> b) & 1 ? '1' : '0';
}
