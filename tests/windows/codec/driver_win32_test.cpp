// The decode driver on the Win32 file layer, as the launcher runs it: every
// way it ends, with its result, its message and what it leaves on disk, with
// files that another process holds open (share mode 0 on both files) and a
// drive that fills up.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lzh/lzh_exceptions.h"
#include "lzh/driver.h"
#include "tests/host/allocation_support.h"
#include "tests/host/test_support.h"
#include "wintest.h"

namespace {

const std::string kOldOutput = "old file";

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string Fixture(const char* name) { return Text(ReadFixture(name)); }

// One arrangement of files for a decode, and what must be true afterwards.
struct Scene {
  std::string folder = wintest::FreshTestFolder(wintest::CurrentTestName());
  std::string in = folder + "\\in.hzl";
  std::string out = folder + "\\out.bin";
  std::string input_before;  // the input's bytes
  bool input_is_file = false;
  std::unique_ptr<wintest::HeldFile> held;

  ~Scene() {
    held.reset();
    wintest::RemoveTree(folder);
  }
  void Input(const std::string& bytes) {
    wintest::WriteFileBytes(in, bytes);
    input_before = bytes;
    input_is_file = true;
  }
  void ExistingOutput() { wintest::WriteFileBytes(out, kOldOutput); }
  // Another process holds the file open, letting others read and write it:
  // the driver's share mode 0 still keeps it out.
  void Hold(const std::string& path) {
    held = std::make_unique<wintest::HeldFile>(path, GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(held->Holding());
  }
};

enum class Left {
  kNothing,     // no file at the output path
  kOldOutput,   // the file that was there before, unchanged
  kDecoded,     // the decoded bytes
  kInputOnly,   // the output path is the input, which is checked as the input
  kFolder,      // the folder at the output path is still there
};

struct DriverCase {
  const char* name;
  std::function<void(Scene&)> arrange;
  std::int32_t result;
  // Message with {in} and {out} standing for the two paths; empty on success.
  std::string message;
  Left left;
  std::string decoded = {};
};

std::string Expand(std::string text, const Scene& s) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", s.in},
                                   std::pair<std::string, std::string>{"{out}", s.out}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, key.size(), value);
  }
  return text;
}

class DriverOnWindows : public testing::TestWithParam<DriverCase> {
 protected:
  void Check(Scene& s) {
    const DriverCase& c = GetParam();
    s.held.reset();  // let go of the file before reading it here
    switch (c.left) {
      case Left::kNothing:
        EXPECT_FALSE(wintest::FileExists(s.out) || wintest::FolderExists(s.out)) << "output left";
        break;
      case Left::kOldOutput:
        EXPECT_EQ(wintest::ReadFileBytes(s.out), kOldOutput);
        break;
      case Left::kDecoded:
        EXPECT_TRUE(wintest::SameBytes(wintest::ReadFileBytes(s.out), c.decoded));
        break;
      case Left::kInputOnly:
        break;
      case Left::kFolder:
        EXPECT_TRUE(wintest::FolderExists(s.out));
        break;
    }
    if (s.input_is_file) {
      EXPECT_TRUE(wintest::SameBytes(wintest::ReadFileBytes(s.in), s.input_before))
          << "input changed";
    }
    EXPECT_EQ(LzhBlocksHeld, 0) << "buffers or tables not given back";
  }
};

TEST_P(DriverOnWindows, RaisesTheMessageAndLeavesTheDisk) {
  const DriverCase& c = GetParam();
  Scene s;
  c.arrange(s);
  std::string message;
  try {
    DecodeFile(s.in, s.out);
  } catch (const Exception& e) {
    message = e.Message();
  }
  EXPECT_EQ(message, Expand(c.message, s));
  Check(s);
}

TEST_P(DriverOnWindows, DecompressFileReturnsTheResult) {
  const DriverCase& c = GetParam();
  Scene s;
  c.arrange(s);
  EXPECT_EQ(DecompressFile(s.in, s.out), c.result);
  Check(s);
}

std::function<void(Scene&)> FromFixture(const char* name, bool old_output = false) {
  return [name, old_output](Scene& s) {
    s.Input(Fixture(name));
    if (old_output) s.ExistingOutput();
  };
}

