// Writes decoder streams step by step (literals and copies), with the codes
// taken from the reference tree as it adapts: hand-made streams for the tests,
// independent of the project's encoder.
#pragma once

#include <cstdint>
#include <string>

#include "tests/host/reference_decoder_support.h"
#include "tests/host/test_support.h"

class StreamWriter {
 public:
  void Literal(std::uint8_t byte) { Symbol(byte); }
  // A copy of `length` (3..60) bytes from `distance` (1..4096) bytes back.
  void Copy(unsigned length, unsigned distance);
  // The codeword of a symbol in the current tree, first bit first.
  std::string CodeOf(unsigned symbol) const;
  // The bits written so far as '0'/'1', and packed into bytes.
  const std::string& bits() const { return bits_; }
  Bytes Stream() const { return PackBits(bits_); }

 private:
  void Symbol(unsigned symbol);
  ReferenceTree tree_;
  std::string bits_;
};

// The position code of the upper six bits u (0..63), first bit first.
std::string PositionCodeOf(unsigned upper);
