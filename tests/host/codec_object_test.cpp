// The codec's shape: the one header parse, the decoder object with its
// template source and sink, the file decode's result, and decodes that run at
// once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "base/exception.h"
#include "lzh/decoder.h"
#include "lzh/driver.h"
#include "lzh/format.h"
#include "lzh/memory.h"
#include "lzh/memory_decode.h"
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
  EXPECT_EQ(h.status, c.status);
  EXPECT_EQ(h.decoded_size, c.size);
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
    EXPECT_EQ(back.decoded_size, static_cast<std::int32_t>(size));
  }
}

// --- the decoder object

// A sink that lends room only now and then, so that copies take both ways
// into it, and counts what it is given.
class PatchySink {
 public:
  explicit PatchySink(unsigned seed) : rng_(seed) {}
  void WriteByte(std::uint8_t b) { out.push_back(b); }
  std::uint8_t* Room(std::size_t n) {
    if (rng_() % 3 == 0) return nullptr;
    out.resize(out.size() + n);
    return out.data() + out.size() - n;
  }
  Bytes out;

 private:
  std::mt19937 rng_;
};

Bytes RandomStream(unsigned seed, std::size_t size) {
  std::mt19937 rng(seed);
  Bytes stream(size);
  // Few one bits: many long copies.
  for (auto& b : stream) b = static_cast<std::uint8_t>(rng() & rng() & rng());
  return stream;
}

TEST(DecoderObject, CopiesIntoRoomOrByteByByteGiveTheReferenceOutput) {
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
    threads.emplace_back([&] { out = DecodeContainer(words, "words.hzl"); });
  for (std::thread& t : threads) t.join();
  for (const Bytes& out : outputs) EXPECT_TRUE(out == expected);
}

// --- the file decode's result: the stream's end as the source saw it

struct EndCase {
  const char* name;
  Bytes container;
  std::uint64_t reads_past_end;
  std::uint64_t missing;
};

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

class DecodeFileEnd : public testing::TestWithParam<EndCase> {};

TEST_P(DecodeFileEnd, TellsWhetherTheDecoderNeededMoreThanTheInputHad) {
  const EndCase& c = GetParam();
  ScratchDir dir;
  WriteFileBytes(dir / "in", c.container);
  const DecodeFileResult r = DecodeFile(dir / "in", dir / "out");
  EXPECT_EQ(r.reads_past_end, c.reads_past_end);
  EXPECT_EQ(r.MissingBytes(), c.missing);
  EXPECT_EQ(r.bytes_written, ReadFileBytes(dir / "out").size());
  EXPECT_EQ(r.declared_size, ParseContainerHeader(c.container).decoded_size);
  // The in-memory source sees the same.
  const ContainerHeader h = ParseContainerHeader(c.container);
  Bytes out;
  SpanSource source(std::span<const std::uint8_t>(c.container).subspan(kContainerHeaderSize));
  VectorSink sink(out);
  LzhDecoder().Decode(h.decoded_size, source, sink);
  EXPECT_EQ(source.ReadsPastEnd(), c.reads_past_end);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DecodeFileEnd,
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

TEST(DecodeFile, ReportsProgressAfterEachBlock) {
  ScratchDir dir;
  std::vector<std::uint64_t> told;
  DecodeFileOptions options;
  options.progress.context = &told;
  options.progress.report = [](void* list, std::uint64_t written) {
    static_cast<std::vector<std::uint64_t>*>(list)->push_back(written);
  };
  DecodeFile(DataPath("words.hzl"), dir / "out", options);
  // 300000 bytes: nine full blocks while decoding, the rest in the final flush.
  ASSERT_EQ(told.size(), 10u);
  EXPECT_EQ(told.front(), 32768u);
  EXPECT_EQ(told.back(), 300000u);
}

TEST(DecodeFile, DecodesAtOnceOnSeveralThreads) {
  ScratchDir dir;
  const char* fixtures[] = {"words.hzl", "gpl3.hzl", "zeros1m.hzl", "random64k.hzl"};
  std::vector<std::int32_t> results(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      results[static_cast<std::size_t>(i)] =
          DecompressFile(DataPath(fixtures[i]), dir / ("out" + std::to_string(i)));
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(results[static_cast<std::size_t>(i)], 1);
    EXPECT_TRUE(ReadFileBytes(dir / ("out" + std::to_string(i))) ==
                DecodeContainer(ReadFixture(fixtures[i]), fixtures[i]));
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
