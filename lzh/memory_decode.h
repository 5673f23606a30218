// Decoding held in memory: a source over a span of bytes and a sink into a
// vector, for the decoder object (decoder.h), and two whole-container calls on
// top of them: DecodeContainer decodes as the launcher does, CheckContainer
// as the tools check a container (hzl test, hzl verify, the payload build).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "lzh/byte_io.h"
#include "lzh/format.h"
#include "lzh/verdict.h"

// The stream from a span of bytes; beyond its end there is no byte, and what
// the source does there is `rule`'s (InputEnd).
class SpanSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> stream, PastEnd rule = PastEnd::kZeroBits) noexcept
      : begin_(stream.data()), next_(stream.data()), end_(stream.data() + stream.size()), at_end_(rule) {}

  bool ReadByte(std::uint8_t& byte) {
    if (next_ != end_) [[likely]] {
      byte = *next_++;
      return true;
    }
    at_end_.Reached();
    return false;
  }

  LentInput Lend() const noexcept {
    return {begin_, static_cast<std::size_t>(next_ - begin_), static_cast<std::size_t>(end_ - begin_)};
  }
  void HandedOut(std::size_t next) noexcept { next_ = begin_ + next; }

  // The requests that found the end of the stream.
  const InputEnd& End() const noexcept { return at_end_; }

 private:
  const std::uint8_t* begin_;
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  InputEnd at_end_;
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

// Decodes a whole container held in memory exactly as the launcher's driver
// decodes the file: the same header checks and messages (a refused header
// throws ELzrw1Exception with HeaderRefusalMessage, `name` standing for the
// input's path), the same decoder, the stream taken from offset 8 to the end
// with zero bits beyond it. The result holds every byte that the decoder
// produced (up to the declared size + 59; empty for a size <= 0). Each call
// has its own decoder, so calls may run at once.
std::vector<std::uint8_t> DecodeContainer(std::span<const std::uint8_t> container,
                                          const std::string& name);

struct CheckOptions {
  // Keep the decoded bytes; without, they are only counted.
  bool KeepBytes = true;
  // Told the number of bytes decoded so far, every 64 KiB or so.
  std::function<void(std::uint64_t decoded)> Progress;
};

struct ContainerCheck {
  DecodeVerdict Verdict;
  std::vector<std::uint8_t> Bytes;  // with KeepBytes: what was decoded
};

// Decodes a container held in memory as the tools check one: the verdict
// (verdict.h) on its header and its stream. The decode stops at the first bit
// that a stream cut short lacks (PastEnd::kStop), so a damaged header that
// declares 2 GB costs nothing. Throws only what the decoder throws
// (ElzhException, std::bad_alloc).
ContainerCheck CheckContainer(std::span<const std::uint8_t> container, const CheckOptions& options = {});
