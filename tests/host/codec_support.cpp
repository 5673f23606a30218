/*
 * Turns DecodeKept's verdict and blocks into plain bytes or an exception.
 */
#include "tests/host/codec_support.h"

#include "lzh/lzh_exceptions.h"

Bytes DecodeAsLauncher(std::span<const std::uint8_t> container, const std::string& name) {
  SpanSource source(container);
  Decoded d = DecodeKept(source, {PastEnd::kZeroBits});
  if (d.Verdict.Kind == VerdictKind::kHeaderRefused)
    throw ELzrw1Exception(HeaderRefusalMessage(d.Verdict.Header, name));
  // A member is not moved implicitly; without std::move the output would be copied.
  return std::move(d.Written.bytes);
}
