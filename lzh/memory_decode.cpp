#include "lzh/memory_decode.h"

#include <algorithm>

#include "base/exception.h"
#include "lzh/decoder.h"

// Both lend their memory: the decoder takes whole steps between them there.
static_assert(LendingSource<SpanSource> && LendingSink<VectorSink>);

void RaiseHeaderFailure(HeaderStatus status, const std::string& name) {
  if (status == HeaderStatus::kNotContainer)
    throw ELzrw1Exception("Lzrw1 : " + name + " : NOT A COMPRESSED FILE !");
  throw ELzrw1Exception("Lzrw1 : ERROR READING FROM " + name + " !");
}

std::vector<std::uint8_t> DecodeContainer(std::span<const std::uint8_t> container,
                                          const std::string& name) {
  return DecodeContainerChecked(container, name).bytes;
}

CheckedDecode DecodeContainerChecked(std::span<const std::uint8_t> container,
                                     const std::string& name) {
  const ContainerHeader header = ParseContainerHeader(container);
  if (!header.Complete()) RaiseHeaderFailure(header.status, name);

  std::vector<std::uint8_t> output;
  // Room for the declared size, but not blindly: the size is not checked
  // against the stream, and a damaged header may declare 2 GB.
  if (header.decoded_size > 0)
    output.reserve(std::min<std::size_t>(static_cast<std::size_t>(header.decoded_size), 64u << 20));
  SpanSource source(container.subspan(kContainerHeaderSize));
  VectorSink sink(output);
  LzhDecoder decoder;
  decoder.Decode(header.decoded_size, source, sink);
  const std::uint64_t past_end = source.ReadsPastEnd();
  return {std::move(output), past_end > 1 ? past_end - 1 : 0};
}
