// The one decode of a container: its header and its stream from a source,
// the output through the block sink to the caller's writer, with the
// caller's policy, and the verdict on it. Every decode goes through here: the
// launcher's, hzl test, verify, unpack and extract, the payload build's
// check, the file driver, the benchmarks and the fuzz targets.
//
//   SpanSource source(container);                       // lzh/sources.h
//   Writer writer{...};                                 // Write(block)
//   BlockSink sink(writer);                             // lzh/block_sink.h
//   const DecodeVerdict verdict = DecodeContainer(source, sink, {PastEnd::kStop});
//
// The header is read as the launcher's driver reads it: the signature, and
// only behind a right one the size; a refused header is the verdict, and the
// sink is never touched. A decode that is not stopped ends with the sink's
// final flush. Source and sink are template parameters, so that the
// launcher's instantiation is its own decode loop with its own writer
// inlined, as a direct call of the decoder would be.
#pragma once

#include <cstdint>

#include "lzh/block_sink.h"
#include "lzh/byte_io.h"
#include "lzh/decoder.h"
#include "lzh/format.h"
#include "lzh/verdict.h"

struct DecodePolicy {
  // At the first bit that a stream cut short lacks: stop (the tools), or
  // decode on with zero bits to the declared size (the launcher).
  PastEnd Rule = PastEnd::kStop;
  // The most bytes that may be written. The decoder goes at most one byte
  // past it (and so to at most Limit + kMaxMatch bytes, which bounds the work
  // that a header declaring 2 GB can cause), and no block that passes it is
  // handed to the writer: the verdict is then kPastLimit.
  std::uint64_t Limit = kNoOutputLimit;
};

namespace lzh_detail {

// The caller's source as the decoder sees it: where the input ends, the
// policy's rule says what happens (InputEnd).
template <ByteSource Source>
class PolicySource {
 public:
  PolicySource(Source& source, PastEnd rule) noexcept : source_(source), end_(rule) {}

  bool ReadByte(std::uint8_t& byte) {
    if (source_.ReadByte(byte)) [[likely]]
      return true;
    end_.Reached();
    return false;
  }

  LentInput Lend() const
    requires LendingSource<Source>
  {
    return source_.Lend();
  }
  void HandedOut(std::size_t next)
    requires LendingSource<Source>
  {
    source_.HandedOut(next);
  }

  const InputEnd& End() const noexcept { return end_; }

 private:
  Source& source_;
  InputEnd end_;
};

// The header's fields from the source, in the driver's order: the signature
// and, behind a right one, the size.
template <ContainerSource Source>
ContainerHeader ReadContainerHeader(Source& source) {
  std::uint8_t header[kContainerHeaderSize];
  std::size_t got = source.ReadHeader(header, kContainerSignatureSize);
  if (got == kContainerSignatureSize &&
      ParseContainerHeader({header, got}).Status != HeaderStatus::kNotContainer)
    got += source.ReadHeader(header + got, kContainerSizeFieldSize);
  return ParseContainerHeader({header, got});
}

}  // namespace lzh_detail

// Decodes the container that `source` holds into `sink` under `policy`. What
// the source, the writer and the decoder throw passes out (a read or write
// failure, ElzhException when the decoder's tables can't be obtained); the
// rest is the verdict.
template <ContainerSource Source, BlockWriter Writer>
DecodeVerdict DecodeContainer(Source& source, BlockSink<Writer>& sink, const DecodePolicy& policy) {
  const ContainerHeader header = lzh_detail::ReadContainerHeader(source);
  if (!header.Complete()) return RefusedHeader(header.Status);
  const std::int32_t declared = header.DecodedSize;
  sink.Begin(declared, policy.Limit);
  // One byte past the limit is enough to know that the output passes it.
  const std::int32_t size = declared > 0 && policy.Limit < static_cast<std::uint64_t>(declared)
                                ? static_cast<std::int32_t>(policy.Limit + 1)
                                : declared;
  lzh_detail::PolicySource<Source> input(source, policy.Rule);
  bool stopped = false;
  try {
    LzhDecoder().Decode(size, input, sink);
    sink.Flush();
  } catch (const StreamCutShort&) {
    // What the last block holds is not handed on: nothing of a stream that
    // was stopped is written after the stop.
    stopped = true;
  }
  if (sink.PassedLimit()) return PassedLimit(declared, sink.Produced(), policy.Limit);
  return JudgeDecode(declared, sink.Produced(), input.End(), stopped);
}
