// The block procedures on real files: when they read and write, and what
// they report.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/exception.h"
#include "base/file.h"
#include "lzh/block_io.h"
#include "lzh/memory.h"
#include "tests/host/test_support.h"

namespace {

namespace fs = std::filesystem;

class BlockIoTest : public testing::Test {
 protected:
  void SetUp() override {
    BlockIo.InFileName = dir_ / "in";
    BlockIo.OutFileName = dir_ / "out";
    BlockIo.InBuffer = static_cast<std::uint8_t*>(LzhAllocate(kIoBufferSize));
    BlockIo.OutBuffer = static_cast<std::uint8_t*>(LzhAllocate(kIoBufferSize));
    BlockIo.InHandle = 0;
    BlockIo.OutHandle = 0;
    BlockIo.ResetCursors();
  }
  void TearDown() override {
    for (FileHandle* h : {&BlockIo.InHandle, &BlockIo.OutHandle}) {
      if (*h > 0) FileClose(*h);
      *h = 0;
    }
    LzhRelease(BlockIo.InBuffer);
    LzhRelease(BlockIo.OutBuffer);
    BlockIo.InBuffer = BlockIo.OutBuffer = nullptr;
  }
  void OpenInput(const Bytes& content) {
    WriteFileBytes(BlockIo.InFileName, content);
    BlockIo.InHandle = FileOpenRead(BlockIo.InFileName);
    ASSERT_GT(BlockIo.InHandle, 0);
  }
  void CreateOutput() {
    BlockIo.OutHandle = FileCreate(BlockIo.OutFileName);
    ASSERT_GT(BlockIo.OutHandle, 0);
  }
  std::uintmax_t OutputOnDisk() const { return fs::file_size(BlockIo.OutFileName); }

  // One byte through ReadBlock: the byte, or -1 with actual 0.
  int ReadOne(std::uint8_t sentinel = 0xEE) {
    std::uint8_t byte = sentinel;
    std::uint16_t actual = 0xBEEF;
    ReadBlock(&byte, 1, actual);
    if (actual == 0) {
      EXPECT_EQ(byte, sentinel) << "buffer touched at the end of the input";
      return -1;
    }
    EXPECT_EQ(actual, 1);
    return byte;
  }
  void WriteOne(std::uint8_t byte) {
    std::uint16_t actual = 0;
    WriteBlock(&byte, 1, actual);
    EXPECT_EQ(actual, 1);
  }
  void FinalFlush() {
    std::uint16_t actual = 0xBEEF;
    std::uint8_t unused = 0;
    WriteBlock(&unused, 0, actual);
    EXPECT_EQ(actual, 0xBEEF) << "the final flush sets no count";
  }

