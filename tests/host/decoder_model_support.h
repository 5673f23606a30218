// A plain, slow model of the decoder, written step by step from the format's
// description with no shortcut: the oracle that the optimised tree and decode
// loop are compared with on random streams.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct ReferenceTree {
  std::uint16_t Counts[628];
  std::uint16_t Child[627];
  std::uint16_t Parent[941];

  ReferenceTree();  // the initial tree
  void Update(unsigned symbol);
  void Rebuild();
  int rebuilds = 0;
};

struct ReferenceResult {
  std::vector<std::uint8_t> output;
  std::size_t source_calls = 0;  // including the calls that found no byte
  std::size_t symbols = 0;
};

// Decodes `stream` (zero bits beyond its end) until `size` bytes are produced.
ReferenceResult ReferenceDecode(std::int32_t size, std::span<const std::uint8_t> stream);
