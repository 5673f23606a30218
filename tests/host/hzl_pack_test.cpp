// hzl pack and hzl test as a user runs them: exit codes, messages, and what
// is left on disk.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lzh/encoder.h"
#include "lzh/memory_decode.h"
#include "tests/host/test_data_support.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::IsEmpty;

// A fresh folder, removed with its content at the end of the test.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "velmora-pack-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  // Names of the entries, sorted: shows left-over temporary files.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

std::vector<std::uint8_t> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string Text(const std::vector<std::uint8_t>& data) { return {data.begin(), data.end()}; }

struct HzlRun {
  int status;
  std::string out;  // empty when standard output went to a file
  std::string err;
};

// Runs hzl with `args`, standard input from `in`, standard output to `out`
// (captured when empty), standard error captured.
HzlRun Hzl(std::vector<std::string> args, const std::string& in = "/dev/null",
        const std::string& out = "") {
  Folder capture;
  const std::string out_path = out.empty() ? capture / "out" : out;
  const std::string err_path = capture / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  args.insert(args.begin(), VELMORA_HZL_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, VELMORA_HZL_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start hzl");
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          out.empty() ? Text(Read(out_path)) : "", Text(Read(err_path))};
}

std::string Fixture(const std::string& name) { return std::string(VELMORA_TEST_DATA_DIR) + "/" + name; }

// --- pack

TEST(HzlPack, PacksAFileThatDecodesToIt) {
  Folder dir;
  const auto input = MakeData(DataKind::kBinary, 70000);
  Write(dir / "in.dll", input);
  const HzlRun run = Hzl({"pack", dir / "in.dll", dir / "out.hzl"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, IsEmpty());
  EXPECT_THAT(run.err, IsEmpty());
  const auto container = Read(dir / "out.hzl");
  EXPECT_TRUE(container == EncodeContainer(input));
  EXPECT_TRUE(DecodeContainer(container, "out.hzl") == input);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.dll", "out.hzl"}));
}

TEST(HzlPack, ReplacesAnExistingOutput) {
  Folder dir;
  Write(dir / "out.hzl", std::vector<std::uint8_t>(100000, 'x'));
  EXPECT_EQ(Hzl({"pack", Fixture("gpl3.txt"), dir / "out.hzl"}).status, 0);
  EXPECT_TRUE(DecodeContainer(Read(dir / "out.hzl"), "out.hzl") == ReadFixture("gpl3.txt"));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.hzl"});
}

TEST(HzlPack, ReadsStandardInputAndWritesStandardOutput) {
  Folder dir;
  const HzlRun run = Hzl({"pack", "-", "-"}, Fixture("words.txt"), dir / "stdout");
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.err, IsEmpty());
  EXPECT_TRUE(Read(dir / "stdout") == EncodeContainer(ReadFixture("words.txt")));
}

TEST(HzlPack, PacksAnEmptyFile) {
  Folder dir;
  Write(dir / "empty", {});
  EXPECT_EQ(Hzl({"pack", dir / "empty", dir / "empty.hzl"}).status, 0);
  EXPECT_EQ(Read(dir / "empty.hzl"),
            (std::vector<std::uint8_t>{'!', 'H', 'Z', 'L', 0, 0, 0, 0}));
}

