// The decode driver on real files: every way it can end, with its result, its
// message, and what it leaves on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <thread>

#include "lzh/lzh_exceptions.h"
#include "base/file.h"
#include "lzh/driver.h"
#include "tests/host/allocation_support.h"
#include "tests/host/codec_support.h"
#include "tests/host/test_support.h"

namespace {

namespace fs = std::filesystem;

const Bytes kOldOutput = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

// One arrangement of files for a decode, and what must be true afterwards.
struct Scene {
  ScratchDir dir;
  std::string in = dir / "in.hzl";
  std::string out = dir / "out.bin";
  std::optional<Bytes> input_before;  // the input's bytes, when it is a plain file
  FileHandle held = 0;                // a handle that the test holds on the input
  ~Scene() {
    if (held > 0) FileClose(held);
  }
  void Input(const Bytes& bytes) {
    WriteFileBytes(in, bytes);
    input_before = bytes;
  }
  void InputFixture(const char* name) { Input(ReadFixture(name)); }
  void ExistingOutput() { WriteFileBytes(out, kOldOutput); }
};

// The arrangements that many cases share: a fixture as the input, with or
// without an existing output.
std::function<void(Scene&)> Fixture(const char* fixture) {
  return [fixture](Scene& s) { s.InputFixture(fixture); };
}
std::function<void(Scene&)> FixtureOverOldOutput(const char* fixture) {
  return [fixture](Scene& s) {
    s.InputFixture(fixture);
    s.ExistingOutput();
  };
}

enum class Left {
  kNothing,          // no file at the output path
  kOldOutput,        // the file that was there before, unchanged
  kDecoded,          // the decoded bytes (`decoded`)
  kDevFullLinkGone,  // the link to /dev/full was removed; /dev/full itself is untouched
  kInputOnly,        // the output path is the input, which is checked as the input
  kFolder,           // the folder at the output path is still there
};

struct DriverCase {
  const char* name;
  std::function<void(Scene&)> arrange;
  std::int32_t result;
  // Message with {in} and {out} standing for the two paths; empty on success.
  std::string message;
  Left left;
  Bytes decoded = {};
};

std::string Expand(std::string text, const Scene& s) {
  for (auto [key, value] : {std::pair{"{in}", s.in}, std::pair{"{out}", s.out}}) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
      text.replace(at, std::strlen(key), value);
  }
  return text;
}

class DriverOutcome : public testing::TestWithParam<DriverCase> {
 protected:
  void Check(Scene& s) {
    const DriverCase& c = GetParam();
    switch (c.left) {
      case Left::kNothing:
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.out))) << "output left behind";
        break;
      case Left::kOldOutput:
        EXPECT_EQ(ReadFileBytes(s.out), kOldOutput);
        break;
      case Left::kDecoded:
        EXPECT_EQ(ReadFileBytes(s.out), c.decoded);
        break;
      case Left::kInputOnly:
        break;
      case Left::kFolder:
        EXPECT_TRUE(fs::is_directory(s.out));
        break;
      case Left::kDevFullLinkGone:
        EXPECT_FALSE(fs::exists(fs::symlink_status(s.out)));
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
        break;
    }
    if (s.input_before) {
      EXPECT_EQ(ReadFileBytes(s.in), *s.input_before) << "input changed";
    }
    // Nothing else appeared in the folder.
    for (const auto& entry : fs::directory_iterator(s.dir.path())) {
      const std::string p = entry.path().string();
      EXPECT_TRUE(p == s.in || p == s.out) << "stray file " << p;
    }
    // Buffers and tables are all given back.
    EXPECT_EQ(LzhBlocksHeld, 0);
  }
};

TEST_P(DriverOutcome, RaisesTheMessageAndLeavesTheDisk) {
  const DriverCase& c = GetParam();
  Scene s;
  c.arrange(s);
  try {
    DecodeFile(s.in, s.out);
    EXPECT_EQ(c.message, "") << "no exception";
  } catch (const ELzrw1Exception& e) {
    EXPECT_EQ(e.Message(), Expand(c.message, s));
  }
  Check(s);
}

