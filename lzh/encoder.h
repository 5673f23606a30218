#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Whole container: "!HZL", DecodedSize = input.size() (LE), stream padded to a byte.
// Throws std::length_error (clear message) for inputs of 2 GiB or more.
std::vector<std::uint8_t> EncodeContainer(std::span<const std::uint8_t> input,
    const std::function<void(std::uint64_t bytes_done)>& progress = {});