  ScratchDir dir_;
};

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

TEST_F(BlockIoTest, FirstCallReadsAWholeBlock) {
  OpenInput(Pattern(40000));
  EXPECT_EQ(ReadOne(), Pattern(1)[0]);
  EXPECT_EQ(BlockIo.InCount, kIoBlockSize);
  EXPECT_EQ(BlockIo.InPos, 2);
}

TEST_F(BlockIoTest, BodyOfExactlyOneBlockThenEndOfInputAsOftenAsAsked) {
  const Bytes body = Pattern(32768);
  OpenInput(body);
  for (std::size_t i = 0; i < body.size(); ++i) ASSERT_EQ(ReadOne(), body[i]) << i;
  EXPECT_EQ(BlockIo.InCount, kIoBlockSize);
  // Call 32769 reads again and finds the end.
  EXPECT_EQ(ReadOne(), -1);
  EXPECT_EQ(BlockIo.InCount, 0);
  EXPECT_EQ(BlockIo.InPos, 32769);
  EXPECT_EQ(ReadOne(), -1);
  EXPECT_EQ(ReadOne(), -1);
  // Each call at the end tried the file again: bytes that appear are found.
  {
    std::FILE* f = std::fopen(BlockIo.InFileName.c_str(), "ab");
    std::fputc('Z', f);
    std::fclose(f);
  }
  EXPECT_EQ(ReadOne(), 'Z');
}

TEST_F(BlockIoTest, ShortLastBlockIsHandedOutToItsEnd) {
  const Bytes body = Pattern(40000);
  OpenInput(body);
  for (std::size_t i = 0; i < body.size(); ++i) ASSERT_EQ(ReadOne(), body[i]) << i;
  EXPECT_EQ(BlockIo.InCount, 40000 - kIoBlockSize);
  EXPECT_EQ(ReadOne(), -1);
}

TEST_F(BlockIoTest, EmptyInputEndsAtOnce) {
  OpenInput({});
  EXPECT_EQ(ReadOne(), -1);
}

TEST_F(BlockIoTest, RequestsForSeveralBytesCrossBlocks) {
  const Bytes body = Pattern(70000);
  OpenInput(body);
  Bytes got;
  for (;;) {
    std::uint8_t chunk[5000];
    std::uint16_t actual = 0;
    ReadBlock(chunk, sizeof chunk, actual);
    got.insert(got.end(), chunk, chunk + actual);
    if (actual < sizeof chunk) break;
  }
  EXPECT_EQ(got, body);
}

TEST_F(BlockIoTest, ReadFailureNamesTheInput) {
  // Reading this process's memory at address 0 fails.
  fs::create_symlink("/proc/self/mem", BlockIo.InFileName);
  BlockIo.InHandle = FileOpenRead(BlockIo.InFileName);
  ASSERT_GT(BlockIo.InHandle, 0);
  try {
    ReadOne();
    ADD_FAILURE() << "no exception";
  } catch (const ELzrw1Exception& e) {
    EXPECT_EQ(e.Message(), "Lzrw1/LZH : READ ERROR ON " + BlockIo.InFileName + " !");
  }
}

// Output sizes: nothing reaches the file until a byte arrives for a full
// buffer, and the final flush writes the rest.
class OutputSize : public BlockIoTest, public testing::WithParamInterface<std::size_t> {};

TEST_P(OutputSize, WritesFullBlocksLateAndTheRestInTheFlush) {
  const std::size_t n = GetParam();
  const Bytes data = Pattern(n);
  CreateOutput();
  for (std::size_t i = 0; i < n; ++i) {
    WriteOne(data[i]);
    // After byte i + 1: every block that a later byte has arrived for.
    const std::size_t written = i / kIoBlockSize * kIoBlockSize;
    if (i + 1 == n || (i + 1) % kIoBlockSize <= 1) {
      ASSERT_EQ(OutputOnDisk(), written) << i;
    }
  }
  FinalFlush();
  EXPECT_EQ(ReadFileBytes(BlockIo.OutFileName), data);
}

INSTANTIATE_TEST_SUITE_P(Sizes, OutputSize,
                         testing::Values(0, 1, 32768, 32769, 65536, 65537, 100000));

TEST_F(BlockIoTest, LargeWritesGoStraightThrough) {
  const Bytes data = Pattern(60000);
  CreateOutput();
  WriteOne(data[0]);
  std::uint16_t actual = 0;
  WriteBlock(const_cast<std::uint8_t*>(data.data()) + 1, 40000, actual);
  EXPECT_EQ(actual, 40000);
  WriteBlock(const_cast<std::uint8_t*>(data.data()) + 40001, 19999, actual);
  EXPECT_EQ(actual, 19999);
  FinalFlush();
  EXPECT_EQ(ReadFileBytes(BlockIo.OutFileName), data);
}

TEST_F(BlockIoTest, WriteFailureNamesTheOutput) {
  // A full disk, first in a block write and then in the final flush.
  fs::create_symlink("/dev/full", BlockIo.OutFileName);
  CreateOutput();
  const std::string message = "Lzrw1 : ERROR WRITING TO " + BlockIo.OutFileName + " !";
  for (std::size_t i = 0; i < kIoBlockSize; ++i) WriteOne(1);
  try {
    WriteOne(1);
    ADD_FAILURE() << "no exception";
  } catch (const ELzrw1Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
  BlockIo.OutPos = 5;
  try {
    FinalFlush();
    ADD_FAILURE() << "no exception";
  } catch (const ELzrw1Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

TEST_F(BlockIoTest, FinalFlushOfNothingToAFullDiskSucceeds) {
  fs::create_symlink("/dev/full", BlockIo.OutFileName);
  CreateOutput();
  FinalFlush();
}

TEST(CheckCounts, RaiseOnlyWhenTheCountsDiffer) {
  BlockIo.InFileName = "C:\\in\\Setup.ex_";
  BlockIo.OutFileName = "C:\\in\\Setup.exe";
  EXPECT_NO_THROW(CheckRead(4, 4));
  EXPECT_NO_THROW(CheckWrite(0, 0));
  for (auto [actual, expected] : {std::pair{3, 4}, std::pair{-1, 4}, std::pair{5, 4}}) {
    try {
      CheckRead(actual, expected);
      ADD_FAILURE();
    } catch (const ELzrw1Exception& e) {
      EXPECT_EQ(e.Message(), "Lzrw1 : ERROR READING FROM C:\\in\\Setup.ex_ !");
    }
    try {
      CheckWrite(actual, expected);
      ADD_FAILURE();
    } catch (const ELzrw1Exception& e) {
      EXPECT_EQ(e.Message(), "Lzrw1 : ERROR WRITING TO C:\\in\\Setup.exe !");
    }
  }
}

}  // namespace