TEST_P(DriverOutcome, DecompressFileReturnsTheResult) {
  const DriverCase& c = GetParam();
  Scene s;
  c.arrange(s);
  EXPECT_EQ(DecompressFile(s.in, s.out), c.result);
  Check(s);
}

const Bytes kHeaderOnlyOutput(61, 0x74);

std::vector<DriverCase> Cases() {
  const std::string not_found = "Lzrw1 : Inputfile {in} not found !";
  const std::string cannot_open = "Lzrw1 : Outputfile {out} can not be opened !";
  const std::string reading = "Lzrw1 : ERROR READING FROM {in} !";
  const std::string not_compressed = "Lzrw1 : {in} : NOT A COMPRESSED FILE !";
  const std::string writing = "Lzrw1 : ERROR WRITING TO {out} !";
  const Bytes gpl3 = ReadFileBytes(DataPath("gpl3.txt"));
  return {
      // Failures before the output is created leave the file system alone.
      {"MissingInput", [](Scene&) {}, -1, not_found, Left::kNothing},
      {"MissingInputKeepsExistingOutput", [](Scene& s) { s.ExistingOutput(); }, -1, not_found,
       Left::kOldOutput},
      {"InputHeldOpen",
       [](Scene& s) {
         s.InputFixture("gpl3.hzl");
         s.ExistingOutput();
         s.held = FileOpenRead(s.in);
       },
       -1, not_found, Left::kOldOutput},
      {"InputIsAFolder", [](Scene& s) { fs::create_directory(s.in); }, -1, not_found,
       Left::kNothing},
      {"SameFileForBoth",
       [](Scene& s) {
         s.InputFixture("gpl3.hzl");
         s.out = s.in;
       },
       -1, cannot_open, Left::kInputOnly},
      {"OutputFolderMissing",
       [](Scene& s) {
         s.InputFixture("gpl3.hzl");
         s.out = s.dir / "no-such-folder/out.bin";
       },
       -1, cannot_open, Left::kNothing},
      {"OutputIsAFolder",
       [](Scene& s) {
         s.InputFixture("gpl3.hzl");
         fs::create_directory(s.out);
       },
       -1, cannot_open, Left::kFolder},
      // Failures after the output is created remove it, also a file that
      // was there before.
      {"EmptyInput",
       [](Scene& s) {
         s.Input({});
         s.ExistingOutput();
       },
       -1, reading, Left::kNothing},
      {"ShorterThanTheSignature", FixtureOverOldOutput("short-3.hzl"), -1, reading, Left::kNothing},
      {"SignatureWithoutSize", Fixture("short-6.hzl"), -1, reading, Left::kNothing},
      {"WrongSignature", FixtureOverOldOutput("not-a-container.hzl"), -1, not_compressed,
       Left::kNothing},
      {"PlainTextInput", Fixture("gpl3.txt"), -1, not_compressed, Left::kNothing},
      {"SignatureReadFails",
       [](Scene& s) {
         // Reading this process's memory at address 0 fails: a real read error.
         fs::create_symlink("/proc/self/mem", s.in);
       },
       -1, reading, Left::kNothing},
      {"WriteFailsWhileDecoding",
       [](Scene& s) {
         s.InputFixture("zeros1m.hzl");
         fs::create_symlink("/dev/full", s.out);
       },
       -1, writing, Left::kDevFullLinkGone},
      {"WriteFailsInTheFinalFlush",
       [](Scene& s) {
         s.InputFixture("header-only.hzl");
         fs::create_symlink("/dev/full", s.out);
       },
       -1, writing, Left::kDevFullLinkGone},
      // Successes.
      {"SizeZero", Fixture("size-zero.hzl"), 1, "", Left::kDecoded},
      {"SizeNegative", FixtureOverOldOutput("size-negative.hzl"), 1, "", Left::kDecoded},
      {"HeaderWithoutStream", Fixture("header-only.hzl"), 1, "", Left::kDecoded, kHeaderOnlyOutput},
      {"ReplacesExistingOutput", FixtureOverOldOutput("gpl3.hzl"), 1, "", Left::kDecoded, gpl3},
  };
}

