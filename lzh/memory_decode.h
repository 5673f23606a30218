// Decoding held in memory, for tools that check containers without writing
// files (hzl test, hzl verify, the payload build's checks): a source over a
// span of bytes, a sink into a vector, and a whole container at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lzh/byte_io.h"
#include "lzh/format.h"

// The stream from a span of bytes; beyond its end there is no byte.
class SpanSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> stream) noexcept
      : begin_(stream.data()), next_(stream.data()), end_(stream.data() + stream.size()) {}

  bool ReadByte(std::uint8_t& byte) {
    if (next_ != end_) [[likely]] {
      byte = *next_++;
      return true;
    }
    ++reads_past_end_;
    return false;
  }

  LentInput Lend() const noexcept {
    return {begin_, static_cast<std::size_t>(next_ - begin_), static_cast<std::size_t>(end_ - begin_)};
  }
  void HandedOut(std::size_t next) noexcept { next_ = begin_ + next; }

  // How many times a byte was asked for beyond the end: a complete stream is
  // asked exactly once, as the decoder reads one byte ahead.
  std::uint64_t ReadsPastEnd() const noexcept { return reads_past_end_; }

 private:
  const std::uint8_t* begin_;
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint64_t reads_past_end_ = 0;
};

// The output appended to a vector. The room that it lends is the vector
// grown by a block, which Filled cuts back to what was written.
class VectorSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& out) noexcept : out_(out) {}
  void WriteByte(std::uint8_t byte) { out_.push_back(byte); }
  LentOutput Lend() {
    lent_at_ = out_.size();
    out_.resize(lent_at_ + kLentBlock);
    return {out_.data() + lent_at_, kLentBlock};
  }
  void Filled(std::size_t n) { out_.resize(lent_at_ + n); }

 private:
  static constexpr std::size_t kLentBlock = 1 << 16;
  std::vector<std::uint8_t>& out_;
  std::size_t lent_at_ = 0;
};

// Throws ELzrw1Exception with the driver's message for a header that the
// driver refuses (status other than kComplete), `name` standing where the
// driver names its input.
[[noreturn]] void RaiseHeaderFailure(HeaderStatus status, const std::string& name);

// Decodes a whole container held in memory exactly as the driver decodes the
// file: the same header checks and messages, the same decoder, the stream
// taken from offset 8 to the end with zero bits beyond it. The result holds
// every byte that the decoder produced (up to the declared size + 59; empty
// for a size <= 0). Each call has its own decoder, so calls may run at once.
std::vector<std::uint8_t> DecodeContainer(std::span<const std::uint8_t> container,
                                          const std::string& name);

// The same decode, and how many bytes the decoder asked for beyond the
// stream's end, less the one that it always reads ahead: more than 0 means
// that the stream is cut short and zero bits stood in for the missing bytes.
struct CheckedDecode {
  std::vector<std::uint8_t> bytes;
  std::uint64_t bytes_missing = 0;
};
CheckedDecode DecodeContainerChecked(std::span<const std::uint8_t> container,
                                     const std::string& name);
