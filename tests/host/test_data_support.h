// Inputs for codec tests: the fixtures in tests/data and generated data of
// the kinds that stress different parts of the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The whole content of tests/data/NAME; fails the test if it cannot be read.
std::vector<std::uint8_t> ReadFixture(const std::string& name);

enum class DataKind {
  kZeros,     // all 0x00: one long run of copies at distance 1
  kRepeated,  // one byte other than zero and space
  kSpaces,    // the byte the window starts with: copies into the initial spaces
  kRandom,    // incompressible: literals only
  kText,      // English text (slices of the gpl3 fixture, repeated)
  kBinary,    // a 32-bit Windows DLL (slices of the msrle32 fixture)
  kMixed,     // short runs, text, random bytes and repeats at every distance
};

const char* DataKindName(DataKind kind);

// `size` bytes of the given kind; `seed` varies the random parts.
std::vector<std::uint8_t> MakeData(DataKind kind, std::size_t size, std::uint32_t seed = 1);
