/*
 * Builds codec inputs that depend only on kind, size and seed, apart from the fixture files behind
 * the text and binary kinds. MakeData seeds a new generator on each call, then repeats one byte,
 * draws random bytes, pastes slices of a fixture or mixes runs with earlier output. A fixture that
 * cannot be read fails the running test without throwing, and leaves the data of that kind empty.
 */
#include "tests/host/test_data_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

std::vector<std::uint8_t> ReadFixture(const std::string& name) {
  const std::string path = std::string(VELMORA_TEST_DATA_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read fixture " << path;
    return {};
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* DataKindName(DataKind kind) {
  switch (kind) {
    case DataKind::kZeros: return "zeros";
    case DataKind::kRepeated: return "repeated";
    case DataKind::kSpaces: return "spaces";
    case DataKind::kRandom: return "random";
    case DataKind::kText: return "text";
    case DataKind::kBinary: return "binary";
    case DataKind::kMixed: return "mixed";
  }
  return "?";
}

namespace {

// Fills `out` up to `size` from slices of `source` taken at random offsets.
void FillFromSlices(const std::vector<std::uint8_t>& source, std::size_t size, std::mt19937& rng,
                    std::vector<std::uint8_t>& out) {
  // Without this, the modulo below would divide by zero.
  if (source.empty()) return;
  while (out.size() < size) {
    const std::size_t start = rng() % source.size();
    // Stops at whichever end comes first: a start 4 bytes before the end of the source with 10
    // bytes still wanted gives 4 bytes, and the loop draws another slice.
    const std::size_t take = std::min(source.size() - start, size - out.size());
    out.insert(out.end(), source.begin() + static_cast<std::ptrdiff_t>(start),
               source.begin() + static_cast<std::ptrdiff_t>(start + take));
  }
}

}  // namespace

std::vector<std::uint8_t> MakeData(DataKind kind, std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out;
  out.reserve(size);
  switch (kind) {
    case DataKind::kZeros:
      out.assign(size, 0);
      break;
    case DataKind::kRepeated:
      out.assign(size, 0xA5);
      break;
    case DataKind::kSpaces:
      out.assign(size, ' ');
      break;
    case DataKind::kRandom:
      for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
      break;
    case DataKind::kText: {
      // Read once per process, on first use; later calls slice the same bytes whatever their seed.
      static const std::vector<std::uint8_t> text = ReadFixture("gpl3.txt");
      FillFromSlices(text, size, rng, out);
      break;
    }
    case DataKind::kBinary: {
      static const std::vector<std::uint8_t> dll = ReadFixture("msrle32.dll");
      FillFromSlices(dll, size, rng, out);
      break;
    }
    case DataKind::kMixed:
      while (out.size() < size) {
        const std::size_t left = size - out.size();
        const std::size_t len = std::min<std::size_t>(left, 1 + rng() % 200);
        switch (rng() % 4) {
          case 0:  // a run
            out.insert(out.end(), len, static_cast<std::uint8_t>(rng()));
            break;
          case 1:  // random bytes
            for (std::size_t k = 0; k < len; ++k) out.push_back(static_cast<std::uint8_t>(rng()));
            break;
          case 2:  // a repeat from anywhere up to 5000 bytes back, also overlapping
            // There is nothing to repeat yet, so this step adds a single space and ignores len.
            if (out.empty()) {
              out.push_back(' ');
            } else {
              const std::size_t back = 1 + rng() % std::min<std::size_t>(out.size(), 5000);
              const std::size_t from = out.size() - back;
              // Going byte by byte lets the repeat read what it has just written: after "ab", back
              // 2 and len 5 append "ababa". An index also stays valid if the vector grows, where
              // an iterator might not.
              for (std::size_t k = 0; k < len; ++k) out.push_back(out[from + k]);
            }
            break;
          default:  // spaces, which the window starts with
            out.insert(out.end(), len, ' ');
            break;
        }
      }
      break;
  }
  return out;
}
