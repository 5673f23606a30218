// The codec's shape: the one header parse, the decoder object with its
// template source and sink, the one decode call with its policy, its block
// sink and its verdict, and decodes that run at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "lzh/decode.h"
#include "lzh/decoder.h"
#include "lzh/driver.h"
#include "lzh/encoder.h"
#include "lzh/format.h"
#include "lzh/lzh_exceptions.h"
#include "lzh/sources.h"
#include "lzh/verdict.h"
#include "tests/host/codec_support.h"
#include "tests/host/hzl_run_support.h"
#include "tests/host/reference_decoder_support.h"
#include "tests/host/test_support.h"

namespace {

// --- the header

struct HeaderCase {
  const char* name;
  Bytes bytes;
  HeaderStatus status;
  std::int32_t size;
};

class ContainerHeaderParse : public testing::TestWithParam<HeaderCase> {};

TEST_P(ContainerHeaderParse, SaysWhatTheFirstBytesAre) {
  const HeaderCase& c = GetParam();
  const ContainerHeader h = ParseContainerHeader(c.bytes);
  EXPECT_EQ(h.Status, c.status);
  EXPECT_EQ(h.DecodedSize, c.size);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, ContainerHeaderParse,
    testing::Values(
        HeaderCase{"Empty", {}, HeaderStatus::kNoSignature, 0},
        HeaderCase{"ThreeBytes", {'!', 'H', 'Z'}, HeaderStatus::kNoSignature, 0},
        // The signature is compared whole, before the size is looked at.
        HeaderCase{"WrongSignatureShort", {'M', 'Z'}, HeaderStatus::kNoSignature, 0},
        HeaderCase{"WrongSignature", {'!', 'H', 'Z', 'l', 1, 0, 0, 0}, HeaderStatus::kNotContainer, 0},
        HeaderCase{"SignatureOnly", {'!', 'H', 'Z', 'L'}, HeaderStatus::kNoSize, 0},
        HeaderCase{"SevenBytes", {'!', 'H', 'Z', 'L', 1, 2, 3}, HeaderStatus::kNoSize, 0},
        // 21 48 5A 4C E8 7B 08 00 declares 556008 bytes.
        HeaderCase{"Size", {0x21, 0x48, 0x5A, 0x4C, 0xE8, 0x7B, 0x08, 0x00}, HeaderStatus::kComplete,
                   556008},
        HeaderCase{"SizeWithStreamBehind", {'!', 'H', 'Z', 'L', 2, 0, 0, 0, 0xFF, 0xFF},
                   HeaderStatus::kComplete, 2},
        HeaderCase{"Bit31IsNegative", {'!', 'H', 'Z', 'L', 0, 0, 0, 0x80}, HeaderStatus::kComplete,
                   INT32_MIN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerHeaderParse, MakesWhatItReads) {
  for (const std::uint32_t size : {0u, 1u, 556008u, 0x7FFFFFFFu}) {
    const auto h = MakeContainerHeader(size);
    const ContainerHeader back = ParseContainerHeader(h);
    EXPECT_TRUE(back.Complete());
    EXPECT_EQ(back.DecodedSize, static_cast<std::int32_t>(size));
  }
}

// --- the decoder object

// A sink that lends room only now and then, and then little of it, so that
// steps go both ways into it, and keeps what it is given.
class PatchySink {
 public:
  explicit PatchySink(unsigned seed) : rng_(seed) {}
  void WriteByte(std::uint8_t b) { out.push_back(b); }
  LentOutput Lend() {
    lent_at_ = out.size();
    out.resize(lent_at_ + (rng_() % 3 == 0 ? rng_() % 70 : 60 + rng_() % 300));
    return {out.data() + lent_at_, out.size() - lent_at_};
  }
  void Filled(std::size_t n) { out.resize(lent_at_ + n); }
  Bytes out;

 private:
  std::mt19937 rng_;
  std::size_t lent_at_ = 0;
};

Bytes RandomStream(unsigned seed, std::size_t size) {
  std::mt19937 rng(seed);
  Bytes stream(size);
  // Few one bits: many long copies.
  for (auto& b : stream) b = static_cast<std::uint8_t>(rng() & rng() & rng());
  return stream;
}

TEST(DecoderObject, StepsIntoLentRoomOrByteByByteGiveTheReferenceOutput) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const Bytes stream = RandomStream(seed, 30000);
    const ReferenceResult ref = ReferenceDecode(200000, stream);
    LzhDecoder decoder;
    SpanSource source(stream);
    PatchySink sink(seed);
    decoder.Decode(200000, source, sink);
    EXPECT_EQ(sink.out, ref.output) << "seed " << seed;
  }
}

// What a source and a sink do outside, in order: each fetch of the next piece
// of the stream with where it begins, each block given on with its size.
using Events = std::vector<std::string>;

// The stream in pieces of random length, as reads of a file give it; lends
// the piece it holds.
class PiecewiseSource {
 public:
  PiecewiseSource(const Bytes& stream, unsigned seed, Events& events)
      : stream_(stream), rng_(seed), events_(events) {}

