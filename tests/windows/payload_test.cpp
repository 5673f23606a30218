// ExtractPayloadFile on this program's own resources (test_payload.rc),
// into a working folder of each case's own:
// TEST1 is tests/data/random64k.bin, TEST2 is empty, TEST3 is a text larger
// than the 1 MiB drive of the disk-full case.
#include "launcher/payload.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "base/payload_digests.h"
#include "launcher/retry.h"
#include "launcher/work_folder.h"
#include "wintest.h"

using wintest::FileExists;
using wintest::ReadFileBytes;
using wintest::WriteFileBytes;

namespace {

// The steps' progress, which these tests do not look at.
struct NoProgress final : Progress {
  void Waiting() override {}
  void Advance(std::uint64_t) override {}
};

const std::string kRandom = wintest::WindowsPath(WINTEST_DATA_DIR "/random64k.bin");
const std::string kBig = wintest::WindowsPath(WINTEST_RESOURCE_DIR "/big.txt");

// What a build would have recorded for each resource.
DigestEntry EntryOfFile(const std::string& path) {
  const std::string bytes = ReadFileBytes(path);
  return EntryOf({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
const DigestEntry kTest1 = EntryOfFile(kRandom);
const DigestEntry kTest2 = EntryOf({});
const DigestEntry kTest3 = EntryOfFile(kBig);

// A working folder of its own for each case, held as the launcher holds it.
class ExtractPayloadFileTest : public testing::Test {
 protected:
  std::string root_ = wintest::FreshTestFolder(wintest::CurrentTestName());
  WindowsWorkFolderCalls folders_;
  WindowsEntryCalls entries_;
  WindowsRetryCalls waits_;
  WindowsPayloadResources resources_;
  NoProgress progress_;
  HeldFolder folder_ = EstablishWorkFolder(root_ + "\\Inst-Setup_Velmora2024_Win64", folders_,
                                           entries_, waits_, progress_);
  std::string target_ = folder_.FilePath("velmora.ex_");

  void Extract(const char* type, const char* name, const DigestEntry& recorded,
               std::string_view target = "velmora.ex_") {
    ExtractPayloadFile(folder_, type, name, target, recorded, resources_, progress_);
  }
};

// Runs `call` and gives the class name and message of the exception it
// raised; fails the test if it raised none.
template <typename Call>
std::pair<std::string, std::string> Raised(Call call) {
  try {
    call();
  } catch (const Exception& e) {
    return {e.ClassName(), e.Message()};
  }
  ADD_FAILURE() << "no exception";
  return {};
}

TEST_F(ExtractPayloadFileTest, WritesTheResourceBytesFoundWhateverTheCaseOfItsName) {
  Extract("FILE", "Test1", kTest1);
  EXPECT_TRUE(wintest::SameBytes(ReadFileBytes(target_), ReadFileBytes(kRandom)));
  Extract("file", "TEST1", kTest1);
  EXPECT_TRUE(wintest::SameBytes(ReadFileBytes(target_), ReadFileBytes(kRandom)));
}

TEST_F(ExtractPayloadFileTest, EmptyResourceGivesAnEmptyFile) {
  WriteFileBytes(target_, "left by an earlier run");
  Extract("FILE", "Test2", kTest2);
  EXPECT_TRUE(FileExists(target_));
  EXPECT_EQ(ReadFileBytes(target_), "");
}

TEST_F(ExtractPayloadFileTest, LongerEarlierFileIsReplaced) {
  WriteFileBytes(target_, std::string(200000, 'o'));
  Extract("FILE", "Test1", kTest1);
  EXPECT_TRUE(wintest::SameBytes(ReadFileBytes(target_), ReadFileBytes(kRandom)));
}

TEST_F(ExtractPayloadFileTest, MissingResourceIsEResNotFoundAndWritesNothing) {
  const auto [name, message] = Raised([&] { Extract("FILE", "Test7", kTest1); });
  EXPECT_EQ(name, "EResNotFound");
  EXPECT_EQ(message, "Ressource Test7 nicht gefunden");
  EXPECT_FALSE(FileExists(target_));
}

TEST_F(ExtractPayloadFileTest, ResourceOfAnotherTypeIsNotFound) {
  const auto [name, message] = Raised([&] { Extract("DATA", "Test1", kTest1); });
  EXPECT_EQ(name, "EResNotFound");
  EXPECT_EQ(message, "Ressource Test1 nicht gefunden");
}

TEST_F(ExtractPayloadFileTest, DamagedResourceIsEDigestErrorAndChangesNothing) {
  // The build recorded one more byte, or another content of the same size.
  DigestEntry longer = kTest1;
  ++longer.Size;
  DigestEntry other = kTest1;
  other.Digest.Bytes[0] ^= 0x01;
  for (const DigestEntry& recorded : {longer, other}) {
    const auto [name, message] = Raised([&] { Extract("FILE", "Test1", recorded); });
    EXPECT_EQ(name, "EDigestError");
    EXPECT_EQ(message.rfind("Ressource Test1 f\xFCr " + target_ + " ist besch\xE4" "digt (", 0), 0u) << message;
    EXPECT_FALSE(FileExists(target_));
  }
  // A file left by an earlier run stays as it was.
  WriteFileBytes(target_, "left by an earlier run");
  const auto [name, message] = Raised([&] { Extract("FILE", "Test1", other); });
  EXPECT_EQ(name, "EDigestError");
  EXPECT_EQ(ReadFileBytes(target_), "left by an earlier run");
}

// This program carries no digest table; a launcher always does (hzl verify
// and the end-to-end runs read it back).
TEST(LoadRecordedDigests, MissingTableIsEResNotFound) {
  WindowsPayloadResources resources;
  const auto [name, message] = Raised([&] { LoadRecordedDigests(resources); });
  EXPECT_EQ(name, "EResNotFound");
  EXPECT_EQ(message, "Ressource DIGESTS nicht gefunden");
}

TEST_F(ExtractPayloadFileTest, MissingFolderIsEFCreateErrorWithThePathAndTheCause) {
  const auto [name, message] =
      Raised([&] { Extract("FILE", "Test1", kTest1, "missing\\velmora.ex_"); });
  EXPECT_EQ(name, "EFCreateError");
  EXPECT_EQ(message, "Kann Datei " + folder_.FilePath("missing\\velmora.ex_") +
                         " nicht erstellen (Systemfehler 3)");
}

// A scanner reads the old file for a moment: the launcher waits and then
// writes its own.
TEST_F(ExtractPayloadFileTest, FileHeldByAnotherProcessForAMomentIsReplacedOnceLetGo) {
  WriteFileBytes(target_, "held");
  const wintest::HeldFile held(target_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 1500);
  ASSERT_TRUE(held.Holding());
  Extract("FILE", "Test1", kTest1);
  EXPECT_TRUE(wintest::SameBytes(ReadFileBytes(target_), ReadFileBytes(kRandom)));
}

TEST_F(ExtractPayloadFileTest, FolderOfTheTargetNameIsEFCreateError) {
  CreateDirectoryA(target_.c_str(), nullptr);
  const auto [name, message] = Raised([&] { Extract("FILE", "Test1", kTest1); });
  EXPECT_EQ(name, "EFCreateError");
  EXPECT_EQ(message, "Kann Datei " + target_ + " nicht erstellen (Systemfehler 5)");
  EXPECT_TRUE(wintest::FolderExists(target_));
}

// Wine lets root replace a read-only file, so this case means something only
// when the tests run as another user; ctest runs it once more that way
// (windows.ExtractPayloadFileReadOnly.as_user).
TEST(ExtractPayloadFileReadOnly, ReadOnlyTargetIsEFCreateErrorAndKeepsItsContent) {
  char user[256] = {};
  DWORD size = sizeof user;
  GetUserNameA(user, &size);
  if (std::string(user) == "root")
    GTEST_SKIP() << "Wine ignores the read-only attribute for root; the ctest test "
                    "windows.ExtractPayloadFileReadOnly.as_user runs this case as another user";
  const std::string root = wintest::FreshTestFolder(wintest::CurrentTestName());
  WindowsWorkFolderCalls folders;
  WindowsEntryCalls entries;
  WindowsRetryCalls waits;
  WindowsPayloadResources resources;
  NoProgress progress;
  const HeldFolder folder = EstablishWorkFolder(root + "\\Inst-Setup_Velmora2024_Win64", folders,
                                                entries, waits, progress);
  const std::string target = folder.FilePath("Readme.txt");
  WriteFileBytes(target, "read-only");
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
  const auto [name, message] =
      Raised([&] {
        ExtractPayloadFile(folder, "FILE", "Test1", "Readme.txt", kTest1, resources, progress);
      });
  EXPECT_EQ(name, "EFCreateError");
  EXPECT_EQ(message, "Kann Datei " + target + " nicht erstellen (Systemfehler 5)");
  EXPECT_EQ(ReadFileBytes(target), "read-only");
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Needs the 1 MiB drive Q: that the small_drive fixture mounts.
TEST(ExtractPayloadFileDiskFull, FullDiskIsEWriteErrorWithTheCauseAndLeavesNoPartialFile) {
  ULARGE_INTEGER total = {};
  if (GetDriveTypeA("Q:\\") == DRIVE_NO_ROOT_DIR ||
      !GetDiskFreeSpaceExA("Q:\\", nullptr, &total, nullptr) || total.QuadPart > 2 * 1024 * 1024)
    GTEST_SKIP() << "no 1 MiB drive Q: (the small_drive fixture mounts one when run as root)";
  WindowsWorkFolderCalls folders;
  WindowsEntryCalls entries;
  WindowsRetryCalls waits;
  WindowsPayloadResources resources;
  NoProgress progress;
  const HeldFolder folder =
      EstablishWorkFolder("Q:\\Inst-Setup_Velmora2024_Win64", folders, entries, waits, progress);
  const std::string target = folder.FilePath("velmora-full.ex_");
  ASSERT_GT(ReadFileBytes(kBig).size(), total.QuadPart);

  const auto [name, message] = Raised(
      [&] {
        ExtractPayloadFile(folder, "FILE", "Test3", "velmora-full.ex_", kTest3, resources,
                           progress);
      });
  EXPECT_EQ(name, "EWriteError");
  EXPECT_EQ(message, "Stream-Write-Fehler " + target + " (Systemfehler 112)");
  EXPECT_FALSE(FileExists(target));
}

}  // namespace
