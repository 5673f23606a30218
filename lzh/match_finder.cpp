#include "lzh/match_finder.h"

#include <algorithm>
#include <cstring>

namespace {

inline std::uint32_t Hash3(const std::uint8_t* p, int bits) {
  const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
  return (v * 2654435761u) >> (32 - bits);
}

}  // namespace

MatchFinder::MatchFinder(std::span<const std::uint8_t> input)
    : input_(input),
      end_(static_cast<std::uint32_t>(kInitialWritePos + input.size())),
      buffer_(kWindowSize + kChunk + kMaxMatch),
      head_(std::size_t{1} << kHashBits, kNil),
      tree_(2 * kCyclicSize, kNil) {
  Slide();
  while (pos_ < static_cast<std::uint32_t>(kInitialWritePos)) Skip();
}

void MatchFinder::Slide() {
  const std::uint32_t keep_from =
      pos_ > static_cast<std::uint32_t>(kWindowSize) ? pos_ - kWindowSize : 0;
  std::uint32_t fill = 0;
  if (buffer_end_ > keep_from && keep_from >= base_) {
    fill = buffer_end_ - keep_from;
    std::memmove(buffer_.data(), buffer_.data() + (keep_from - base_), fill);
  }
  base_ = keep_from;
  const std::uint32_t until =
      std::min<std::uint64_t>(end_, std::uint64_t{base_} + buffer_.size());
  for (std::uint32_t p = base_ + fill; p < until; ++p) {
    if (p >= static_cast<std::uint32_t>(kInitialWritePos)) {
      std::memcpy(buffer_.data() + (p - base_), input_.data() + (p - kInitialWritePos), until - p);
      break;
    }
    buffer_[p - base_] = ' ';
  }
  buffer_end_ = until;
}

template <bool kReport>
int MatchFinder::Advance(Match* out) {
  const std::uint32_t pos = pos_++;
  if (pos + kMaxMatch > buffer_end_ && buffer_end_ < end_) {
    pos_ = pos;
    Slide();
    pos_ = pos + 1;
  }
  const int limit = static_cast<int>(std::min<std::uint32_t>(kMaxMatch, end_ - pos));
  if (limit < kMinMatch) return 0;

  const std::uint8_t* cur = At(pos);
  const std::uint32_t h = Hash3(cur, kHashBits);
  std::uint32_t candidate = head_[h];
  head_[h] = pos;

  std::uint32_t* smaller = &tree_[2 * (pos % kCyclicSize)];
  std::uint32_t* larger = smaller + 1;
  int smaller_len = 0, larger_len = 0;
  int best = kMinMatch - 1;
  int count = 0;
  for (;;) {
    if (candidate == kNil || pos - candidate > static_cast<std::uint32_t>(kWindowSize)) {
      *smaller = *larger = kNil;
      break;
    }
    std::uint32_t* pair = &tree_[2 * (candidate % kCyclicSize)];
    const std::uint8_t* cand = At(candidate);
    int len = std::min(smaller_len, larger_len);
    if (cand[len] == cur[len]) {
      while (++len < limit && cand[len] == cur[len]) {
      }
      if (len > best) {
        best = len;
        if constexpr (kReport) {
          out[count++] = {static_cast<std::uint16_t>(len),
                          static_cast<std::uint16_t>(pos - candidate)};
        }
        if (len == limit) {
          // Equal as far as we may look: the candidate's subtrees become ours.
          *smaller = pair[0];
          *larger = pair[1];
          break;
        }
      }
    }
    if (cand[len] < cur[len]) {
      *smaller = candidate;
      smaller = pair + 1;
      candidate = *smaller;
      smaller_len = len;
    } else {
      *larger = candidate;
      larger = pair;
      candidate = *larger;
      larger_len = len;
    }
  }
  return count;
}

template int MatchFinder::Advance<true>(Match*);
template int MatchFinder::Advance<false>(Match*);