  bool ReadByte(std::uint8_t& byte) {
    if (next_ == end_) {
      events_.push_back("fetch at " + std::to_string(end_));
      begin_ = end_;
      end_ = std::min(stream_.size(), end_ + 1 + rng_() % (rng_() % 4 == 0 ? 3000 : 20));
      if (next_ == end_) {
        ++past_end_;
        return false;
      }
    }
    byte = stream_[next_++];
    return true;
  }
  LentInput Lend() const { return {stream_.data() + begin_, next_ - begin_, end_ - begin_}; }
  void HandedOut(std::size_t next) { next_ = begin_ + next; }

  // Bytes handed out and calls that found none: one call each, byte by byte.
  std::size_t Asked() const { return next_ + past_end_; }

 private:
  const Bytes& stream_;
  std::mt19937 rng_;
  Events& events_;
  std::size_t begin_ = 0, next_ = 0, end_ = 0;
  std::size_t past_end_ = 0;
};

// Gathers the output in blocks of random size and gives each on when full, at
// the next byte; lends the rest of the block.
class BlockwiseSink {
 public:
  BlockwiseSink(unsigned seed, Events& events) : rng_(seed), events_(events) { NewBlock(); }

  void WriteByte(std::uint8_t byte) {
    if (count_ == block_.size()) Flush();
    block_[count_++] = byte;
  }
  LentOutput Lend() { return {block_.data() + count_, block_.size() - count_}; }
  void Filled(std::size_t n) { count_ += n; }
  void Flush() {
    events_.push_back("block of " + std::to_string(count_));
    out.insert(out.end(), block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(count_));
    NewBlock();
  }
  Bytes out;

