// A test decoder: a plain transcription of the decoding algorithm, kept apart
// from the production decoder so that the encoder is checked against an
// independent reading of the format. It also watches for what the
// production decoder cannot see: a copy that reads window positions 4036 to
// 4095 before they were written (the launcher's decoder leaves them unset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct ReferenceDecodeResult {
  std::vector<std::uint8_t> output;
  // Number of reads of window positions not yet written.
  std::size_t unwritten_reads = 0;
  // Bytes the decoder asked the stream for, including those it did not get.
  std::size_t bytes_requested = 0;
};

// Decodes `size` bytes (at least) from a bare stream.
ReferenceDecodeResult ReferenceDecodeStream(std::span<const std::uint8_t> stream,
                                            std::int32_t size);

// Decodes a whole container; fails the calling test (ADD_FAILURE) and returns
// an empty result if the header is not a container header.
ReferenceDecodeResult ReferenceDecodeContainer(std::span<const std::uint8_t> container);
