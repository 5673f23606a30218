// Where every writing command of hzl puts its output when OUT is not a plain
// new file: devices, FIFOs and sockets are written in place, links are
// followed and kept, a replaced file keeps its permission bits, and an output
// that is one of the command's inputs is refused before anything is written.
// Device nodes are made with mknod in the test's own folder, never the
// system's; where mknod is not allowed, those cases skip.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/payload_manifest.h"
#include "tests/host/hzl_run_support.h"
#include "tests/host/launcher_like.h"
#include "tests/host/test_support.h"

namespace {

using testing::HasSubstr;
namespace fs = std::filesystem;

// Sources for every payload row under src/ and a description naming them.
std::string WriteDescription(const ScratchDir& dir) {
  fs::create_directories(dir / "src");
  std::string text;
  for (std::size_t i = 0; i < kPayloadRowCount; ++i) {
    const std::string name(PayloadManifest[i].TargetName);
    WriteFileBytes(dir / ("src/" + name), payload_test::LauncherLikeContent(i));
    text += name + " = src/" + name + "\n";
  }
  std::ofstream(dir / "payload.txt") << text;
  return dir / "payload.txt";
}

// One way in which hzl writes a file: the command line, given the scratch
// folder, and which path of that folder it writes.
struct Writer {
  const char* name;
  const char* output;  // relative to the scratch folder
  std::function<std::vector<std::string>(const ScratchDir&)> args;
};

void PrintTo(const Writer& w, std::ostream* out) { *out << w.name; }

const Writer kWriters[] = {
    {"Pack", "out", [](const ScratchDir& d) { return std::vector<std::string>{"pack", DataPath("gpl3.txt"), d / "out"}; }},
    {"Unpack", "out",
     [](const ScratchDir& d) { return std::vector<std::string>{"unpack", DataPath("gpl3.hzl"), d / "out"}; }},
    {"ExtractRow", "x/Setup.lst",
     [](const ScratchDir& d) {
       if (!fs::exists(d / "setup.exe")) WriteFileBytes(d / "setup.exe", payload_test::LauncherLikeImage());
       return std::vector<std::string>{"extract", "-q", d / "setup.exe", d / "x"};
     }},
    {"ExtractInstaller", "x/Setup.exe",
     [](const ScratchDir& d) {
       if (!fs::exists(d / "setup.exe")) WriteFileBytes(d / "setup.exe", payload_test::LauncherLikeImage());
       return std::vector<std::string>{"extract", "-q", d / "setup.exe", d / "x"};
     }},
    {"BuildPayloadRow", "o/files/velmora.ex_",
     [](const ScratchDir& d) {
       return std::vector<std::string>{"build-payload", "-q", WriteDescription(d), d / "o"};
     }},
    {"BuildPayloadScript", "o/payload.rc",
     [](const ScratchDir& d) {
       return std::vector<std::string>{"build-payload", "-q", WriteDescription(d), d / "o"};
     }},
    {"BuildPayloadDepfile", "deps.d",
     [](const ScratchDir& d) {
       return std::vector<std::string>{"build-payload", "-q", "--depfile", d / "deps.d", WriteDescription(d),
                                       d / "o"};
     }},
    // The bill of materials beside the launcher that make-launcher writes.
    {"MakeLauncherBill", "Setup.cdx.json",
     [](const ScratchDir& d) {
       return std::vector<std::string>{"make-launcher", "-q", WriteDescription(d), d / "Setup.exe"};
     }},
    {"Sbom", "bill.cdx.json",
     [](const ScratchDir& d) {
       if (!fs::exists(d / "setup.exe")) WriteFileBytes(d / "setup.exe", payload_test::LauncherLikeImage());
       return std::vector<std::string>{"sbom", "-q", d / "setup.exe", d / "bill.cdx.json"};
     }},
};

// Temporary files that a run left beside its output.
std::vector<std::string> LeftOverTemps(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".hzl-") != std::string::npos) found.push_back(e.path().string());
  return found;
}

class HzlOutput : public testing::TestWithParam<Writer> {
 protected:
  // What the command writes to a regular file: run once, read, removed.
  void SetUp() override {
    const HzlRun r = Run();
    ASSERT_EQ(r.status, 0) << r.err;
    expected_ = ReadFileBytes(Output());
    fs::remove(Output());
  }

  HzlRun Run() { return RunHzl(GetParam().args(dir_)); }
  std::string Output() const { return dir_ / GetParam().output; }

  // A device node with the numbers of a system device; false where mknod is
  // not allowed.
  bool MakeNode(mode_t type, unsigned major, unsigned minor) {
    return ::mknod(Output().c_str(), type | 0666, makedev(major, minor)) == 0;
  }

