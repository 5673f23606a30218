// The one buffered sink of the decode: the decoded bytes gathered in blocks
// of 32768 and each block handed to the caller's writer, which puts it where
// it goes (a file handle, a stream, a digest, a count). A full block is
// handed on only when the next byte arrives for it, never earlier, so every
// block but the last is exactly kOutputBlockSize bytes; the final flush hands
// on the rest, even when that is nothing. The decode call (decode.h) drives
// it; the writer is a template parameter, so that its call is inlined and the
// launcher's decode links no std::function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

#include "lzh/byte_io.h"

inline constexpr std::size_t kOutputBlockSize = 32768;
// A limit that no decode reaches.
inline constexpr std::uint64_t kNoOutputLimit = std::numeric_limits<std::uint64_t>::max();

// What the sink hands its blocks to: Write(block) takes the next block of the
// output (an exception from it passes out of the decode). A writer may also
// have Begin(declared), which the decode call calls once the header is
// accepted, with the size it declares, before any byte is decoded: a writer
// can make its file there, or refuse the size by throwing.
template <typename W>
concept BlockWriter = requires(W& w, std::span<const std::uint8_t> block) { w.Write(block); };

template <BlockWriter Writer>
class BlockSink {
 public:
  // The block in memory of its own.
  explicit BlockSink(Writer& writer) : writer_(writer), owned_(new std::uint8_t[kOutputBlockSize]) {
    block_ = owned_.get();
  }
  // The block in the caller's buffer of kOutputBlockSize bytes or more.
  BlockSink(Writer& writer, std::uint8_t* block) noexcept : writer_(writer), block_(block) {}

  // The header is accepted (decode.h): no block may take the output past
  // `limit` bytes.
  void Begin(std::int32_t declared, std::uint64_t limit) {
    limit_ = limit;
    if constexpr (requires { writer_.Begin(declared); }) writer_.Begin(declared);
  }

  void WriteByte(std::uint8_t byte) {
    if (used_ == kOutputBlockSize) [[unlikely]]
      HandOn();
    block_[used_++] = byte;
  }

  // The rest of the block, for the decoder to write into; Filled(n) counts its
  // first n bytes as taken. A full block is still handed on by the next
  // WriteByte only.
  LentOutput Lend() noexcept { return {block_ + used_, kOutputBlockSize - used_}; }
  void Filled(std::size_t n) noexcept { used_ += n; }

  // The final flush: hands on what the block holds, also when that is nothing.
  void Flush() { HandOn(); }

  // Bytes taken from the decoder.
  std::uint64_t Produced() const noexcept { return written_ + dropped_ + used_; }
  // A block would have taken the output past the limit: from that one on,
  // no block was handed on.
  bool PassedLimit() const noexcept { return passed_limit_; }

 private:
  // Out of line, so that the common path of WriteByte needs no registers
  // saved. A block that the writer refuses stays held, as it was. Past the
  // limit the bytes are only counted: the decode call lets the decoder go
  // no further than one byte past it, to the end of the step it is in.
  [[gnu::noinline]] void HandOn() {
    if (passed_limit_ || written_ + used_ > limit_) {
      passed_limit_ = true;
      dropped_ += used_;
    } else {
      writer_.Write(std::span<const std::uint8_t>(block_, used_));
      written_ += used_;
    }
    used_ = 0;
  }

  Writer& writer_;
  std::unique_ptr<std::uint8_t[]> owned_;
  std::uint8_t* block_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t dropped_ = 0;
  std::uint64_t limit_ = kNoOutputLimit;
  bool passed_limit_ = false;
};
