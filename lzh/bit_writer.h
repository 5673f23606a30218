// Appends a string of bits to a byte vector, each byte filled from its most
// significant bit down, as the decoder's bit input takes them.
#pragma once

#include <cstdint>
#include <vector>

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // Appends the low `count` bits of `bits` (count <= 32), highest first.
  void Put(std::uint32_t bits, int count) {
    acc_ = (acc_ << count) | (bits & ((std::uint64_t{1} << count) - 1));
    held_ += count;
    while (held_ >= 8) {
      held_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(acc_ >> held_));
    }
  }

  // Pads the last byte with zero bits.
  void Flush() {
    if (held_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - held_)));
    held_ = 0;
    acc_ = 0;
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;  // only the low held_ bits are pending
  int held_ = 0;
};