  mode_t TypeOfOutput() const {
    struct stat st {};
    return ::lstat(Output().c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  }

  ScratchDir dir_;
  Bytes expected_;
};

TEST_P(HzlOutput, ACharacterDeviceIsWrittenInPlace) {
  if (!MakeNode(S_IFCHR, 1, 3)) GTEST_SKIP() << "mknod is not allowed here";  // as /dev/null
  const HzlRun r = Run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TypeOfOutput(), S_IFCHR);
  EXPECT_THAT(LeftOverTemps(fs::path(Output()).parent_path()), testing::IsEmpty());
}

TEST_P(HzlOutput, AFullDeviceFailsWithTheWriteError) {
  if (!MakeNode(S_IFCHR, 1, 7)) GTEST_SKIP() << "mknod is not allowed here";  // as /dev/full
  const HzlRun r = Run();
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(Output() + ": No space left on device"));
  EXPECT_EQ(TypeOfOutput(), S_IFCHR);
  EXPECT_THAT(LeftOverTemps(fs::path(Output()).parent_path()), testing::IsEmpty());
}

TEST_P(HzlOutput, ABlockDeviceIsNeverReplaced) {
  // A loop device number that nothing is attached to: opening it fails, and
  // the node must stay what it is.
  if (!MakeNode(S_IFBLK, 7, 253)) GTEST_SKIP() << "mknod is not allowed here";
  Run();
  EXPECT_EQ(TypeOfOutput(), S_IFBLK);
  EXPECT_THAT(LeftOverTemps(fs::path(Output()).parent_path()), testing::IsEmpty());
}

TEST_P(HzlOutput, AFifoIsWrittenToItsReader) {
  ASSERT_EQ(::mkfifo(Output().c_str(), 0600), 0) << std::strerror(errno);
  Bytes received;
  std::thread reader([&] {
    const int fd = ::open(Output().c_str(), O_RDONLY);
    std::uint8_t chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) received.insert(received.end(), chunk, chunk + got);
    ::close(fd);
  });
  const HzlRun r = Run();
  // A writer that never came would leave the reader waiting: release it.
  ::close(::open(Output().c_str(), O_WRONLY | O_NONBLOCK));
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(received, expected_);
  EXPECT_EQ(TypeOfOutput(), S_IFIFO);
}

TEST_P(HzlOutput, ASocketIsWrittenToItsListener) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (Output().size() >= sizeof address.sun_path) GTEST_SKIP() << "the scratch path is too long for a socket";
  std::strcpy(address.sun_path, Output().c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  ASSERT_EQ(::listen(listener, 1), 0);
  Bytes received;
  std::thread reader([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::uint8_t chunk[4096];
    for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) received.insert(received.end(), chunk, chunk + got);
    ::close(fd);
  });
  const HzlRun r = Run();
  // A connection that never came would leave the reader waiting: release it.
  if (r.status != 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
  }
  reader.join();
  ::close(listener);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(received, expected_);
  EXPECT_EQ(TypeOfOutput(), S_IFSOCK);
}

TEST_P(HzlOutput, ALinkIsFollowedAndStaysALink) {
  // A relative link to a link to the file, which keeps its permission bits.
  const fs::path folder = fs::path(Output()).parent_path();
  WriteFileBytes(folder / "real", Bytes{'o', 'l', 'd'});
  fs::permissions(folder / "real", fs::perms(0640));
  fs::create_symlink("real", folder / "middle");
  fs::create_symlink("middle", Output());
  const HzlRun r = Run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(Output()));
  EXPECT_EQ(fs::read_symlink(Output()), "middle");
  EXPECT_TRUE(fs::is_symlink(folder / "middle"));
  EXPECT_EQ(ReadFileBytes(folder / "real"), expected_);
  EXPECT_EQ(fs::status(folder / "real").permissions(), fs::perms(0640));
}

TEST_P(HzlOutput, ADanglingLinkGetsItsFileMade) {
  const fs::path folder = fs::path(Output()).parent_path();
  fs::create_symlink("made", Output());
  const HzlRun r = Run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(Output()));
  EXPECT_EQ(ReadFileBytes(folder / "made"), expected_);
}

TEST_P(HzlOutput, AReplacedFileKeepsItsPermissionBits) {
  WriteFileBytes(Output(), Bytes{'o', 'l', 'd'});
  fs::permissions(Output(), fs::perms(0751));
  const HzlRun r = Run();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFileBytes(Output()), expected_);
  EXPECT_EQ(fs::status(Output()).permissions(), fs::perms(0751));
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, HzlOutput, testing::ValuesIn(kWriters),
                         [](const auto& info) { return std::string(info.param.name); });

