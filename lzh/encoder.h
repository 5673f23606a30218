// The encoder for "!HZL" containers (host only): the mirror image of the
// decoder. It keeps the decoder's state step by step (the same adaptive tree,
// updated after every symbol, and the same window), so that the decoder turns
// its output back into exactly the input. Its copies refer only to bytes that
// the output has written itself, never to the window's initial content, so
// the containers decode the same with any initial window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

using EncodeProgress = std::function<void(std::uint64_t bytes_done)>;

struct EncoderOptions {
  // The input is parsed in segments of this many bytes, each on its own,
  // which lets several threads parse at once. The output depends on the
  // segment size but never on the number of threads.
  std::size_t segment_size = std::size_t{1} << 19;
  // Worker threads that parse segments while the calling thread writes them
  // (at most one per segment). 0: none; the calling thread parses and writes
  // each segment in turn. The caller says how many it can spare.
  unsigned workers = 0;
};

// Whole container: "!HZL", DecodedSize = input.size() (little-endian), then
// the stream padded with zero bits to a whole byte, on the calling thread
// alone. `progress`, when given, is called now and then with the number of
// input bytes encoded so far, and once at the end with input.size().
// Throws std::length_error for inputs of 2 GiB or more, whose size the
// signed 32-bit size field cannot hold.
std::vector<std::uint8_t> EncodeContainer(std::span<const std::uint8_t> input,
                                          const EncodeProgress& progress = {});

// EncodeContainer with explicit options: worker threads, or small segments
// (tests).
std::vector<std::uint8_t> EncodeContainerWith(std::span<const std::uint8_t> input,
                                              const EncoderOptions& options,
                                              const EncodeProgress& progress = {});
