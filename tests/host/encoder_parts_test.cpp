// The encoder's parts on their own: the match finder against a search of
// every candidate, and the code lengths that price the parse against the
// codewords that are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "lzh/huffman_model.h"
#include "lzh/match_finder.h"
#include "lzh/format.h"
#include "tests/host/test_support.h"

namespace {

// The byte at input index i: copies refer only to the input itself, never to
// the window's initial spaces before it.
std::uint8_t WindowByte(const std::vector<std::uint8_t>& input, std::ptrdiff_t i) {
  EXPECT_GE(i, 0) << "reaches before the input, into the initial window";
  return i < 0 ? std::uint8_t{' '} : input[static_cast<std::size_t>(i)];
}

// For every length 3..limit, the nearest distance whose copy reaches at least
// that length at `at`, or 0; by trying every distance the window allows.
std::vector<int> NearestByLength(const std::vector<std::uint8_t>& input, std::size_t at,
                                 std::size_t end, int limit) {
  std::vector<int> nearest(static_cast<std::size_t>(limit) + 1, 0);
  const int most = static_cast<int>(std::min<std::size_t>(4096, at));
  const int available = static_cast<int>(std::min<std::size_t>(60, end - at));
  for (int d = most; d >= 1; --d) {
    int len = 0;
    const auto pos = static_cast<std::ptrdiff_t>(at);
    while (len < available &&
           WindowByte(input, pos - d + len) == input[at + static_cast<std::size_t>(len)])
      ++len;
    for (int l = 3; l <= std::min(len, limit); ++l) nearest[static_cast<std::size_t>(l)] = d;
  }
  return nearest;
}

struct FinderCase {
  DataKind kind;
  std::size_t size;
  std::size_t first;  // where the finder starts reporting
};

class MatchFinderAgainstAllCandidates : public testing::TestWithParam<FinderCase> {};

TEST_P(MatchFinderAgainstAllCandidates, ReportsEveryLengthAtItsNearestDistance) {
  const auto [kind, size, first] = GetParam();
  const auto input = MakeData(kind, size, 99);
  MatchFinder finder(input, first, input.size());
  std::array<Match, MatchFinder::kMaxMatches> found{};
  constexpr int kExact = 60;
  for (std::size_t at = first; at < input.size(); ++at) {
    SCOPED_TRACE(testing::Message() << "at " << at);
    ASSERT_EQ(finder.Position(), at);
    const int count = finder.Find(found.data());
    const std::vector<int> nearest = NearestByLength(input, at, input.size(), kExact);
    std::vector<int> reported(kExact + 1, 0);
    int previous = kMinMatch - 1;
    for (int m = 0; m < count; ++m) {
      const Match match = found[static_cast<std::size_t>(m)];
      ASSERT_GT(match.length, previous) << "lengths must rise";
      ASSERT_GE(match.distance, 1);
      ASSERT_LE(match.distance, std::min<std::size_t>(4096, at))
          << "reaches before the input, into the initial window";
      ASSERT_LE(at + match.length, input.size()) << "runs past the end";
      for (int k = 0; k < match.length; ++k) {
        ASSERT_EQ(WindowByte(input, static_cast<std::ptrdiff_t>(at) - match.distance + k),
                  input[at + static_cast<std::size_t>(k)])
            << "not a copy";
      }
      for (int l = previous + 1; l <= std::min<int>(match.length, kExact); ++l)
        reported[static_cast<std::size_t>(l)] = match.distance;
      previous = match.length;
    }
    ASSERT_EQ(reported, nearest);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MatchFinderAgainstAllCandidates,
                         testing::Values(FinderCase{DataKind::kText, 9000, 0},
                                         FinderCase{DataKind::kBinary, 9000, 0},
                                         FinderCase{DataKind::kMixed, 12000, 0},
                                         FinderCase{DataKind::kSpaces, 5000, 0},
                                         // Starting inside the input, as a segment does: the window
                                         // before it must be in the tree already.
                                         FinderCase{DataKind::kMixed, 16000, 7000},
                                         FinderCase{DataKind::kBinary, 12000, 2000}),
                         [](const auto& info) {
                           return std::string(DataKindName(info.param.kind)) + "_from_" +
                                  std::to_string(info.param.first);
                         });

TEST(MatchFinder, StopsCopiesAtTheGivenEnd) {
  const std::vector<std::uint8_t> input(1000, 'z');
  MatchFinder finder(input, 0, 500);
  std::array<Match, MatchFinder::kMaxMatches> found{};
  for (std::size_t at = 0; at < 500; ++at) {
    const int count = finder.Find(found.data());
    for (int m = 0; m < count; ++m)
      ASSERT_LE(at + found[static_cast<std::size_t>(m)].length, 500u) << "at " << at;
  }
}

TEST(HuffmanModel, CodeLengthsAgreeWithTheCodewordsThroughRebuilds) {
  // The parse prices symbols by CodeLengths, the writer sends CodeOf: they
  // must agree at every step, also after the tree is rebuilt (the first
  // rebuild comes with the 32455th symbol).
  HuffmanModel model;
  std::mt19937 rng(313);
  std::array<std::uint8_t, kSymbolCount> lengths{};
  for (int step = 0; step < 80000; ++step) {
    if (step % 997 == 0) {
      model.CodeLengths(lengths);
      for (int s = 0; s < kSymbolCount; ++s)
        ASSERT_EQ(lengths[static_cast<std::size_t>(s)], model.CodeOf(s).length)
            << "symbol " << s << " after " << step << " steps";
    }
    // Skewed, as real data is: small symbols far more often.
    const int symbol = static_cast<int>(std::min<unsigned>(rng() % 400, rng() % 314));
    model.Update(symbol);
  }
}

TEST(HuffmanModel, InitialCodesAreThoseTheDecoderStartsWith) {
  const HuffmanModel model;
  EXPECT_EQ(model.CodeOf(116).length, 8);
  EXPECT_EQ(model.CodeOf(116).bits, 0b00000000u);
  EXPECT_EQ(model.CodeOf(0).length, 9);
  EXPECT_EQ(model.CodeOf(0).bits, 0b110001100u);
  EXPECT_EQ(model.CodeOf(313).length, 8);
  EXPECT_EQ(model.CodeOf(313).bits, 0b11000101u);
}

TEST(PositionCode, CostsGrowWithTheDistance) {
  EXPECT_EQ(PositionCost(0), 9);
  EXPECT_EQ(PositionCost(63), 9);
  EXPECT_EQ(PositionCost(64), 10);
  EXPECT_EQ(PositionCost(4095), 14);
  for (int p = 1; p < 4096; ++p) ASSERT_GE(PositionCost(p), PositionCost(p - 1));
}

}  // namespace
