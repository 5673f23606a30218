// The codec as the tests use it: the launcher's decode of a container held in
// memory with every byte kept, a writer that keeps the blocks it is given,
// and a sink into a vector for the decoder object itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "lzh/block_sink.h"
#include "lzh/byte_io.h"
#include "lzh/decode.h"
#include "lzh/sources.h"
#include "tests/host/test_support.h"

// Decodes a container held in memory exactly as the launcher does: the
// decode call with zero bits past the end and no limit. A refused header
// throws ELzrw1Exception with HeaderRefusalMessage, `name` standing for the
// input. The result holds every byte that the decoder produced (up to the
// declared size + 59; empty for a size <= 0).
Bytes DecodeAsLauncher(std::span<const std::uint8_t> container, const std::string& name);

// A block writer (lzh/block_sink.h) that keeps every block, and its size.
struct KeptBlocks {
  Bytes bytes;
  std::vector<std::size_t> sizes;
  void Write(std::span<const std::uint8_t> block) {
    bytes.insert(bytes.end(), block.begin(), block.end());
    sizes.push_back(block.size());
  }
};

// The memory source, counting the requests that find the end of the stream.
class CountingSource {
 public:
  explicit CountingSource(std::span<const std::uint8_t> container) : source_(container) {}
  std::size_t ReadHeader(std::uint8_t* to, std::size_t count) { return source_.ReadHeader(to, count); }
  bool ReadByte(std::uint8_t& byte) {
    if (source_.ReadByte(byte)) return true;
    ++past_end_;
    return false;
  }
  LentInput Lend() const { return source_.Lend(); }
  void HandedOut(std::size_t next) { source_.HandedOut(next); }
  // The requests past the end of the stream.
  std::size_t PastEnd() const { return past_end_; }
  // The calls that byte-by-byte reads would have made: the stream's bytes
  // handed out and the requests past its end.
  std::size_t Asked() const { return source_.Lend().Next + past_end_; }

 private:
  SpanSource source_;
  std::size_t past_end_ = 0;
};

// The decode call with every block kept.
struct Decoded {
  DecodeVerdict Verdict;
  KeptBlocks Written;
};
template <ContainerSource Source>
Decoded DecodeKept(Source& source, const DecodePolicy& policy) {
  Decoded d;
  BlockSink sink(d.Written);
  d.Verdict = DecodeContainer(source, sink, policy);
  return d;
}

// The output appended to a vector. The room that it lends is the vector
// grown by a block, which Filled cuts back to what was written.
class VectorSink {
 public:
  explicit VectorSink(Bytes& out) noexcept : out_(out) {}
  void WriteByte(std::uint8_t byte) { out_.push_back(byte); }
  LentOutput Lend() {
    lent_at_ = out_.size();
    out_.resize(lent_at_ + kLentBlock);
    return {out_.data() + lent_at_, kLentBlock};
  }
  void Filled(std::size_t n) { out_.resize(lent_at_ + n); }

 private:
  static constexpr std::size_t kLentBlock = 1 << 16;
  Bytes& out_;
  std::size_t lent_at_ = 0;
};