std::vector<DriverCase> Cases() {
  const std::string not_found = "Lzrw1 : Inputfile {in} not found !";
  const std::string cannot_open = "Lzrw1 : Outputfile {out} can not be opened !";
  const std::string reading = "Lzrw1 : ERROR READING FROM {in} !";
  const std::string not_compressed = "Lzrw1 : {in} : NOT A COMPRESSED FILE !";
  return {
      // Failures before the output is created leave the file system alone.
      {"MissingInput", [](Scene&) {}, -1, not_found, Left::kNothing},
      {"MissingInputKeepsExistingOutput", [](Scene& s) { s.ExistingOutput(); }, -1, not_found,
       Left::kOldOutput},
      {"InputHeldByAnotherProcess",
       [](Scene& s) {
         s.Input(Fixture("gpl3.hzl"));
         s.ExistingOutput();
         s.Hold(s.in);
       },
       -1, not_found, Left::kOldOutput},
      {"OutputHeldByAnotherProcess",
       [](Scene& s) {
         s.Input(Fixture("gpl3.hzl"));
         s.ExistingOutput();
         s.Hold(s.out);
       },
       -1, cannot_open, Left::kOldOutput},
      {"InputIsAFolder", [](Scene& s) { CreateDirectoryA(s.in.c_str(), nullptr); }, -1,
       not_found, Left::kNothing},
      {"SameFileForBoth",
       [](Scene& s) {
         s.Input(Fixture("gpl3.hzl"));
         s.out = s.in;
       },
       -1, cannot_open, Left::kInputOnly},
      {"OutputFolderMissing",
       [](Scene& s) {
         s.Input(Fixture("gpl3.hzl"));
         s.out = s.folder + "\\no-such-folder\\out.bin";
       },
       -1, cannot_open, Left::kNothing},
      {"OutputIsAFolder",
       [](Scene& s) {
         s.Input(Fixture("gpl3.hzl"));
         CreateDirectoryA(s.out.c_str(), nullptr);
       },
       -1, cannot_open, Left::kFolder},
      // Failures after the output is created remove it, also a file that
      // was there before.
      {"EmptyInput",
       [](Scene& s) {
         s.Input("");
         s.ExistingOutput();
       },
       -1, reading, Left::kNothing},
      {"ShorterThanTheSignature", FromFixture("short-3.hzl", true), -1, reading, Left::kNothing},
      {"SignatureWithoutSize", FromFixture("short-6.hzl"), -1, reading, Left::kNothing},
      {"WrongSignature", FromFixture("not-a-container.hzl", true), -1, not_compressed,
       Left::kNothing},
      {"PlainTextInput", FromFixture("gpl3.txt"), -1, not_compressed, Left::kNothing},
      // Successes, from one block of output to many.
      {"SizeZero", FromFixture("size-zero.hzl"), 1, "", Left::kDecoded},
      {"SizeNegative", FromFixture("size-negative.hzl", true), 1, "", Left::kDecoded},
      {"HeaderWithoutStream", FromFixture("header-only.hzl"), 1, "", Left::kDecoded,
       std::string(61, '\x74')},
      {"ReplacesExistingOutput", FromFixture("gpl3.hzl", true), 1, "", Left::kDecoded,
       Fixture("gpl3.txt")},
      {"ManyBlocks", FromFixture("words.hzl"), 1, "", Left::kDecoded, Fixture("words.txt")},
      {"BytesAfterTheStream",
       [](Scene& s) { s.Input(Fixture("random64k.hzl") + std::string(40000, '\xA5')); }, 1, "",
       Left::kDecoded, Fixture("random64k.bin")},
  };
}

