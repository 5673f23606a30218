#include "lzh/match_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little, "MatchLength reads words little-endian");

// Length of the common prefix of a and b from `len` on, at most `limit`. Reads
// up to 7 bytes beyond `limit`, which the buffer's padding holds.
inline int MatchLength(const std::uint8_t* a, const std::uint8_t* b, int len, int limit) {
  while (len < limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    if (const std::uint64_t diff = x ^ y) {
      len += __builtin_ctzll(diff) >> 3;  // little-endian: the first differing byte
      return len < limit ? len : limit;
    }
    len += 8;
  }
  return limit;
}

inline std::uint32_t Hash3(const std::uint8_t* p, int bits) {
  const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
  return (v * 2654435761u) >> (32 - bits);
}

inline std::uint32_t Hash4(const std::uint8_t* p, int bits) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return (v * 2654435761u) >> (32 - bits);
}

}  // namespace

MatchFinder::MatchFinder(std::span<const std::uint8_t> input, std::size_t first, std::size_t end)
    : input_(input),
      end_(static_cast<std::uint32_t>(kInitialWritePos + end)),
      head3_(std::size_t{1} << kHash3Bits, kNil),
      chain3_(kCyclicSize, kNil),
      head_(std::size_t{1} << kHashBits, kNil),
      tree_(2 * kCyclicSize, kNil) {
  const auto start = static_cast<std::uint32_t>(kInitialWritePos + first);
  // Candidates start with the input: the window's initial spaces are never
  // referred to.
  pos_ = std::max<std::uint32_t>(start - std::min<std::uint32_t>(start, kWindowSize),
                                 kInitialWritePos);
  base_ = pos_;
  buffer_end_ = pos_;
  // A short input needs no more than itself (and the window before it).
  buffer_.resize(std::min<std::size_t>(kWindowSize + kChunk + kMaxMatch, end_ - pos_) + kPadding);
  Slide();
  while (pos_ < start) Skip();
}

void MatchFinder::Slide() {
  // Keep the window behind the current position, move it to the front and
  // read on from the input.
  const std::uint32_t keep_from =
      std::max(base_, pos_ > static_cast<std::uint32_t>(kWindowSize) ? pos_ - kWindowSize : 0);
  const std::uint32_t fill = buffer_end_ - keep_from;
  std::memmove(buffer_.data(), buffer_.data() + (keep_from - base_), fill);
  base_ = keep_from;
  const auto until = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(end_, std::uint64_t{base_} + buffer_.size() - kPadding));
  const std::uint32_t from = base_ + fill;
  if (from < until)
    std::memcpy(buffer_.data() + (from - base_), input_.data() + (from - kInitialWritePos),
                until - from);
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
  const int available = static_cast<int>(std::min<std::uint32_t>(kMaxMatch, end_ - pos));
  if (available < kMinMatch) return 0;
  const std::uint8_t* cur = At(pos);
  int best = kMinMatch - 1;
  int count = 0;

  // Three-byte copies: the nearest earlier position with the same three
  // bytes, along a chain of the positions that share their hash.
  const std::uint32_t h3 = Hash3(cur, kHash3Bits);
  if constexpr (kReport) {
    for (std::uint32_t c = head3_[h3];
         c != kNil && pos - c <= static_cast<std::uint32_t>(kWindowSize);
         c = chain3_[c % kCyclicSize]) {
      const std::uint8_t* cand = cur - (pos - c);
      if (cand[0] == cur[0] && cand[1] == cur[1] && cand[2] == cur[2]) {
        out[count++] = {static_cast<std::uint16_t>(kMinMatch), static_cast<std::uint16_t>(pos - c)};
        best = kMinMatch;
        break;
      }
    }
  }
  chain3_[pos % kCyclicSize] = head3_[h3];
  head3_[h3] = pos;
  if (available <= kMinMatch) return count;

  // Longer copies: the tree of the positions that share the hash of their
  // first four bytes.
  const std::uint32_t h = Hash4(cur, kHashBits);
  std::uint32_t candidate = head_[h];
  head_[h] = pos;

  // Locals, not members: the stores into the tree could otherwise alias them
  // and force reloads on every step of the walk.
  std::uint32_t* const tree = tree_.data();
  std::uint32_t* smaller = &tree[2 * (pos % kCyclicSize)];
  std::uint32_t* larger = smaller + 1;
  int smaller_len = 0, larger_len = 0;
  for (;;) {
    if (candidate == kNil || pos - candidate > static_cast<std::uint32_t>(kWindowSize)) {
      *smaller = *larger = kNil;
      break;
    }
    std::uint32_t* pair = &tree[2 * (candidate % kCyclicSize)];
    const std::uint8_t* cand = cur - (pos - candidate);
    int len = std::min(smaller_len, larger_len);
    if (cand[len] == cur[len]) {
      len = MatchLength(cand, cur, len + 1, available);
      if (len > best) {
        best = len;
        if constexpr (kReport) {
          out[count++] = {static_cast<std::uint16_t>(len),
                          static_cast<std::uint16_t>(pos - candidate)};
        }
      }
      if (len == available) {
        // Equal as far as we may look: the candidate's subtrees become ours.
        *smaller = pair[0];
        *larger = pair[1];
        break;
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
