// The decoder against hand-made streams, and the optimised tree against the
// plain reference model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lzh/code_table.h"
#include "lzh/code_tree.h"
#include "lzh/decoder.h"
#include "lzh/lzh_exceptions.h"
#include "lzh/sources.h"
#include "tests/host/codec_support.h"
#include "tests/host/allocation_support.h"
#include "tests/host/procedure_support.h"
#include "tests/host/reference_decoder_support.h"
#include "tests/host/stream_writer_support.h"
#include "tests/host/test_support.h"

namespace {

Bytes Decode(std::int32_t size, Bytes stream) {
  ResetRecorded(std::move(stream));
  LzhDecode(size, RecordingSource, RecordingSink);
  EXPECT_EQ(Recorded.bad_counts, 0u) << "a procedure was called with a count other than 1";
  return Recorded.output;
}

Bytes Repeat(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

// ---------------------------------------------------------------------------
// Streams written bit by bit.

struct BitCase {
  const char* name;
  const char* bits;
  std::int32_t size;
  Bytes expected;
  std::size_t source_calls;
};

class HandWrittenStream : public testing::TestWithParam<BitCase> {};

TEST_P(HandWrittenStream, DecodesToExpectedBytesWithExpectedSourceCalls) {
  const BitCase& c = GetParam();
  EXPECT_EQ(Decode(c.size, PackBits(c.bits)), c.expected);
  EXPECT_EQ(Recorded.sink_calls, c.expected.size());
  EXPECT_EQ(Recorded.source_calls, c.source_calls);
}

// Initial codes: symbols 0..115 have 9 bits, 116..313 have 8; siblings differ
// in their last bit. A stream of B bits costs ceil(B / 8) + 1 source calls.
INSTANTIATE_TEST_SUITE_P(
    InitialCodes, HandWrittenStream,
    testing::Values(
        BitCase{"Symbol116AllZeros", "00000000", 1, {0x74}, 2},
        BitCase{"Symbol117", "00000001", 1, {0x75}, 2},
        BitCase{"Symbol0", "110001100", 1, {0x00}, 3},
        BitCase{"Symbol1", "110001101", 1, {0x01}, 3},
        // Symbol 313 is a copy of 60; position 0 is distance 1, which repeats
        // the last byte before the output: one of the initial spaces.
        BitCase{"Symbol313CopyOfSixtySpaces", "11000101 000 000000", 1, Repeat(0x20, 60), 4},
        // Symbol 312 (copy of 59), position 9: reaches into the spaces.
        BitCase{"Symbol312CopyFromSpaces", "11000100 000 001001", 1, Repeat(0x20, 59), 4},
        // The size is not looked at inside a copy: all 60 bytes come out, and
        // the loop stops at the next check.
        BitCase{"CopyPassesSizeByFiftyNine", "11000101 000 000000", 2, Repeat(0x20, 60), 4},
        BitCase{"TwoLiterals", "00000000 00000001", 2, {0x74, 0x75}, 3}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Size and source edge cases.

class NoOutputForSize : public testing::TestWithParam<std::int32_t> {};

TEST_P(NoOutputForSize, CallsNeitherProcedure) {
  EXPECT_TRUE(Decode(GetParam(), PackBits("11000101 000 000000")).empty());
  EXPECT_EQ(Recorded.source_calls, 0u);
  EXPECT_EQ(Recorded.sink_calls, 0u);
}

INSTANTIATE_TEST_SUITE_P(ZeroAndNegative, NoOutputForSize,
                         testing::Values(0, -1, -60, INT32_MIN));

TEST(EmptySource, SizeOneGivesSymbol116) {
  EXPECT_EQ(Decode(1, {}), Bytes{0x74});
  EXPECT_EQ(Recorded.source_calls, 2u);
}

TEST(EmptySource, SizeTwoGivesSixtyOneBytesOf0x74) {
  // After the first update the all-zero path leads to symbol 313, a copy of
  // 60, and the zero bits of its position give distance 1.
  EXPECT_EQ(Decode(2, {}), Repeat(0x74, 61));
  EXPECT_EQ(Recorded.source_calls_past_end, Recorded.source_calls);
}

TEST(EmptySource, LargeSizeEndsWithinSizePlusFiftyNine) {
  const Bytes out = Decode(100000, {});
  EXPECT_GE(out.size(), 100000u);
  EXPECT_LE(out.size(), 100059u);
}

TEST(SourceCalls, OneBeyondTheLastByteUsed) {
  // A decode that ends on a byte boundary asks for exactly one byte more than
  // the stream holds, and gets it answered with 0 bytes.
  StreamWriter w;
  std::size_t produced = 0;
  for (int i = 0; i < 500; ++i) {
    w.Literal(static_cast<std::uint8_t>(i * 37));
    ++produced;
    if (i % 5 == 2) {
      w.Copy(3 + i % 58, 1 + (i * 131) % 4096);
      produced += 3 + i % 58;
    }
  }
  while (w.bits().size() % 8 != 0) {
    w.Literal('x');
    ++produced;
  }
  const Bytes stream = w.Stream();
  const Bytes out = Decode(static_cast<std::int32_t>(produced), stream);
  EXPECT_EQ(out.size(), produced);
  EXPECT_EQ(Recorded.source_calls, stream.size() + 1);
  EXPECT_EQ(Recorded.source_calls_past_end, 1u);
}

TEST(SourceCalls, AnsweredWithNoByteCountsAsZeroBits) {
  // A source that reports 0 bytes moved, whatever it left in the buffer,
  // supplies a zero byte; the decode goes on.
  struct Garbage {
    static void Source(void* buffer, std::uint16_t, std::uint16_t& actual) {
      *static_cast<std::uint8_t*>(buffer) = 0xFF;
      actual = 0;
    }
  };
  ResetRecorded({});
  LzhDecode(2, Garbage::Source, RecordingSink);
  EXPECT_EQ(Recorded.output, Repeat(0x74, 61));
}

// ---------------------------------------------------------------------------
// Copies.

TEST(Copy, AtDistance4096ReadsTheByteBeforeOverwritingIt) {
  StreamWriter w;
  Bytes expected;
  for (int i = 0; i < 4096; ++i) {
    const auto b = static_cast<std::uint8_t>((i * 7 + i / 256) & 0xFF);
    w.Literal(b);
    expected.push_back(b);
  }
  w.Copy(60, 4096);
  for (int m = 0; m < 60; ++m) expected.push_back(expected[m]);
  w.Copy(60, 4096);
  for (int m = 60; m < 120; ++m) expected.push_back(expected[m]);
  EXPECT_EQ(Decode(static_cast<std::int32_t>(expected.size()), w.Stream()), expected);
}

TEST(Copy, AtDistanceOneRepeatsTheLastByte) {
  StreamWriter w;
  w.Literal('a');
  w.Literal('b');
  w.Copy(10, 1);
  EXPECT_EQ(Decode(12, w.Stream()), (Bytes{'a', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b', 'b'}));
}

TEST(Copy, OverlappingItsOwnOutputRepeatsAPattern) {
  StreamWriter w;
  for (char c : std::string("abc")) w.Literal(static_cast<std::uint8_t>(c));
  w.Copy(8, 3);
  EXPECT_EQ(Decode(11, w.Stream()), (Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b'}));
}

TEST(Copy, ReachingBeforeTheOutputYieldsSpaces) {
  StreamWriter w;
  w.Literal('X');
  w.Copy(5, 4);  // back past 'X' into the spaces: "   X" then the copy's own bytes
  EXPECT_EQ(Decode(6, w.Stream()), (Bytes{'X', ' ', ' ', ' ', 'X', ' '}));
}

TEST(Copy, ReachingPastTheSpacesReadsClearedBytes) {
  // Positions 4036..4095 are written by the first 60 output bytes only; a copy
  // that reaches them earlier finds zeros, never leftover memory.
  StreamWriter w;
  w.Literal('Y');
  w.Copy(4, 4094);  // starts at window position 4037 + 4096 - 4094 = 4039
  EXPECT_EQ(Decode(5, w.Stream()), (Bytes{'Y', 0, 0, 0, 0}));
  StreamWriter first;
  first.Copy(3, 4096);  // the write position itself, before it is written
  EXPECT_EQ(Decode(3, first.Stream()), (Bytes{0, 0, 0}));
}

TEST(Copy, ClearedTailDoesNotDependOnEarlierDecodes) {
  // The tables are obtained afresh for each decode; a decode that filled the
  // whole window must not leak into the next one's unwritten tail.
  Decode(1000000, PackBits(std::string(20000, '1')));
  StreamWriter w;
  w.Copy(60, 4096);
  EXPECT_EQ(Decode(60, w.Stream()), Repeat(0, 60));
}

// The window slides its last 4096 bytes to the front every 32 KiB of output:
// copies at every reach, of every length, go on across many slides, one byte
// at a time through the procedures and in steps through lent memory, and give
// what the reference gives. A literal between the copies moves the point
// where a copy meets a slide.
struct SlideCase {
  const char* name;
  unsigned distance;
};

class CopyAcrossSlides : public testing::TestWithParam<SlideCase> {};

TEST_P(CopyAcrossSlides, GivesTheReferenceBytes) {
  const unsigned distance = GetParam().distance;
  std::mt19937 rng(distance);
  StreamWriter w;
  std::int32_t size = 0;
  for (; size < 4096; ++size) w.Literal(static_cast<std::uint8_t>(rng()));
  for (unsigned n = 0; size < 150000; ++n) {
    const unsigned length = kMinMatch + n % (kMaxMatch - kMinMatch + 1);
    w.Copy(length, distance);
    w.Literal(static_cast<std::uint8_t>(rng()));
    size += static_cast<std::int32_t>(length) + 1;
  }
  const Bytes stream = w.Stream();
  const ReferenceResult ref = ReferenceDecode(size, stream);
  ASSERT_EQ(ref.output.size(), static_cast<std::size_t>(size));
  EXPECT_EQ(Decode(size, stream), ref.output);
  Bytes lent;
  LzhDecoder decoder;
  SpanSource source(stream);
  VectorSink sink(lent);
  static_assert(LendingSource<SpanSource> && LendingSink<VectorSink>);
  decoder.Decode(size, source, sink);
  EXPECT_EQ(lent, ref.output);
}

INSTANTIATE_TEST_SUITE_P(Distances, CopyAcrossSlides,
                         testing::Values(SlideCase{"one", 1}, SlideCase{"two", 2},
                                         SlideCase{"seven", 7}, SlideCase{"eight", 8},
                                         SlideCase{"nine", 9}, SlideCase{"sixty_one", 61},
                                         SlideCase{"the_window_less_one", 4095},
                                         SlideCase{"the_whole_window", 4096}),
                         [](const testing::TestParamInfo<SlideCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The tree.

void ExpectSameTree(const CodeTree& t, const ReferenceTree& r, const char* where) {
  ASSERT_EQ(std::memcmp(t.Counts, r.Counts, sizeof r.Counts), 0) << where;
  ASSERT_EQ(std::memcmp(t.Child, r.Child, sizeof r.Child), 0) << where;
  ASSERT_EQ(std::memcmp(t.Parent, r.Parent, sizeof r.Parent), 0) << where;
}

void ExpectInvariants(const CodeTree& t) {
  for (int i = 0; i + 1 < kTreeSize; ++i) ASSERT_LE(t.Counts[i], t.Counts[i + 1]) << i;
  ASSERT_EQ(t.Counts[kTreeSize], 0xFFFF);
  for (int i = 0; i < kTreeSize; ++i) {
    const unsigned c = t.Child[i];
    if (c >= kLeafBase) {
      ASSERT_EQ(t.Parent[c], i);
    } else {
      ASSERT_LT(c + 1, static_cast<unsigned>(i));
      ASSERT_EQ(t.Parent[c], i);
      ASSERT_EQ(t.Parent[c + 1], i);
      ASSERT_EQ(t.Counts[i], t.Counts[c] + t.Counts[c + 1]);
    }
  }
}

TEST(CodeTree, InitialTreeMatchesTheDescription) {
  CodeTree t;
  InitTree(t);
  ReferenceTree r;
  ExpectSameTree(t, r, "initial");
  ExpectInvariants(t);
  EXPECT_EQ(t.Counts[kRootNode], kSymbolCount);
}

TEST(CodeTree, FirstRebuildWithinSymbol32455) {
  CodeTree t;
  InitTree(t);
  ReferenceTree r;
  std::mt19937 rng(7);
  for (int n = 1; n < kFirstRebuildSymbol; ++n) {
    const unsigned s = rng() % kSymbolCount;
    UpdateTree(t, s);
    r.Update(s);
  }
  EXPECT_EQ(t.Counts[kRootNode], kCountLimit);
  EXPECT_EQ(r.rebuilds, 0);
  ExpectSameTree(t, r, "before the rebuild");
  // The 32455th symbol's update halves the counts first, then raises them.
  UpdateTree(t, 5);
  r.Update(5);
  EXPECT_EQ(r.rebuilds, 1);
  ExpectSameTree(t, r, "after the rebuild");
  ExpectInvariants(t);
  EXPECT_LT(t.Counts[kRootNode], kCountLimit / 2 + kSymbolCount + 1);
}

// Skewed symbol streams exchange nodes on most updates and cross many
// rebuilds; the tree must stay identical to the reference step by step.
class TreeAgainstReference : public testing::TestWithParam<double> {};

TEST_P(TreeAgainstReference, StaysIdenticalThroughUpdatesAndRebuilds) {
  CodeTree t;
  InitTree(t);
  ReferenceTree r;
  std::mt19937 rng(11);
  std::geometric_distribution<unsigned> skewed(GetParam());
  for (int n = 0; n < 150000; ++n) {
    const unsigned s = (skewed(rng) * 37 + (n / 20000) * 11) % kSymbolCount;
    UpdateTree(t, s);
    r.Update(s);
    if (n < 2000 || n % 97 == 0) ExpectSameTree(t, r, "after an update");
    if (HasFatalFailure()) return;
  }
  ExpectSameTree(t, r, "at the end");
  ExpectInvariants(t);
  EXPECT_GT(r.rebuilds, 3);
}

INSTANTIATE_TEST_SUITE_P(Skews, TreeAgainstReference, testing::Values(0.5, 0.05, 0.005));

// The decoder's own walk and update (DecodeSymbol), one symbol at a time:
// each symbol's codeword in the reference tree must decode to that symbol,
// taking all its bits and no more, and leave the tree as the reference's
// update leaves it; the table and the levels that the update keeps beside
// the tree must be what the tree's links say. The schedules of symbols move
// leaves between every level: a flat tree, skewed counts that exchange nodes
// on most updates, long runs that lift one symbol to the top levels of the
// tree and drop it again, and Fibonacci-shaped counts that make codewords
// far longer than the table's reach; each crosses several rebuilds.

// A codeword as DecodeSymbol reads it; past its end come zeros.
class CodeBits {
 public:
  explicit CodeBits(const std::string& code) : length_(code.size()) {
    for (const char c : code) code_ = code_ << 1 | (c == '1' ? 1u : 0u);
  }
  unsigned Peek() const {
    unsigned v = 0;
    for (std::size_t i = 0; i < kTableBits; ++i) v = v << 1 | At(taken_ + i);
    return v;
  }
  void Skip(unsigned n) { taken_ += n; }
  unsigned Bit() { return At(taken_++); }
  std::size_t Taken() const { return taken_; }

 private:
  unsigned At(std::size_t i) const { return i < length_ ? (code_ >> (length_ - 1 - i)) & 1u : 0u; }
  std::uint32_t code_ = 0;  // a codeword has at most 21 bits
  std::size_t length_;
  std::size_t taken_ = 0;
};

// The level and code of every node, and the entries, found from the tree's
// links alone.
void ExpectTableOf(const CodeTree& t, const CodeTable& table, const char* where) {
  for (std::size_t n = 0; n < kTreeSize; ++n) {
    unsigned level = 0, code = 0;
    for (std::size_t m = n; m != kRootNode; m = t.Parent[m], ++level)
      code |= static_cast<unsigned>(m - t.Child[t.Parent[m]]) << level;
    ASSERT_EQ(table.Level[n], level) << where << ": node " << n;
    if (level >= 1 && level < kTableBits) {
      ASSERT_EQ(table.Code[n], code) << where << ": node " << n;
    }
  }
  for (unsigned v = 0; v < kTableEntries; ++v) {
    unsigned levels = 1;
    std::size_t node = t.Child[kRootNode] + (v >> (kTableBits - 1));
    for (; levels < kTableBits && t.Child[node] < kLeafBase; ++levels)
      node = t.Child[node] + ((v >> (kTableBits - 1 - levels)) & 1u);
    ASSERT_EQ(table.Entry[v], node | levels << kEntryNodeBits) << where << ": entry " << v;
  }
}

struct ScheduleCase {
  const char* name;
  std::vector<unsigned> (*symbols)();
  std::size_t longest;  // a codeword at least this long comes up
};

void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

std::vector<unsigned> Uniform() {
  std::mt19937 rng(3);
  std::vector<unsigned> s(100000);
  for (unsigned& symbol : s) symbol = rng() % kSymbolCount;
  return s;
}

std::vector<unsigned> Skewed() {
  std::mt19937 rng(5);
  std::geometric_distribution<unsigned> skewed(0.03);
  std::vector<unsigned> s(100000);
  for (std::size_t n = 0; n < s.size(); ++n) s[n] = (skewed(rng) * 37 + n / 20000 * 11) % kSymbolCount;
  return s;
}

std::vector<unsigned> Runs() {
  std::mt19937 rng(7);
  std::vector<unsigned> s;
  while (s.size() < 100000) s.insert(s.end(), 1 + rng() % 6000, rng() % kSymbolCount);
  return s;
}

// Symbol j repeated 400 F(j) times, j = 0, 1, ...: each count near the sum
// of the two below it, a chain of levels above the leaves still at 1.
std::vector<unsigned> Fibonacci() {
  std::vector<unsigned> s;
  for (unsigned j = 0, f = 1, g = 1; s.size() < 150000; ++j, g += f, f = g - f)
    s.insert(s.end(), 400 * f, j % kSymbolCount);
  return s;
}

class DecodeSymbolAgainstReference : public testing::TestWithParam<ScheduleCase> {};

TEST_P(DecodeSymbolAgainstReference, DecodesAndUpdatesAsTheReference) {
  CodeTree t;
  CodeTable table;
  InitTree(t);
  BuildTable(t, table);
  ExpectTableOf(t, table, "initial");
  ReferenceTree r;
  std::size_t longest = 0;
  const std::vector<unsigned> symbols = GetParam().symbols();
  for (std::size_t n = 0; n < symbols.size(); ++n) {
    const unsigned s = symbols[n];
    const std::string code = r.CodeOf(s);
    longest = std::max(longest, code.size());
    CodeBits bits(code);
    const int rebuilds = r.rebuilds;
    ASSERT_EQ(lzh_detail::DecodeSymbol(t, table, bits), s) << "symbol " << n << ", code " << code;
    ASSERT_EQ(bits.Taken(), code.size()) << "symbol " << n;
    r.Update(s);
    if (n < 2000 || n % 97 == 0 || r.rebuilds != rebuilds) {
      ExpectSameTree(t, r, "after an update");
      ExpectTableOf(t, table, "after an update");
    }
    if (HasFatalFailure()) return;
  }
  ExpectSameTree(t, r, "at the end");
  ExpectTableOf(t, table, "at the end");
  EXPECT_GE(r.rebuilds, 3);
  EXPECT_GE(longest, GetParam().longest);
}

INSTANTIATE_TEST_SUITE_P(Schedules, DecodeSymbolAgainstReference,
                         testing::Values(ScheduleCase{"uniform", Uniform, kTableBits + 1},
                                         ScheduleCase{"skewed", Skewed, 14}, ScheduleCase{"runs", Runs, 14},
                                         ScheduleCase{"fibonacci", Fibonacci, 17}),
                         [](const testing::TestParamInfo<ScheduleCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Whole decodes against the reference.

class DecodeAgainstReference : public testing::TestWithParam<int> {};

TEST_P(DecodeAgainstReference, SameOutputAndSourceCalls) {
  std::mt19937 rng(static_cast<unsigned>(GetParam()));
  // Random bytes, and bytes with few one bits, which decode to many copies.
  Bytes stream(20000 + rng() % 60000);
  const bool sparse = GetParam() % 2 == 0;
  for (auto& b : stream) b = static_cast<std::uint8_t>(sparse ? (rng() & rng() & rng()) : rng());
  const std::int32_t size = static_cast<std::int32_t>(100000 + rng() % 300000);
  const ReferenceResult ref = ReferenceDecode(size, stream);
  EXPECT_EQ(Decode(size, stream), ref.output);
  EXPECT_EQ(Recorded.source_calls, ref.source_calls);
  // The same in lent memory, where the table finds the symbols.
  Bytes lent;
  SpanSource source(stream);
  VectorSink sink(lent);
  LzhDecoder().Decode(size, source, sink);
  EXPECT_EQ(lent, ref.output);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DecodeAgainstReference, testing::Range(1, 9));

// ---------------------------------------------------------------------------
// Failures.

TEST(DecoderFailure, TablesThatCannotBeObtained) {
  {
    ResetRecorded({});
    LzhAllocationFailureCountdown = 1;
    try {
      LzhDecode(10, RecordingSource, RecordingSink);
      ADD_FAILURE() << "no exception";
    } catch (const ElzhException& e) {
      EXPECT_EQ(e.Message(), "LZH : Cannot get memory for dictionary tables");
      EXPECT_STREQ(e.ClassName(), "ElzhException");
    }
    LzhAllocationFailureCountdown = 0;
    EXPECT_EQ(Recorded.source_calls, 0u);
    EXPECT_EQ(Recorded.sink_calls, 0u);
  }
  EXPECT_EQ(Decode(1, {}), Bytes{0x74}) << "a later decode works";
}

TEST(DecoderFailure, ExceptionFromSourceOrSinkPassesThrough) {
  const Bytes stream = PackBits(std::string(4000, '0') + std::string(4000, '1'));
  ResetRecorded(stream);
  Recorded.throw_on_source_call = 50;
  EXPECT_THROW(LzhDecode(100000, RecordingSource, RecordingSink), std::runtime_error);
  const Bytes partial_from_source = Recorded.output;
  ResetRecorded(stream);
  Recorded.throw_on_sink_call = 1000;
  EXPECT_THROW(LzhDecode(100000, RecordingSource, RecordingSink), std::runtime_error);
  EXPECT_EQ(Recorded.output.size(), 999u);
  // Nothing carries over into the next decode.
  const ReferenceResult ref = ReferenceDecode(100000, stream);
  EXPECT_EQ(Decode(100000, stream), ref.output);
  EXPECT_EQ(Bytes(ref.output.begin(), ref.output.begin() + partial_from_source.size()),
            partial_from_source);
}

}  // namespace