// An output that is one of the command's inputs is refused before anything
// is written: the input keeps its bytes, and nothing else appears.
struct SameFileCase {
  const char* name;
  // Arranges the inputs in the folder; returns the arguments and the input
  // that the output would have destroyed.
  std::function<std::pair<std::vector<std::string>, std::string>(const ScratchDir&)> arrange;
};

void PrintTo(const SameFileCase& c, std::ostream* out) { *out << c.name; }

class HzlSameFile : public testing::TestWithParam<SameFileCase> {};

TEST_P(HzlSameFile, IsRefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  const auto [args, input] = GetParam().arrange(dir);
  const Bytes before = ReadFileBytes(input);
  std::vector<std::string> entries_before;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) entries_before.push_back(e.path().string());
  const HzlRun r = RunHzl(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("is the same file as the input"));
  EXPECT_EQ(ReadFileBytes(input), before);
  std::vector<std::string> entries_after;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) entries_after.push_back(e.path().string());
  EXPECT_EQ(entries_after, entries_before) << "something was written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HzlSameFile,
    testing::Values(
        SameFileCase{"PackOverItsInput",
                     [](const ScratchDir& d) {
                       fs::copy_file(DataPath("gpl3.txt"), d / "f");
                       return std::pair{std::vector<std::string>{"pack", d / "f", d / "f"}, d / "f"};
                     }},
        SameFileCase{"PackThroughALinkToItsInput",
                     [](const ScratchDir& d) {
                       fs::copy_file(DataPath("gpl3.txt"), d / "f");
                       fs::create_symlink("f", d / "link");
                       return std::pair{std::vector<std::string>{"pack", d / "f", d / "link"}, d / "f"};
                     }},
        SameFileCase{"UnpackOverAHardLinkOfItsInput",
                     [](const ScratchDir& d) {
                       fs::copy_file(DataPath("gpl3.hzl"), d / "f.hzl");
                       fs::create_hard_link(d / "f.hzl", d / "g");
                       return std::pair{std::vector<std::string>{"unpack", d / "f.hzl", d / "g"}, d / "f.hzl"};
                     }},
        SameFileCase{"ExtractOverTheLauncher",
                     [](const ScratchDir& d) {
                       // A launcher kept as Setup.exe in the folder it is extracted into.
                       WriteFileBytes(d / "Setup.exe", payload_test::LauncherLikeImage());
                       return std::pair{std::vector<std::string>{"extract", d / "Setup.exe", d.path().string()},
                                        d / "Setup.exe"};
                     }},
        SameFileCase{"BuildPayloadOverARowSource",
                     [](const ScratchDir& d) {
                       const std::string description = WriteDescription(d);
                       // The plain row Setup.lst comes from where the build puts it.
                       fs::create_directories(d / "o/files");
                       fs::rename(d / "src/Setup.lst", d / "o/files/Setup.lst");
                       std::string text = ReadFileText(description);
                       text.replace(text.find("src/Setup.lst"), 13, "o/files/Setup.lst");
                       std::ofstream(description) << text;
                       return std::pair{std::vector<std::string>{"build-payload", description, d / "o"},
                                        d / "o/files/Setup.lst"};
                     }},
        SameFileCase{"MakeLauncherBillOverARowSource",
                     [](const ScratchDir& d) {
                       // Setup.lst comes from the file that the bill beside Setup.exe would be.
                       const std::string description = WriteDescription(d);
                       fs::rename(d / "src/Setup.lst", d / "Setup.cdx.json");
                       std::string text = ReadFileText(description);
                       text.replace(text.find("src/Setup.lst"), 13, "Setup.cdx.json");
                       std::ofstream(description) << text;
                       return std::pair{std::vector<std::string>{"make-launcher", description, d / "Setup.exe"},
                                        d / "Setup.cdx.json"};
                     }},
        SameFileCase{"SbomOverItsLauncher",
                     [](const ScratchDir& d) {
                       WriteFileBytes(d / "Setup.exe", payload_test::LauncherLikeImage());
                       return std::pair{std::vector<std::string>{"sbom", d / "Setup.exe", d / "Setup.exe"},
                                        d / "Setup.exe"};
                     }},
        SameFileCase{"BuildPayloadDepfileOverTheDescription",
                     [](const ScratchDir& d) {
                       const std::string description = WriteDescription(d);
                       return std::pair{
                           std::vector<std::string>{"build-payload", "--depfile", description, description, d / "o"},
                           description};
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