TEST(HzlPack, ShowsNoProgressWhenStderrIsNotATerminal) {
  Folder dir;
  Write(dir / "big", MakeData(DataKind::kMixed, 5 << 20));
  const HzlRun run = Hzl({"pack", dir / "big", dir / "big.hzl"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.err, IsEmpty());
}

struct PackFailure {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the scratch folder
  int status;
  const char* message;
};

class HzlPackFails : public testing::TestWithParam<PackFailure> {};

TEST_P(HzlPackFails, WithAMessageAndNothingWritten) {
  Folder dir;
  Write(dir / "existing.hzl", {'o', 'l', 'd'});
  fs::create_directory(dir / "folder");
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args)
    args.push_back(a.rfind("@/", 0) == 0 ? dir / a.substr(2) : a);
  const HzlRun run = Hzl(args);
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_THAT(run.err, HasSubstr(GetParam().message));
  // Nothing half-written, and an existing output is as it was.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"existing.hzl", "folder"}));
  EXPECT_EQ(Read(dir / "existing.hzl"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HzlPackFails,
    testing::Values(
        PackFailure{"MissingInput", {"pack", "@/missing", "@/existing.hzl"}, 1,
                    "hzl: pack: "},
        PackFailure{"InputIsAFolder", {"pack", "@/folder", "@/existing.hzl"}, 1,
                    "Is a directory"},
        PackFailure{"OutputIsAFolder", {"pack", Fixture("gpl3.txt"), "@/folder"}, 1,
                    "hzl: pack: "},
        PackFailure{"OutputFolderMissing", {"pack", Fixture("gpl3.txt"), "@/no/such/out.hzl"}, 1,
                    "out.hzl"},
        PackFailure{"NoArguments", {"pack"}, 2, "expects IN and OUT"},
        PackFailure{"OneArgument", {"pack", "@/existing.hzl"}, 2, "expects IN and OUT"},
        PackFailure{"ThreeArguments", {"pack", "@/a", "@/b", "@/c"}, 2, "expects IN and OUT"},
        PackFailure{"UnknownOption", {"pack", "--fast", "@/a", "@/b"}, 2, "unknown option --fast"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HzlPack, MissingInputIsNamed) {
  Folder dir;
  const HzlRun run = Hzl({"pack", dir / "missing", dir / "out.hzl"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "hzl: pack: " + dir / "missing" + ": No such file or directory\n");
}

TEST(HzlPack, RefusesAFileOfTwoGibibytes) {
  // A sparse file: the size is refused before a byte of it is read.
  Folder dir;
  std::ofstream(dir / "huge").close();
  fs::resize_file(dir / "huge", std::uintmax_t{1} << 31);
  const HzlRun run = Hzl({"pack", dir / "huge", dir / "huge.hzl"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "hzl: pack: " + dir / "huge" +
                         ": file of 2147483648 bytes is too large: a container holds at most "
                         "2147483647 bytes (2 GiB - 1)\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"huge"});
}

TEST(HzlPack, HelpDescribesTheCommand) {
  const HzlRun run = Hzl({"pack", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("usage: hzl pack [-q] IN OUT"));
  EXPECT_THAT(run.out, HasSubstr("2 GiB"));
  EXPECT_THAT(run.err, IsEmpty());
}

// --- test

TEST(HzlTest, ReportsGoodContainers) {
  Folder dir;
  Write(dir / "gpl3.hzl", EncodeContainer(ReadFixture("gpl3.txt")));
  const HzlRun run = Hzl({"test", dir / "gpl3.hzl", Fixture("words.hzl"), Fixture("size-zero.hzl")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, dir / "gpl3.hzl" + ": good\n" + Fixture("words.hzl") + ": good\n" +
                         Fixture("size-zero.hzl") + ": good\n");
  EXPECT_THAT(run.err, IsEmpty());
}

struct BadContainer {
  const char* file;
  const char* reason;
};

class HzlTestBad : public testing::TestWithParam<BadContainer> {};

TEST_P(HzlTestBad, IsReportedWithItsReason) {
  const std::string path = Fixture(GetParam().file);
  const HzlRun run = Hzl({"test", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, path + ": bad: " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HzlTestBad,
    testing::Values(
        BadContainer{"not-a-container.hzl",
                     "Lzrw1 : " VELMORA_TEST_DATA_DIR "/not-a-container.hzl : NOT A COMPRESSED FILE !"},
        BadContainer{"short-3.hzl", "Lzrw1 : ERROR READING FROM " VELMORA_TEST_DATA_DIR "/short-3.hzl !"},
        BadContainer{"short-6.hzl", "Lzrw1 : ERROR READING FROM " VELMORA_TEST_DATA_DIR "/short-6.hzl !"},
        BadContainer{"size-negative.hzl",
                     "declares a negative size (-2147483648): it decodes to nothing"},
        BadContainer{"header-only.hzl", "the stream is cut short: the decoder needed at least 4 more bytes"},
        BadContainer{"gpl3-cut.hzl",
                     "the stream is cut short: the decoder needed at least 5644 more bytes"}),
    [](const auto& info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      std::erase(name, '-');
      return name;
    });

TEST(HzlTest, ACutStreamThatStillEndsOnTheSizeIsBad) {
  // Size 1 and no stream at all: zero bits decode to exactly one byte (the
  // initial tree's all-zero code is a literal), so only the stream check
  // sees that bits are missing.
  Folder dir;
  Write(dir / "cut.hzl", {'!', 'H', 'Z', 'L', 1, 0, 0, 0});
  ASSERT_EQ(DecodeContainer(Read(dir / "cut.hzl"), "cut.hzl").size(), 1u);
  const HzlRun run = Hzl({"test", dir / "cut.hzl"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, dir / "cut.hzl" +
                         ": bad: the stream is cut short: the decoder needed at least 1 more byte\n");
}

TEST(HzlTest, AnOvershootingStreamIsBad) {
  // 61 equal bytes declared as 60: the last copy runs past the declared size.
  Folder dir;
  auto container = EncodeContainer(std::vector<std::uint8_t>(61, 'a'));
  container[4] = 60;
  Write(dir / "long.hzl", container);
  const HzlRun run = Hzl({"test", dir / "long.hzl"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr(": bad: decodes to 61 bytes, 1 more than the declared 60"));
}

TEST(HzlTest, ReportsEveryFileAndFailsIfAnyIsBad) {
  Folder dir;
  const HzlRun run = Hzl({"test", Fixture("gpl3.hzl"), dir / "missing", Fixture("short-3.hzl"),
                       Fixture("random64k.hzl")});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr(Fixture("gpl3.hzl") + ": good\n"));
  EXPECT_THAT(run.out, HasSubstr(Fixture("short-3.hzl") + ": bad: "));
  EXPECT_THAT(run.out, HasSubstr(Fixture("random64k.hzl") + ": good\n"));
  EXPECT_EQ(run.err, "hzl: test: " + dir / "missing" + ": No such file or directory\n");
}

TEST(HzlTest, QuietPrintsOnlyTheBad) {
  const HzlRun run = Hzl({"test", "-q", Fixture("gpl3.hzl"), Fixture("gpl3-cut.hzl")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, Fixture("gpl3-cut.hzl") +
                         ": bad: the stream is cut short: the decoder needed at least 5644 more "
                         "bytes\n");
}

TEST(HzlTest, ReadsStandardInput) {
  const HzlRun run = Hzl({"test", "-"}, Fixture("zeros1m.hzl"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "standard input: good\n");
}

TEST(HzlTest, UsageErrors) {
  EXPECT_EQ(Hzl({"test"}).status, 2);
  EXPECT_EQ(Hzl({"test", "-", "-"}).status, 2);
  const HzlRun run = Hzl({"test", "--all", Fixture("gpl3.hzl")});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.err, HasSubstr("unknown option --all"));
  EXPECT_THAT(run.out, IsEmpty());
}

TEST(HzlTest, HelpDescribesTheCommand) {
  const HzlRun run = Hzl({"test", "--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.out, HasSubstr("usage: hzl test [-q] IN..."));
}

TEST(HzlPackAndTest, PackedFixturesTestGood) {
  Folder dir;
  for (const char* name : {"gpl3.txt", "words.txt", "random64k.bin"}) {
    EXPECT_EQ(Hzl({"pack", Fixture(name), dir / name}).status, 0);
    const HzlRun run = Hzl({"test", dir / name});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(DecodeContainer(Read(dir / name), name) == ReadFixture(name));
  }
}

}  // namespace
