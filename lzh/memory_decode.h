// Decoding a whole container held in memory, for tools that check containers
// without writing files (hzl test, hzl verify).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Decodes a whole container held in memory exactly as the driver decodes the
// file: the same header checks and messages, the same decoder, the stream
// taken from offset 8 to the end with zero bits beyond it. A short or wrong
// header throws ELzrw1Exception with the driver's message, `name` standing
// where the driver names InFileName. The result holds every byte that the
// decoder produced (up to the declared size + 59; empty for a size <= 0).
// Not re-entrant, like the decoder.
std::vector<std::uint8_t> DecodeContainer(std::span<const std::uint8_t> container,
                                          const std::string& name);
