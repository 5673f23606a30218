#include "tests/host/codec_support.h"

#include "lzh/decode.h"
#include "lzh/lzh_exceptions.h"
#include "lzh/sources.h"

Bytes DecodeAsLauncher(std::span<const std::uint8_t> container, const std::string& name) {
  KeptBlocks kept;
  SpanSource source(container);
  BlockSink sink(kept);
  const DecodeVerdict verdict = DecodeContainer(source, sink, {PastEnd::kZeroBits});
  if (verdict.Kind == VerdictKind::kHeaderRefused)
    throw ELzrw1Exception(HeaderRefusalMessage(verdict.Header, name));
  return std::move(kept.bytes);
}