INSTANTIATE_TEST_SUITE_P(FailureTable, DriverOutcome, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DriverBuffers, NoMemoryForTheBuffers) {
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    Scene s;
    s.InputFixture("gpl3.hzl");
    s.ExistingOutput();
    LzhAllocationFailureCountdown = failing;
    try {
      DecodeFile(s.in, s.out);
      ADD_FAILURE() << "no exception";
    } catch (const ELzrw1Exception& e) {
      EXPECT_EQ(e.Message(), "Lzrw1 : no memory for I/O Buffers !!");
    }
    LzhAllocationFailureCountdown = 0;
    EXPECT_EQ(ReadFileBytes(s.out), kOldOutput);
    EXPECT_EQ(LzhBlocksHeld, 0);
  }
}

TEST(DriverBuffers, DecoderOutOfMemoryPassesUnchangedAndRemovesTheOutput) {
  Scene s;
  s.InputFixture("gpl3.hzl");
  LzhAllocationFailureCountdown = 3;  // after both I/O buffers: the decoder's tables
  try {
    DecodeFile(s.in, s.out);
    ADD_FAILURE() << "no exception";
  } catch (const ElzhException& e) {
    EXPECT_EQ(e.Message(), "LZH : Cannot get memory for dictionary tables");
  }
  LzhAllocationFailureCountdown = 0;
  EXPECT_FALSE(fs::exists(s.out));
}

TEST(DriverInput, BytesAfterTheStreamChangeNothing) {
  Scene s;
  Bytes c = ReadFileBytes(DataPath("gpl3.hzl"));
  c.resize(c.size() + 40000, 0xA5);
  s.Input(c);
  ASSERT_EQ(DecompressFile(s.in, s.out), 1);
  EXPECT_EQ(ReadFileBytes(s.out), ReadFileBytes(DataPath("gpl3.txt")));
}

TEST(DriverInput, ReadsFromAPipeLikeAFile) {
  // Header reads from a pipe may arrive in pieces; they still count whole.
  Scene s;
  ASSERT_EQ(::mkfifo(s.in.c_str(), 0600), 0);
  const Bytes c = ReadFileBytes(DataPath("words.hzl"));
  std::thread writer([&] {
    const int fd = ::open(s.in.c_str(), O_WRONLY);
    for (std::size_t at = 0; at < c.size();) {
      const std::size_t n = std::min<std::size_t>(at < 8 ? 3 : 5000, c.size() - at);
      at += static_cast<std::size_t>(::write(fd, c.data() + at, n));
    }
    ::close(fd);
  });
  EXPECT_EQ(DecompressFile(s.in, s.out), 1);
  writer.join();
  EXPECT_EQ(ReadFileBytes(s.out), ReadFileBytes(DataPath("words.txt")));
}

// In memory, the same header checks give the same messages, with the name
// given standing for the input's path.
class MemoryHeader : public testing::TestWithParam<FixtureCase> {};

TEST_P(MemoryHeader, FailsLikeTheDriver) {
  const auto [fixture, message] = GetParam();
  try {
    DecodeAsLauncher(ReadFileBytes(DataPath(fixture)), "NAME");
    ADD_FAILURE() << "no exception";
  } catch (const ELzrw1Exception& e) {
    EXPECT_EQ(e.Message(), message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, MemoryHeader,
    testing::Values(FixtureCase{"short-3.hzl", "Lzrw1 : ERROR READING FROM NAME !"},
                    FixtureCase{"short-6.hzl", "Lzrw1 : ERROR READING FROM NAME !"},
                    FixtureCase{"not-a-container.hzl", "Lzrw1 : NAME : NOT A COMPRESSED FILE !"}));

TEST(MemoryHeader, EmptyContainer) {
  EXPECT_THROW(DecodeAsLauncher({}, "x"), ELzrw1Exception);
}

}  // namespace