 private:
  void NewBlock() {
    block_.assign(1 + rng_() % (rng_() % 4 == 0 ? 5000 : 200), 0);
    count_ = 0;
  }
  std::mt19937 rng_;
  Events& events_;
  Bytes block_;
  std::size_t count_ = 0;
};

// The same source and sink with nothing to lend: the decoder goes byte by byte.
template <typename S>
struct SourceByteByByte {
  S& source;
  bool ReadByte(std::uint8_t& byte) { return source.ReadByte(byte); }
};
template <typename S>
struct SinkByteByByte {
  S& sink;
  void WriteByte(std::uint8_t byte) { sink.WriteByte(byte); }
};

struct LendingCase {
  const char* name;
  Bytes stream;
  std::int32_t size;
};

class DecoderLending : public ::testing::TestWithParam<LendingCase> {};

// Taking the stream's bits and writing steps in lent memory, the decoder
// leaves the source and the sink as byte-by-byte calls do, and they fetch and
// give on the same pieces in the same order, across the ends of pieces and
// past the end of the stream.
TEST_P(DecoderLending, SourceAndSinkSeeWhatByteByByteCallsGiveThem) {
  const LendingCase& c = GetParam();
  const ReferenceResult ref = ReferenceDecode(c.size, c.stream);
  for (unsigned seed = 1; seed <= 6; ++seed) {
    Events lent_events, byte_events;
    PiecewiseSource lent_source(c.stream, seed, lent_events), byte_source(c.stream, seed, byte_events);
    BlockwiseSink lent_sink(seed, lent_events), byte_sink(seed, byte_events);
    SourceByteByByte<PiecewiseSource> plain_source{byte_source};
    SinkByteByByte<BlockwiseSink> plain_sink{byte_sink};
    static_assert(LendingSource<PiecewiseSource> && LendingSink<BlockwiseSink>);
    static_assert(!LendingSource<decltype(plain_source)> && !LendingSink<decltype(plain_sink)>);
    LzhDecoder decoder;
    decoder.Decode(c.size, lent_source, lent_sink);
    lent_sink.Flush();
    decoder.Decode(c.size, plain_source, plain_sink);
    byte_sink.Flush();
    EXPECT_EQ(lent_sink.out, ref.output) << "seed " << seed;
    EXPECT_EQ(byte_sink.out, ref.output) << "seed " << seed;
    EXPECT_EQ(lent_source.Asked(), ref.source_calls) << "seed " << seed;
    EXPECT_EQ(lent_events, byte_events) << "seed " << seed;
  }
}

Bytes FixtureStream(const char* name) {
  const Bytes container = ReadFixture(name);
  return Bytes(container.begin() + kContainerHeaderSize, container.end());
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecoderLending,
    ::testing::Values(LendingCase{"text", FixtureStream("gpl3.hzl"), 35149},
                      LendingCase{"text_cut_before_its_end", FixtureStream("gpl3.hzl"), 20000},
                      LendingCase{"random_bits_read_past_the_end", RandomStream(5, 30000), 200000},
                      LendingCase{"incompressible", FixtureStream("random64k.hzl"), 65536}),
    [](const ::testing::TestParamInfo<LendingCase>& info) { return info.param.name; });

TEST(DecoderObject, EachDecodeStartsAfreshAndDecodersDoNotShareState) {
  const Bytes a = RandomStream(7, 20000);
  const Bytes b = ReadFixture("gpl3.hzl");
  const Bytes b_stream(b.begin() + kContainerHeaderSize, b.end());
  const Bytes gpl3 = ReadFixture("gpl3.txt");
  LzhDecoder first, second;
  // Interleaved: a decode on one object leaves the other's alone, and a
  // second decode on the same object starts from the initial state.
  for (int round = 0; round < 2; ++round) {
    Bytes out_a, out_b;
    SpanSource source_a(a), source_b(b_stream);
    VectorSink sink_a(out_a), sink_b(out_b);
    first.Decode(100000, source_a, sink_a);
    second.Decode(static_cast<std::int32_t>(gpl3.size()), source_b, sink_b);
    EXPECT_EQ(out_a, ReferenceDecode(100000, a).output) << "round " << round;
    EXPECT_EQ(out_b, gpl3) << "round " << round;
  }
}

TEST(DecoderObject, DecodesOnManyThreadsAtOnce) {
  const Bytes words = ReadFixture("words.hzl");
  const Bytes expected = ReadFixture("words.txt");
  std::vector<Bytes> outputs(4);
  std::vector<std::thread> threads;
  for (Bytes& out : outputs)
    threads.emplace_back([&] { out = DecodeAsLauncher(words, "words.hzl"); });
  for (std::thread& t : threads) t.join();
  for (const Bytes& out : outputs) EXPECT_TRUE(out == expected);
}

Bytes Cut(const char* fixture, std::size_t drop) {
  Bytes c = ReadFixture(fixture);
  c.resize(c.size() - drop);
  return c;
}

Bytes Padded(const char* fixture, std::size_t extra) {
  Bytes c = ReadFixture(fixture);
  c.resize(c.size() + extra, 0xA5);
  return c;
}

// --- the verdict, and the words for it

struct VerdictCase {
  const char* name;
  Bytes container;
  VerdictKind kind;
  std::string text;  // with NAME for the container's name
};

Bytes Declaring(Bytes c, std::int32_t declared) {
  WriteLe32(c.data() + kContainerSignatureSize, static_cast<std::uint32_t>(declared));
  return c;
}

class ContainerVerdict : public testing::TestWithParam<VerdictCase> {};

// The container delivered by a reader in pieces of `piece` bytes at most, as a
// pipe delivers it.
struct PieceReader {
  const Bytes& container;
  std::size_t piece;
  std::size_t at = 0;
  std::size_t operator()(std::uint8_t* buffer, std::size_t size) {
    const std::size_t n = std::min({size, piece, container.size() - at});
    std::copy_n(container.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
    at += n;
    return n;
  }
};

// The decode call from memory (the tools' check) and from a reader (the
// stream decode) comes to the same verdict, in the same words, with the bytes
// kept or only counted; nothing of a stream that it stopped is written after
// the stop.
TEST_P(ContainerVerdict, IsTheSameInMemoryAndFromAReader) {
  const VerdictCase& c = GetParam();
  SpanSource in_memory(c.container);
  const Decoded check = DecodeKept(in_memory, {PastEnd::kStop});
  const KeptBlocks& kept = check.Written;
  EXPECT_EQ(check.Verdict.Kind, c.kind);
  EXPECT_EQ(check.Verdict.Text("NAME"), c.text);
  struct Counted {
    std::uint64_t bytes = 0;
    void Write(std::span<const std::uint8_t> block) { bytes += block.size(); }
  } counted;
  SpanSource again(c.container);
  BlockSink counted_sink(counted);
  EXPECT_EQ(DecodeContainer(again, counted_sink, {PastEnd::kStop}).Text("NAME"), c.text);
  EXPECT_EQ(counted.bytes, kept.bytes.size());

  for (const std::size_t piece : {std::size_t{3}, std::size_t{1} << 20}) {
    SCOPED_TRACE(testing::Message() << "pieces of " << piece);
    PieceReader read{c.container, piece};
    ReaderSource source(read);
    const Decoded r = DecodeKept(source, {PastEnd::kStop});
    EXPECT_EQ(r.Verdict.Kind, c.kind);
    EXPECT_EQ(r.Verdict.Text("NAME"), c.text);
    if (c.kind == VerdictKind::kCutShort || c.kind == VerdictKind::kHeaderRefused) {
      EXPECT_LT(r.Written.bytes.size(), r.Verdict.Produced + 1);
    } else {
      EXPECT_EQ(r.Written.bytes, kept.bytes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ContainerVerdict,
    testing::Values(
        VerdictCase{"Good", ReadFixture("gpl3.hzl"), VerdictKind::kGood, "good"},
        VerdictCase{"GoodWithBytesBehind", Padded("gpl3.hzl", 100), VerdictKind::kGood, "good"},
        VerdictCase{"SizeZero", ReadFixture("size-zero.hzl"), VerdictKind::kGood, "good"},
        VerdictCase{"NoSignature", ReadFixture("short-3.hzl"), VerdictKind::kHeaderRefused,
                    "Lzrw1 : ERROR READING FROM NAME !"},
        VerdictCase{"NoSize", ReadFixture("short-6.hzl"), VerdictKind::kHeaderRefused,
                    "Lzrw1 : ERROR READING FROM NAME !"},
        VerdictCase{"NotAContainer", ReadFixture("not-a-container.hzl"), VerdictKind::kHeaderRefused,
                    "Lzrw1 : NAME : NOT A COMPRESSED FILE !"},
        VerdictCase{"NegativeSize", ReadFixture("size-negative.hzl"), VerdictKind::kSizeRefused,
                    "declares a negative size (-2147483648): it decodes to nothing"},
        VerdictCase{"CutShort", ReadFixture("gpl3-cut.hzl"), VerdictKind::kCutShort,
                    "the stream is cut short: it ends after 17310 of the 35149 bytes it declares (17839 bytes "
                    "missing)"},
        VerdictCase{"NoStreamForOneByte", MakeContainer(1, {}), VerdictKind::kCutShort,
                    "the stream is cut short: it ends after 0 of the 1 byte it declares (1 byte missing)"},
        // 61 equal bytes declared as 60: a literal and a copy of 60, which is
        // written whole.
        VerdictCase{"LongerThanDeclared", Declaring(EncodeContainer(Bytes(61, 'a')), 60), VerdictKind::kTooLong,
                    "decodes to 61 bytes, 1 more than the declared 60"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContainerVerdict, UnderZeroBitsACutStreamIsDecodedOnAsTheLauncherDoes) {
  const Bytes cut = ReadFixture("gpl3-cut.hzl");
  PieceReader read{cut, 1000};
  ReaderSource source(read);
  const Decoded r = DecodeKept(source, {PastEnd::kZeroBits});
  EXPECT_EQ(r.Verdict.Kind, VerdictKind::kCutShort);
  EXPECT_EQ(r.Verdict.Text("NAME"),
            "the stream is cut short; the missing bits were decoded as zeros, as the launcher does");
  EXPECT_EQ(r.Written.bytes, DecodeAsLauncher(cut, "NAME"));
}

// --- the limit: the most bytes that the decode may write

struct LimitCase {
  const char* name;
  Bytes container;
  std::uint64_t limit;
  VerdictKind kind;
  std::vector<std::size_t> blocks;  // as the writer got them
};

class DecodeLimit : public testing::TestWithParam<LimitCase> {};

// No block that passes the limit reaches the writer, and a header that
// declares 2 GB costs no more than a decode to the limit.
TEST_P(DecodeLimit, NoBlockPastItIsWritten) {
  const LimitCase& c = GetParam();
  SpanSource source(c.container);
  const Decoded decoded = DecodeKept(source, {PastEnd::kZeroBits, c.limit});
  const DecodeVerdict& verdict = decoded.Verdict;
  const KeptBlocks& written = decoded.Written;
  EXPECT_EQ(verdict.Kind, c.kind);
  EXPECT_EQ(written.sizes, c.blocks);
  // What the launcher's decode gives up to one byte past the limit (the
  // decoder's output to a size is the beginning of its output to any larger
  // size).
  const std::int32_t declared = ParseContainerHeader(c.container).DecodedSize;
  const bool cut = declared > 0 && c.limit < static_cast<std::uint64_t>(declared);
  const Bytes all = DecodeAsLauncher(
      cut ? Declaring(c.container, static_cast<std::int32_t>(c.limit + 1)) : c.container, "NAME");
  ASSERT_LE(written.bytes.size(), all.size());
  EXPECT_TRUE(std::equal(written.bytes.begin(), written.bytes.end(), all.begin()));
  if (c.kind == VerdictKind::kPastLimit) {
    EXPECT_GT(verdict.Produced, c.limit);
    EXPECT_LE(verdict.Produced, c.limit + kMaxMatch);
    EXPECT_EQ(verdict.Text("NAME"), "decodes to more than the " + std::to_string(c.limit) +
                                        " bytes that it may write");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DecodeLimit,
    testing::Values(
        LimitCase{"Unlimited", ReadFixture("words.hzl"), kNoOutputLimit, VerdictKind::kGood,
                  {32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 300000 - 9 * 32768}},
        LimitCase{"ExactlyTheSize", ReadFixture("words.hzl"), 300000, VerdictKind::kGood,
                  {32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 32768, 300000 - 9 * 32768}},
        // The blocks before the limit are written, the one that passes it not.
        LimitCase{"InTheFourthBlock", ReadFixture("words.hzl"), 100000, VerdictKind::kPastLimit,
                  {32768, 32768, 32768}},
        LimitCase{"OnABlockEnd", ReadFixture("words.hzl"), 65536, VerdictKind::kPastLimit, {32768, 32768}},
        // A size of 2 and no stream bits give 61 bytes: more than the 2
        // declared, which is all that may be written.
        LimitCase{"LastCopyPassesTheDeclaredSize", MakeContainer(2, {}), 2, VerdictKind::kPastLimit, {}},
        LimitCase{"TwoGigabytesDeclared", MakeContainer(0x7FFFFFF0, {}), 40000, VerdictKind::kPastLimit,
                  {32768}},
        LimitCase{"NegativeSizeWritesNothing", ReadFixture("size-negative.hzl"), 0, VerdictKind::kSizeRefused,
                  {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the block sink

// A full block is handed on only when the next byte arrives for it: every
// block but the last is whole, and the final flush hands on the rest.
TEST(BlockSink, HandsOnWholeBlocksAndTheRestInTheFinalFlush) {
  for (const std::size_t n : {0, 1, 32767, 32768, 32769, 65536, 100000}) {
    SCOPED_TRACE(testing::Message() << n << " bytes");
    KeptBlocks written;
    BlockSink sink(written);
    for (std::size_t i = 0; i < n; ++i) {
      sink.WriteByte(static_cast<std::uint8_t>(i));
      EXPECT_EQ(written.bytes.size(), i / kOutputBlockSize * kOutputBlockSize);
    }
    sink.Flush();
    EXPECT_EQ(written.bytes.size(), n);
    std::vector<std::size_t> blocks(n == 0 ? 0 : (n - 1) / kOutputBlockSize, kOutputBlockSize);
    blocks.push_back(n - blocks.size() * kOutputBlockSize);
    EXPECT_EQ(written.sizes, blocks);
  }
}

// The writer's Begin learns the declared size once the header is accepted,
// before any byte; a refused header never reaches the writer.
TEST(BlockSink, WriterBeginsWithTheDeclaredSize) {
  struct Begun {
    std::vector<std::string> calls;
    void Begin(std::int32_t declared) { calls.push_back("begin " + std::to_string(declared)); }
    void Write(std::span<const std::uint8_t> block) { calls.push_back("write " + std::to_string(block.size())); }
  };
  Begun good, refused;
  const Bytes words = ReadFixture("words.hzl");
  SpanSource source(words);
  BlockSink sink(good);
  EXPECT_TRUE(DecodeContainer(source, sink, {}).Good());
  EXPECT_EQ(good.calls.front(), "begin 300000");
  EXPECT_EQ(good.calls.size(), 11u);
  const Bytes not_a_container = ReadFixture("not-a-container.hzl");
  SpanSource other(not_a_container);
  BlockSink refused_sink(refused);
  EXPECT_EQ(DecodeContainer(other, refused_sink, {}).Kind, VerdictKind::kHeaderRefused);
  EXPECT_TRUE(refused.calls.empty());
}

TEST(HeaderRefusal, OneMessageForEachStatus) {
  EXPECT_EQ(HeaderRefusalMessage(HeaderStatus::kNoSignature, "C:\\x\\Setup.ex_"),
            "Lzrw1 : ERROR READING FROM C:\\x\\Setup.ex_ !");
  EXPECT_EQ(HeaderRefusalMessage(HeaderStatus::kNoSize, "in"), "Lzrw1 : ERROR READING FROM in !");
  EXPECT_EQ(HeaderRefusalMessage(HeaderStatus::kNotContainer, "in"), "Lzrw1 : in : NOT A COMPRESSED FILE !");
  EXPECT_EQ(InputNotFoundMessage("in"), "Lzrw1 : Inputfile in not found !");
}

// --- the stream's end as the decode saw it

struct EndCase {
  const char* name;
  Bytes container;
  std::uint64_t reads_past_end;
  std::uint64_t missing;
};

class DecodeEnd : public testing::TestWithParam<EndCase> {};

TEST_P(DecodeEnd, TellsWhetherTheDecoderNeededMoreThanTheInputHad) {
  const EndCase& c = GetParam();
  CountingSource source(c.container);
  const Decoded r = DecodeKept(source, {PastEnd::kZeroBits});
  EXPECT_EQ(source.PastEnd(), c.reads_past_end);
  // The stream bytes that the decoder asked for and did not get, less the one
  // it always reads ahead.
  const std::uint64_t missing = source.PastEnd() > 1 ? source.PastEnd() - 1 : 0;
  EXPECT_EQ(missing, c.missing);
  EXPECT_EQ(r.Verdict.Kind == VerdictKind::kCutShort, c.missing > 0);
  EXPECT_EQ(r.Verdict.Produced, r.Written.bytes.size());
  EXPECT_EQ(r.Verdict.Declared, ParseContainerHeader(c.container).DecodedSize);
  // The decoder object itself with the stream alone sees the same.
  const ContainerHeader h = ParseContainerHeader(c.container);
  Bytes out;
  CountingSource stream(c.container);
  std::uint8_t header[kContainerHeaderSize];
  stream.ReadHeader(header, sizeof header);
  VectorSink vector_sink(out);
  LzhDecoder().Decode(h.DecodedSize, stream, vector_sink);
  EXPECT_EQ(stream.PastEnd(), c.reads_past_end);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeEnd,
    testing::Values(
        // A complete stream is asked for exactly one byte beyond its end.
        EndCase{"Complete", ReadFixture("gpl3.hzl"), 1, 0},
        EndCase{"BytesAfterTheStream", Padded("gpl3.hzl", 100), 0, 0},
        // The zero bits in place of the lost bytes decode to other symbols than
        // they held, so the count is what the decoder asked for, not what was
        // cut off.
        EndCase{"CutByTenBytes", Cut("words.hzl", 10), 16, 15},
        EndCase{"HeaderOnly", ReadFixture("header-only.hzl"), 5, 4},
        EndCase{"SizeZeroReadsNothing", ReadFixture("size-zero.hzl"), 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeFile, DecodesAtOnceOnSeveralThreads) {
  ScratchDir dir;
  const char* fixtures[] = {"words.hzl", "gpl3.hzl", "zeros1m.hzl", "random64k.hzl"};
  std::vector<std::int32_t> results(4);
  for (const char* fixture : fixtures) dir.CopyFixture(fixture);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      results[static_cast<std::size_t>(i)] =
          DecompressFile(dir / fixtures[i], dir / ("out" + std::to_string(i)));
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)], 1);
    EXPECT_TRUE(ReadFileBytes(dir / ("out" + std::to_string(i))) ==
                DecodeAsLauncher(ReadFixture(fixtures[i]), fixtures[i]));
  }
}

// --- hzl test decodes on every core and still reports in argument order

TEST(HzlTestOrder, VerdictsComeInTheOrderOfTheArguments) {
  ScratchDir dir;
  // The slowest container first, so that the later ones finish before it.
  const HzlRun run = RunHzl({"test", DataPath("zeros1m.hzl"), dir / "missing.hzl",
                             DataPath("gpl3-cut.hzl"), DataPath("size-zero.hzl"),
                             DataPath("words.hzl")});
  EXPECT_EQ(run.status, 1);
  const std::string out = run.out;
  const std::size_t a = out.find(DataPath("zeros1m.hzl") + ": good");
  const std::size_t b = out.find(DataPath("gpl3-cut.hzl") + ": bad");
  const std::size_t c = out.find(DataPath("size-zero.hzl") + ": good");
  const std::size_t d = out.find(DataPath("words.hzl") + ": good");
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  ASSERT_NE(c, std::string::npos) << out;
  ASSERT_NE(d, std::string::npos) << out;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  EXPECT_THAT(run.err, testing::HasSubstr("missing.hzl"));
}

}  // namespace
