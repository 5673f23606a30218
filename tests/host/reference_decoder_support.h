// The reference decoder: a plain, slow transcription of the decoding
// algorithm, step by step with no shortcut, kept apart from the production
// decoder and the encoder. The decoder tests and fuzz targets compare the
// optimised tree and decode loop with it; the encoder tests decode their
// containers with it. It also watches for what the production decoder cannot
// see: a copy that reads window positions 4036 to 4095 before they were
// written (the launcher's decoder leaves them unset).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The adaptive code tree, in the production tree's layout so that the two can
// be compared field by field.
struct ReferenceTree {
  std::uint16_t Counts[628];
  std::uint16_t Child[627];
  std::uint16_t Parent[941];

  ReferenceTree();  // the initial tree
  void Update(unsigned symbol);
  // The codeword of `symbol` in the tree as it stands, first bit first, as
  // '0' and '1'.
  std::string CodeOf(unsigned symbol) const;
  void Rebuild();
  int rebuilds = 0;
};

struct ReferenceResult {
  std::vector<std::uint8_t> output;
  // Bytes asked of the stream, one per call, including the calls that found
  // none.
  std::size_t source_calls = 0;
  // Reads of window positions not yet written.
  std::size_t unwritten_reads = 0;
  // Reads of window positions that the output has not written: the initial
  // spaces, and the unwritten positions.
  std::size_t initial_reads = 0;
};

// Decodes `stream` (zero bits beyond its end) until `size` bytes are produced.
// With `initial_window`, the window starts with those 4096 bytes instead of
// the 4036 spaces, as some other decoders of this coding do.
ReferenceResult ReferenceDecode(std::int32_t size, std::span<const std::uint8_t> stream,
                                const std::array<std::uint8_t, 4096>* initial_window = nullptr);

// Decodes a whole container; throws std::invalid_argument if it does not
// start with a container header.
ReferenceResult ReferenceDecodeContainer(
    std::span<const std::uint8_t> container,
    const std::array<std::uint8_t, 4096>* initial_window = nullptr);
