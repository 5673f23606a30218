// Finds the copies that the decoder's window allows at each position of the
// input, as LZMA's bt4 finder does: copies of four bytes and more from a
// binary search tree over the last 4096 positions (one tree per hash of the
// next four bytes), three-byte copies from a hash chain. Every position of
// the window is in both, and a search walks the tree down to its leaves and
// the chain up to the first true three-byte match, so no candidate is passed
// over: each length is reported at its nearest distance.
//
// Internally positions are counted in the stream that the decoder's window
// sees: the input starts at position kInitialWritePos, after the 4036 spaces
// that the window starts with. Only positions of the input are candidates, so
// a copy refers only to bytes that the output has written itself: some
// decoders of this coding start from a window that is not filled with spaces,
// and they decode the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lzh/format.h"

struct Match {
  std::uint16_t length;    // 3..60
  std::uint16_t distance;  // 1..4096 bytes back
};

class MatchFinder {
 public:
  // Most matches that Find reports for one position: one per length.
  static constexpr int kMaxMatches = kMaxMatch - kMinMatch + 1;

  // A finder for the input positions from `first` on, whose copies end at
  // `end` at the latest. The (up to) 4096 input positions before `first` are
  // put into the tree here, so that the matches at `first` and
  // after are exactly those of a finder that started at the input's start.
  MatchFinder(std::span<const std::uint8_t> input, std::size_t first, std::size_t end);

  // Reports the copies available at the current position, ordered by
  // strictly increasing length, each at the smallest distance that reaches
  // that length, and moves on by one position. Returns their number.
  int Find(Match* out) { return Advance<true>(out); }

  // Moves on by one position without reporting (the position still becomes a
  // candidate for later ones).
  void Skip() { Advance<false>(nullptr); }

  // Input index of the current position.
  std::size_t Position() const { return pos_ - kInitialWritePos; }

 private:
  template <bool kReport>
  int Advance(Match* out);
  void Slide();
  const std::uint8_t* At(std::uint32_t pos) const { return buffer_.data() + (pos - base_); }

  static constexpr std::uint32_t kNil = 0xFFFFFFFFu;
  static constexpr int kHashBits = 15;
  static constexpr int kHash3Bits = 16;
  // Tree slots are reused cyclically; more slots than the window holds
  // positions, so that a position 4096 back still has its own slot.
  static constexpr std::uint32_t kCyclicSize = 2 * kWindowSize;
  static constexpr std::uint32_t kChunk = 1u << 18;
  // Bytes after the buffered input that word-wise comparisons may read.
  static constexpr std::uint32_t kPadding = 8;

  std::span<const std::uint8_t> input_;
  std::uint32_t pos_;             // current position
  std::uint32_t end_;             // one past the last position
  std::uint32_t base_ = 0;        // position of buffer_[0]
  std::uint32_t buffer_end_ = 0;  // one past the last position in buffer_
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint32_t> head3_;   // newest position of each three-byte hash
  std::vector<std::uint32_t> chain3_;  // per cyclic slot: the previous one with its hash
  std::vector<std::uint32_t> head_;    // newest position of each four-byte hash
  std::vector<std::uint32_t> tree_;    // two links per cyclic slot: smaller, larger
};
