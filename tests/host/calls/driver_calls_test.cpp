// The decode driver's exact file calls, in order, on every way it ends:
// open, create, the two header reads, block reads and writes, the removal of
// a partial output (close unflushed, then delete), and the flush and close of
// each handle that is still open, input first.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "base/file.h"
#include "lzh/driver.h"
#include "lzh/lzh_exceptions.h"
#include "tests/host/allocation_support.h"
#include "tests/host/calls/recording_file.h"
#include "tests/host/test_support.h"

namespace {

using Log = std::vector<std::string>;

struct CallCase {
  const char* name;
  std::function<void()> arrange;
  std::string message;  // empty on success
  Log calls;
  bool output_left;
  // Leave out the reads that find the end of the input, where their number
  // depends only on how far the decode got.
  bool without_end_reads = false;
};

const Bytes kHeaderOnly = MakeContainer(2, {});

// Handles: the input is 3, the output 4.
const Log kOpenBoth = {"OpenRead in -> 3", "Create out -> 4"};
const Log kHeader = {"Read 3 4 -> 4", "Read 3 4 -> 4"};
const Log kRemoveOutput = {"Close 4", "Delete out"};
const Log kCloseInput = {"Flush 3", "Close 3"};
const Log kCloseBoth = {"Flush 3", "Close 3", "Flush 4", "Close 4"};

// An empty fake file system; the driver is given "in" and "out".
void StartFresh() { Fake.Reset(); }

Log Join(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::vector<CallCase> Cases() {
  const auto input = [](Bytes b) { return [b] { Fake.files["in"] = b; }; };
  return {
      {"Success", input(kHeaderOnly), "",
       // Each byte the decoder asks for at the end is another attempt to read:
       // two for the first symbol, one each for the second symbol, the
       // position's first eight bits and its last bit.
       Join({kOpenBoth, kHeader, Log(5, "Read 3 32768 -> 0"), {"Write 4 61 -> 61"}, kCloseBoth}),
       true},
      {"SizeZeroReadsNoStream", input(MakeContainer(0, Bytes(100, 0xFF))), "",
       Join({kOpenBoth, kHeader, {"Write 4 0 -> 0"}, kCloseBoth}), true},
      {"MissingInput", [] {}, "Lzrw1 : Inputfile in not found !", {"OpenRead in -> -1"}, false},
      {"InputAlreadyOpen",
       [] {
         Fake.files["in"] = kHeaderOnly;
         FileOpenRead("in");
         Fake.log.clear();
       },
       "Lzrw1 : Inputfile in not found !", {"OpenRead in -> -1"}, false},
      {"OutputCannotBeCreated",
       [] {
         Fake.files["in"] = kHeaderOnly;
         Fake.fail_create = true;
       },
       "Lzrw1 : Outputfile out can not be opened !",
       Join({{"OpenRead in -> 3", "Create out -> -1"}, kCloseInput}), false},
      {"ShortSignature", input({'!', 'H', 'Z'}), "Lzrw1 : ERROR READING FROM in !",
       Join({kOpenBoth, {"Read 3 4 -> 3"}, kRemoveOutput, kCloseInput}), false},
      {"WrongSignature", input({'M', 'Z', 0, 0, 2, 0, 0, 0}),
       "Lzrw1 : in : NOT A COMPRESSED FILE !",
       Join({kOpenBoth, {"Read 3 4 -> 4"}, kRemoveOutput, kCloseInput}), false},
      {"ShortSize", input({'!', 'H', 'Z', 'L', 2, 0}), "Lzrw1 : ERROR READING FROM in !",
       Join({kOpenBoth, {"Read 3 4 -> 4", "Read 3 4 -> 2"}, kRemoveOutput, kCloseInput}), false},
      {"SignatureReadFails",
       [] {
         Fake.files["in"] = kHeaderOnly;
         Fake.fail_read_call = 1;
       },
       "Lzrw1 : ERROR READING FROM in !",
       Join({kOpenBoth, {"Read 3 4 -> -1"}, kRemoveOutput, kCloseInput}), false},
      {"BlockReadFails",
       [] {
         Fake.files["in"] = kHeaderOnly;
         Fake.fail_read_call = 3;
       },
       "Lzrw1/LZH : READ ERROR ON in !",
       Join({kOpenBoth, kHeader, {"Read 3 32768 -> -1"}, kRemoveOutput, kCloseInput}), false},
      {"FinalFlushWritesShort",
       [] {
         Fake.files["in"] = kHeaderOnly;
         Fake.short_write_call = 1;
         Fake.short_write_bytes = 60;
       },
       "Lzrw1 : ERROR WRITING TO out !",
       Join({kOpenBoth, kHeader, Log(5, "Read 3 32768 -> 0"), {"Write 4 61 -> 60"},
             kRemoveOutput, kCloseInput}),
       false},
      {"BlockWriteFailsWhileDecoding",
       [] {
         // Declared 40000 from an empty stream: the first block goes out when
         // byte 32769 arrives, while the decoder is still at work.
         Fake.files["in"] = MakeContainer(40000, {});
         Fake.short_write_call = 1;
         Fake.short_write_bytes = 0;
       },
       "Lzrw1 : ERROR WRITING TO out !",
       Join({kOpenBoth, kHeader, {"Write 4 32768 -> 0"}, kRemoveOutput, kCloseInput}), false,
       true},
  };
}

class DriverCalls : public testing::TestWithParam<CallCase> {};

TEST_P(DriverCalls, MakesExactlyTheseFileCalls) {
  const CallCase& c = GetParam();
  StartFresh();
  c.arrange();
  const std::size_t open_before = Fake.OpenFiles();
  std::string message;
  try {
    DecodeFile("in", "out");
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, c.message);
  Log calls = Fake.log;
  if (c.without_end_reads) std::erase(calls, std::string("Read 3 32768 -> 0"));
  EXPECT_EQ(calls, c.calls);
  EXPECT_EQ(Fake.files.count("out") == 1, c.output_left);
  EXPECT_EQ(Fake.OpenFiles(), open_before) << "a file of the driver is still open";
}

INSTANTIATE_TEST_SUITE_P(Table, DriverCalls, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriverCalls, NoMemoryForBuffersMakesNoFileCall) {
  StartFresh();
  Fake.files["in"] = kHeaderOnly;
  LzhAllocationFailureCountdown = 2;
  EXPECT_EQ(DecompressFile("in", "out"), -1);
  LzhAllocationFailureCountdown = 0;
  EXPECT_TRUE(Fake.log.empty());
}

TEST(DriverCalls, DecoderFailureRemovesTheOutput) {
  StartFresh();
  Fake.files["in"] = kHeaderOnly;
  LzhAllocationFailureCountdown = 3;
  EXPECT_EQ(DecompressFile("in", "out"), -1);
  LzhAllocationFailureCountdown = 0;
  EXPECT_EQ(Fake.log, Join({kOpenBoth, kHeader, kRemoveOutput, kCloseInput}));
}

TEST(DriverCalls, BlocksOfALargerDecode) {
  // 65536 bytes of output from a stream of 70000 bytes: the input is read in
  // whole blocks until a short one and the end, the output in two blocks.
  StartFresh();
  const Bytes random = ReadFileBytes(DataPath("random64k.hzl"));
  Bytes padded = random;
  padded.resize(8 + 70000, 0);
  Fake.files["in"] = padded;
  ASSERT_EQ(DecompressFile("in", "out"), 1);
  Log reads, writes;
  for (const std::string& line : Fake.log) {
    if (line.rfind("Read 3 32768", 0) == 0) reads.push_back(line);
    if (line.rfind("Write", 0) == 0) writes.push_back(line);
  }
  EXPECT_EQ(reads, (Log{"Read 3 32768 -> 32768", "Read 3 32768 -> 32768", "Read 3 32768 -> 4464"}));
  EXPECT_EQ(writes, (Log{"Write 4 32768 -> 32768", "Write 4 32768 -> 32768"}));
  EXPECT_EQ(Fake.files["out"], ReadFileBytes(DataPath("random64k.bin")));
}

// Each request for a stream byte past the end of the input is a read of the
// file that finds nothing: a complete stream is asked for one byte beyond its
// end, a stream cut short for as many as the decoder needs.
struct EndReadsCase {
  const char* name;
  Bytes container;
  std::size_t reads;
};

class DriverEndReads : public testing::TestWithParam<EndReadsCase> {};

TEST_P(DriverEndReads, OneReadForEachRequestPastTheEnd) {
  StartFresh();
  Fake.files["in"] = GetParam().container;
  ASSERT_EQ(DecompressFile("in", "out"), 1);
  EXPECT_EQ(std::count(Fake.log.begin(), Fake.log.end(), std::string("Read 3 32768 -> 0")),
            static_cast<std::ptrdiff_t>(GetParam().reads));
}

Bytes CutFixture(const char* name, std::size_t drop) {
  Bytes c = ReadFileBytes(DataPath(name));
  c.resize(c.size() - drop);
  return c;
}

Bytes PaddedFixture(const char* name, std::size_t extra) {
  Bytes c = ReadFileBytes(DataPath(name));
  c.resize(c.size() + extra, 0xA5);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, DriverEndReads,
    testing::Values(EndReadsCase{"Complete", ReadFileBytes(DataPath("gpl3.hzl")), 1},
                    EndReadsCase{"BytesAfterTheStream", PaddedFixture("gpl3.hzl", 100), 0},
                    EndReadsCase{"CutByTenBytes", CutFixture("words.hzl", 10), 16},
                    EndReadsCase{"HeaderOnly", ReadFileBytes(DataPath("header-only.hzl")), 5},
                    EndReadsCase{"SizeZeroReadsNothing", ReadFileBytes(DataPath("size-zero.hzl")), 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
