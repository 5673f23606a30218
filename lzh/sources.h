// Sources of a container for the decode call (decode.h): SpanSource over
// bytes held in memory (the launcher's resource, the tools' files read whole)
// and ReaderSource over a reader that delivers the container piece by piece
// (hzl unpack, which may read a pipe). Both lend what they hold, so that the
// decoder takes whole steps straight from memory. At the end of the input
// they answer "no byte"; what the decode makes of that is the caller's rule.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "lzh/byte_io.h"

class SpanSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) noexcept
      : begin_(bytes.data()), next_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  // The header's bytes are taken from the front; the stream starts behind
  // them.
  std::size_t ReadHeader(std::uint8_t* to, std::size_t count) noexcept {
    const std::size_t n = std::min(count, static_cast<std::size_t>(end_ - next_));
    if (n != 0) std::memcpy(to, next_, n);
    next_ += n;
    begin_ = next_;
    return n;
  }

  bool ReadByte(std::uint8_t& byte) noexcept {
    if (next_ != end_) [[likely]] {
      byte = *next_++;
      return true;
    }
    return false;
  }

  LentInput Lend() const noexcept {
    return {begin_, static_cast<std::size_t>(next_ - begin_), static_cast<std::size_t>(end_ - begin_)};
  }
  void HandedOut(std::size_t next) noexcept { next_ = begin_ + next; }

 private:
  const std::uint8_t* begin_;
  const std::uint8_t* next_;
  const std::uint8_t* end_;
};

// `read(buffer, size)` puts the next bytes of the container into `buffer`:
// fewer than `size` only at its end (a pipe may give the header in pieces:
// the header is asked for until it is whole), 0 once it has ended. It is not
// called again after it gave 0.
template <typename Read>
class ReaderSource {
 public:
  explicit ReaderSource(Read& read) : read_(read), block_(new std::uint8_t[kBlockSize]) {}

  std::size_t ReadHeader(std::uint8_t* to, std::size_t count) {
    std::size_t got = 0;
    while (got < count && !ended_) {
      const std::size_t n = read_(to + got, count - got);
      ended_ = n == 0;
      got += n;
    }
    return got;
  }

  bool ReadByte(std::uint8_t& byte) {
    if (pos_ == count_) [[unlikely]] {
      pos_ = 0;
      count_ = ended_ ? 0 : read_(block_.get(), kBlockSize);
      if (count_ == 0) {
        ended_ = true;
        return false;
      }
    }
    byte = block_[pos_++];
    return true;
  }

  LentInput Lend() const noexcept { return {block_.get(), pos_, count_}; }
  void HandedOut(std::size_t next) noexcept { pos_ = next; }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 16;
  Read& read_;
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
  bool ended_ = false;
};

static_assert(ContainerSource<SpanSource> && LendingSource<SpanSource>);
