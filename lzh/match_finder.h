// Finds the copies that the decoder's window allows at each position of the
// input, with a binary search tree over the last 4096 positions (one tree per
// hash of the next three bytes, as in LZMA's bt3 finder).
//
// Positions are counted in the stream that the decoder's window sees: the
// 4036 spaces it starts with come first (positions 0 to 4035), the input
// follows from position kInitialWritePos on. A copy may therefore reach into
// the spaces, but never before them: window positions 4036 to 4095 are not
// written at the start, and no position below 0 exists here.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "lzh/encoder_constants.h"

struct Match {
  std::uint16_t length;    // 3..60
  std::uint16_t distance;  // 1..4096 bytes back
};

class MatchFinder {
 public:
  // Most matches that Find reports for one position: one per length.
  static constexpr int kMaxMatches = kMaxMatch - kMinMatch + 1;

  // Inserts the window's initial spaces; the first position to look at is then
  // kInitialWritePos, the input's first byte.
  explicit MatchFinder(std::span<const std::uint8_t> input);

  // Reports the copies available at the current position, ordered by
  // strictly increasing length, each at the smallest distance that reaches
  // that length, and moves on by one position. Returns their number.
  int Find(Match* out) { return Advance<true>(out); }

  // Moves on by one position without reporting (the position still becomes a
  // candidate for later ones).
  void Skip() { Advance<false>(nullptr); }

  std::uint32_t Position() const { return pos_; }

 private:
  template <bool kReport>
  int Advance(Match* out);
  void Slide();
  const std::uint8_t* At(std::uint32_t pos) const { return buffer_.data() + (pos - base_); }

  static constexpr std::uint32_t kNil = 0xFFFFFFFFu;
  static constexpr int kHashBits = 15;
  // Tree slots are reused cyclically; more slots than the window holds
  // positions, so that a position 4096 back still has its own slot.
  static constexpr std::uint32_t kCyclicSize = 2 * kWindowSize;
  static constexpr std::uint32_t kChunk = 1u << 18;

  std::span<const std::uint8_t> input_;
  std::uint32_t pos_ = 0;          // current position
  std::uint32_t end_;              // one past the last position
  std::uint32_t base_ = 0;         // position of buffer_[0]
  std::uint32_t buffer_end_ = 0;   // one past the last position in buffer_
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint32_t> head_;  // newest position of each hash
  std::vector<std::uint32_t> tree_;  // two links per cyclic slot: smaller, larger
};
