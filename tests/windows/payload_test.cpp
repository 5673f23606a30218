// ExtractPayloadFile on this program's own resources (test_payload.rc):
// TEST1 is tests/data/random64k.bin, TEST2 is empty, TEST3 is a text larger
// than the 1 MiB drive of the disk-full case.
#include "launcher/payload.h"

#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "base/payload_digests.h"
#include "wintest.h"

using wintest::FileExists;
using wintest::ReadFileBytes;
using wintest::WriteFileBytes;

namespace {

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

class ExtractPayloadFileTest : public testing::Test {
 protected:
  std::string folder_ = wintest::FreshTestFolder(wintest::CurrentTestName());
  std::string target_ = folder_ + "\\velmora.ex_";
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
  EXPECT_TRUE(ExtractPayloadFile("FILE", "Test1", target_, kTest1));
  EXPECT_TRUE(wintest::SameBytes(ReadFileBytes(target_), ReadFileBytes(kRandom)));
  EXPECT_TRUE(ExtractPayloadFile("file", "TEST1", target_, kTest1));
  EXPECT_TRUE(wintest::SameBytes(ReadFileBytes(target_), ReadFileBytes(kRandom)));
}

TEST_F(ExtractPayloadFileTest, EmptyResourceGivesAnEmptyFile) {
  WriteFileBytes(target_, "left by an earlier run");
  EXPECT_TRUE(ExtractPayloadFile("FILE", "Test2", target_, kTest2));
  EXPECT_TRUE(FileExists(target_));
  EXPECT_EQ(ReadFileBytes(target_), "");
}

TEST_F(ExtractPayloadFileTest, LongerEarlierFileIsTruncated) {
  WriteFileBytes(target_, std::string(200000, 'o'));
  EXPECT_TRUE(ExtractPayloadFile("FILE", "Test1", target_, kTest1));
  EXPECT_TRUE(wintest::SameBytes(ReadFileBytes(target_), ReadFileBytes(kRandom)));
}

TEST_F(ExtractPayloadFileTest, MissingResourceIsEResNotFoundAndWritesNothing) {
  const auto [name, message] = Raised([&] { ExtractPayloadFile("FILE", "Test7", target_, kTest1); });
  EXPECT_EQ(name, "EResNotFound");
  EXPECT_EQ(message, "Ressource Test7 nicht gefunden");
  EXPECT_FALSE(FileExists(target_));
}

TEST_F(ExtractPayloadFileTest, ResourceOfAnotherTypeIsNotFound) {
  const auto [name, message] = Raised([&] { ExtractPayloadFile("DATA", "Test1", target_, kTest1); });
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
    const auto [name, message] = Raised([&] { ExtractPayloadFile("FILE", "Test1", target_, recorded); });
    EXPECT_EQ(name, "EDigestError");
    EXPECT_EQ(message.rfind("Ressource Test1 f\xFCr " + target_ + " ist besch\xE4" "digt (", 0), 0u) << message;
    EXPECT_FALSE(FileExists(target_));
  }
  // A file left by an earlier run stays as it was.
  WriteFileBytes(target_, "left by an earlier run");
  const auto [name, message] = Raised([&] { ExtractPayloadFile("FILE", "Test1", target_, other); });
  EXPECT_EQ(name, "EDigestError");
  EXPECT_EQ(ReadFileBytes(target_), "left by an earlier run");
}

// This program carries no digest table; a launcher always does (hzl verify
// and the end-to-end runs read it back).
TEST(LoadRecordedDigests, MissingTableIsEResNotFound) {
  const auto [name, message] = Raised([] { LoadRecordedDigests(); });
  EXPECT_EQ(name, "EResNotFound");
  EXPECT_EQ(message, "Ressource DIGESTS nicht gefunden");
}

TEST_F(ExtractPayloadFileTest, MissingFolderIsEFCreateErrorWithThePath) {
  const std::string path = folder_ + "\\missing\\velmora.ex_";
  const auto [name, message] = Raised([&] { ExtractPayloadFile("FILE", "Test1", path, kTest1); });
  EXPECT_EQ(name, "EFCreateError");
  EXPECT_EQ(message, "Kann Datei " + path + " nicht erstellen");
}

TEST_F(ExtractPayloadFileTest, FileHeldByAnotherProcessIsEFCreateErrorAndKeepsItsContent) {
  WriteFileBytes(target_, "held");
  // Even a holder that lets others read and write keeps CREATE_ALWAYS with
  // share mode 0 out.
  wintest::HeldFile held(target_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(held.Holding());
  const auto [name, message] = Raised([&] { ExtractPayloadFile("FILE", "Test1", target_, kTest1); });
  EXPECT_EQ(name, "EFCreateError");
  EXPECT_EQ(message, "Kann Datei " + target_ + " nicht erstellen");
  EXPECT_EQ(ReadFileBytes(target_), "held");
}

TEST_F(ExtractPayloadFileTest, FolderOfTheTargetNameIsEFCreateError) {
  CreateDirectoryA(target_.c_str(), nullptr);
  const auto [name, message] = Raised([&] { ExtractPayloadFile("FILE", "Test1", target_, kTest1); });
  EXPECT_EQ(name, "EFCreateError");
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
  const std::string folder = wintest::FreshTestFolder(wintest::CurrentTestName());
  const std::string target = folder + "\\Readme.txt";
  WriteFileBytes(target, "read-only");
  ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
  const auto [name, message] = Raised([&] { ExtractPayloadFile("FILE", "Test1", target, kTest1); });
  EXPECT_EQ(name, "EFCreateError");
  EXPECT_EQ(message, "Kann Datei " + target + " nicht erstellen");
  EXPECT_EQ(ReadFileBytes(target), "read-only");
  SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Needs the 1 MiB drive Q: that the small_drive fixture mounts.
TEST(ExtractPayloadFileDiskFull, ShortWriteIsEWriteErrorAndLeavesThePartialFile) {
  ULARGE_INTEGER total = {};
  if (GetDriveTypeA("Q:\\") == DRIVE_NO_ROOT_DIR ||
      !GetDiskFreeSpaceExA("Q:\\", nullptr, &total, nullptr) || total.QuadPart > 2 * 1024 * 1024)
    GTEST_SKIP() << "no 1 MiB drive Q: (the small_drive fixture mounts one when run as root)";
  const std::string target = "Q:\\velmora-full.ex_";
  DeleteFileA(target.c_str());
  const std::string expected = ReadFileBytes(kBig);
  ASSERT_GT(expected.size(), total.QuadPart);

  const auto [name, message] = Raised([&] { ExtractPayloadFile("FILE", "Test3", target, kTest3); });
  EXPECT_EQ(name, "EWriteError");
  EXPECT_EQ(message, "Stream-Write-Fehler ");
  const std::string written = ReadFileBytes(target);
  EXPECT_GT(written.size(), 0u);
  EXPECT_LT(written.size(), expected.size());
  EXPECT_TRUE(wintest::SameBytes(written, std::string_view(expected).substr(0, written.size())));
  DeleteFileA(target.c_str());
}

}  // namespace