INSTANTIATE_TEST_SUITE_P(FailureTable, DriverOnWindows, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Decodes can run at once, each with its own buffers, files and decoder.
TEST(DriverOnWindowsThreads, TwoDecodesAtOnce) {
  // Under qemu-user, two threads of a 32-bit Wine process that compute at
  // the same time bring the emulator down (two busy loops are enough: Wine's
  // client reports a smashed stack, then qemu dies of signal 11). The host
  // tests run the same decodes on several threads.
  if (std::getenv("VELMORA_WINE_QEMU") != nullptr)
    GTEST_SKIP() << "qemu-user cannot run two computing threads of a 32-bit Wine process";
  const std::string folder = wintest::FreshTestFolder(wintest::CurrentTestName());
  const std::string a = folder + "\\a.bin";
  const std::string b = folder + "\\b.bin";
  struct Job {
    std::string in, out;
    std::int32_t result = 0;
  } jobs[2] = {{folder + "\\words.hzl", a}, {folder + "\\zeros1m.hzl", b}};
  // Copies: the driver opens its input with no sharing, and other test
  // processes read the same fixtures.
  wintest::WriteFileBytes(jobs[0].in, Fixture("words.hzl"));
  wintest::WriteFileBytes(jobs[1].in, Fixture("zeros1m.hzl"));
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&job = jobs[i]] { job.result = DecompressFile(job.in, job.out); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(jobs[0].result, 1);
  EXPECT_EQ(jobs[1].result, 1);
  EXPECT_TRUE(wintest::SameBytes(wintest::ReadFileBytes(a), Fixture("words.txt")));
  EXPECT_EQ(wintest::ReadFileBytes(b), std::string(1000000, '\0'));
  wintest::RemoveTree(folder);
}

// Needs the 1 MiB drive Q: that the small_drive fixture mounts.
class DriverOnAFullDrive : public testing::Test {
 protected:
  void SetUp() override {
    ULARGE_INTEGER total = {};
    if (GetDriveTypeA("Q:\\") == DRIVE_NO_ROOT_DIR ||
        !GetDiskFreeSpaceExA("Q:\\", nullptr, &total, nullptr) || total.QuadPart > 2 * 1024 * 1024)
      GTEST_SKIP() << "no 1 MiB drive Q: (the small_drive fixture mounts one when run as root)";
    DeleteFileA(kOut);
    DeleteFileA(kFiller);
  }
  void TearDown() override {
    DeleteFileA(kOut);
    DeleteFileA(kFiller);
    wintest::RemoveTree(folder_);
  }
  void Fill(std::uint64_t keep_free = 0) { wintest::FillDrive(kFiller, keep_free); }

  // The input: a copy, as the driver opens its input with no sharing and
  // other test processes read the same fixtures.
  const std::string folder_ = wintest::FreshTestFolder(wintest::CurrentTestName());
  static constexpr const char* kOut = "Q:\\velmora-decoded.bin";
  static constexpr const char* kFiller = "Q:\\velmora-filler.bin";
};

TEST_F(DriverOnAFullDrive, TheFinalFlushFailsAndTheOutputIsRemoved) {
  // 61 bytes of output: only the final flush writes.
  Fill();
  const std::string in = folder_ + "\\header-only.hzl";
  wintest::WriteFileBytes(in, Fixture("header-only.hzl"));
  try {
    DecodeFile(in, kOut);
    ADD_FAILURE() << "no exception";
  } catch (const ELzrw1Exception& e) {
    EXPECT_EQ(e.Message(), std::string("Lzrw1 : ERROR WRITING TO ") + kOut + " !");
  }
  EXPECT_FALSE(wintest::FileExists(kOut));
  EXPECT_EQ(LzhBlocksHeld, 0);
}

TEST_F(DriverOnAFullDrive, ABlockWriteFailsWhileDecodingAndTheOutputIsRemoved) {
  // Room for about 100 KB of the 300,000 bytes of output: a block write comes
  // up short while the decoder is at work.
  Fill(100 * 1024);
  const std::string in = folder_ + "\\words.hzl";
  wintest::WriteFileBytes(in, Fixture("words.hzl"));
  try {
    DecodeFile(in, kOut);
    ADD_FAILURE() << "no exception";
  } catch (const ELzrw1Exception& e) {
    EXPECT_EQ(e.Message(), std::string("Lzrw1 : ERROR WRITING TO ") + kOut + " !");
  }
  EXPECT_FALSE(wintest::FileExists(kOut));
  EXPECT_EQ(DecompressFile(in, kOut), -1);
  EXPECT_FALSE(wintest::FileExists(kOut));
}

}  // namespace
