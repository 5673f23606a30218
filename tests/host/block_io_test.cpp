// The block input and the block sink with the driver's file writer, on real
// files: when they read and write, and what they report.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/file.h"
#include "lzh/block_io.h"
#include "lzh/lzh_exceptions.h"
#include "tests/host/test_support.h"

namespace {

namespace fs = std::filesystem;

// The block input and output in the procedure form in which the decoder has
// always been described to use them, with their buffer cursors counted from
// 1, as that description counts them.

// Actual 1 and the byte for a request of one byte, or actual 0 at the end of
// the input (buffer untouched). Larger requests are served byte by byte until
// they are met or the input ends.
void ReadBlock(BlockInput& input, void* buffer, std::uint16_t count, std::uint16_t& actual) {
  std::uint16_t done = 0;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  while (done < count && input.ReadByte(bytes[done])) ++done;
  actual = done;
}

// The valid bytes in the input's buffer (0..32768), and the position of the
// next one to hand out.
std::int32_t InCount(const BlockInput& input) { return static_cast<std::int32_t>(input.Lend().End); }
std::uint32_t InPos(const BlockInput& input) { return static_cast<std::uint32_t>(input.Lend().Next) + 1; }

// A count of 1 to 65535 appends that many bytes and sets actual to count; a
// count of 0 is the final flush and leaves actual unset.
using BlockOutput = BlockSink<FileBlockWriter>;
void WriteBlock(BlockOutput& output, void* buffer, std::uint16_t count, std::uint16_t& actual) {
  if (count == 0) {
    output.Flush();
    return;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  for (std::uint16_t i = 0; i < count; ++i) output.WriteByte(bytes[i]);
  actual = count;
}

class BlockIoTest : public testing::Test {
 protected:
  void TearDown() override {
    input_.reset();
    output_.reset();
    writer_.reset();
    for (FileHandle* h : {&in_handle_, &out_handle_}) {
      if (*h > 0) FileClose(*h);
      *h = 0;
    }
  }
  void OpenInput(const Bytes& content) {
    WriteFileBytes(in_name_, content);
    OpenInputFile();
  }
  void OpenInputFile() {
    in_handle_ = FileOpenRead(in_name_);
    ASSERT_GT(in_handle_, 0);
    input_.emplace(in_name_, in_handle_, in_buffer_.Get());
  }
  void CreateOutput() {
    out_handle_ = FileCreate(out_name_);
    ASSERT_GT(out_handle_, 0);
    writer_.emplace(out_name_, out_handle_);
    output_.emplace(*writer_, out_buffer_.Get());
  }
  std::uintmax_t OutputOnDisk() const { return fs::file_size(out_name_); }
  void ReadBlock(void* buffer, std::uint16_t count, std::uint16_t& actual) {
    ::ReadBlock(*input_, buffer, count, actual);
  }
  void WriteBlock(void* buffer, std::uint16_t count, std::uint16_t& actual) {
    ::WriteBlock(*output_, buffer, count, actual);
  }

  ScratchDir dir_;
  std::string in_name_ = dir_ / "in";
  std::string out_name_ = dir_ / "out";
  IoBuffer in_buffer_ = ObtainIoBuffer();
  IoBuffer out_buffer_ = ObtainIoBuffer();
  FileHandle in_handle_ = 0;
  FileHandle out_handle_ = 0;
  std::optional<BlockInput> input_;
  std::optional<FileBlockWriter> writer_;
  std::optional<BlockOutput> output_;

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
};

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

TEST_F(BlockIoTest, FirstCallReadsAWholeBlock) {
  OpenInput(Pattern(40000));
  EXPECT_EQ(ReadOne(), Pattern(1)[0]);
  EXPECT_EQ(InCount(*input_), kIoBlockSize);
  EXPECT_EQ(InPos(*input_), 2);
}

TEST_F(BlockIoTest, BodyOfExactlyOneBlockThenEndOfInputAsOftenAsAsked) {
  const Bytes body = Pattern(32768);
  OpenInput(body);
  for (std::size_t i = 0; i < body.size(); ++i) ASSERT_EQ(ReadOne(), body[i]) << i;
  EXPECT_EQ(InCount(*input_), kIoBlockSize);
  // Call 32769 reads again and finds the end.
  EXPECT_EQ(ReadOne(), -1);
  EXPECT_EQ(InCount(*input_), 0);
  EXPECT_EQ(InPos(*input_), 32769);
  EXPECT_EQ(ReadOne(), -1);
  EXPECT_EQ(ReadOne(), -1);
  // Each call at the end tried the file again: bytes that appear are found.
  {
    std::FILE* f = std::fopen(in_name_.c_str(), "ab");
    std::fputc('Z', f);
    std::fclose(f);
  }
  EXPECT_EQ(ReadOne(), 'Z');
}

TEST_F(BlockIoTest, ShortLastBlockIsHandedOutToItsEnd) {
  const Bytes body = Pattern(40000);
  OpenInput(body);
  for (std::size_t i = 0; i < body.size(); ++i) ASSERT_EQ(ReadOne(), body[i]) << i;
  EXPECT_EQ(InCount(*input_), 40000 - kIoBlockSize);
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
  fs::create_symlink("/proc/self/mem", in_name_);
  OpenInputFile();
  try {
    ReadOne();
    ADD_FAILURE() << "no exception";
  } catch (const ELzrw1Exception& e) {
    EXPECT_EQ(e.Message(), "Lzrw1/LZH : READ ERROR ON " + in_name_ + " !");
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
  EXPECT_EQ(ReadFileBytes(out_name_), data);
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
  EXPECT_EQ(ReadFileBytes(out_name_), data);
}

TEST_F(BlockIoTest, WriteFailureNamesTheOutput) {
  // A full disk, first in a block write and then in the final flush.
  fs::create_symlink("/dev/full", out_name_);
  CreateOutput();
  const std::string message = "Lzrw1 : ERROR WRITING TO " + out_name_ + " !";
  for (std::size_t i = 0; i < kIoBlockSize; ++i) WriteOne(1);
  try {
    WriteOne(1);
    ADD_FAILURE() << "no exception";
  } catch (const ELzrw1Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
  try {
    FinalFlush();
    ADD_FAILURE() << "no exception";
  } catch (const ELzrw1Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

TEST_F(BlockIoTest, FinalFlushOfNothingToAFullDiskSucceeds) {
  fs::create_symlink("/dev/full", out_name_);
  CreateOutput();
  FinalFlush();
}

TEST(CheckCounts, RaiseOnlyWhenTheCountsDiffer) {
  const std::string out = "C:\\in\\Setup.exe";
  EXPECT_NO_THROW(CheckWrite(0, 0, out));
  for (auto [actual, expected] : {std::pair{3, 4}, std::pair{-1, 4}, std::pair{5, 4}}) {
    try {
      CheckWrite(actual, expected, out);
      ADD_FAILURE();
    } catch (const ELzrw1Exception& e) {
      EXPECT_EQ(e.Message(), "Lzrw1 : ERROR WRITING TO C:\\in\\Setup.exe !");
    }
  }
}

}  // namespace
