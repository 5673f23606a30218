#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Decodes a whole container held in memory exactly as the driver decodes the file.
// A short or wrong header throws ELzrw1Exception with the driver's message, `name`
// standing where the driver names InFileName.
std::vector<std::uint8_t> DecodeContainer(std::span<const std::uint8_t> container,
                                          const std::string& name);
