// Round trip: whatever the input, the encoder's container decodes, with the
// project's decoder, to exactly that input. The first byte picks the segment
// size, so that segment boundaries fall anywhere; the rest is the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "lzh/encoder.h"
#include "tests/host/codec_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  EncoderOptions options;
  options.segment_size = 256 + std::size_t{data[0]} * 64;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const std::vector<std::uint8_t> container = EncodeContainerWith(input, options);
  const std::vector<std::uint8_t> decoded = DecodeAsLauncher(container, "fuzz");
  if (decoded.size() != input.size() ||
      !std::equal(decoded.begin(), decoded.end(), input.begin())) {
    std::fprintf(stderr, "round trip failed: %zu bytes in, %zu out\n", input.size(),
                 decoded.size());
    std::abort();
  }
  return 0;
}
