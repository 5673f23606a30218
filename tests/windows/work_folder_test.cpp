// The working-folder operations on real folders, and QueryTempFolder with the
// temporary folder set through TMP.
#include "launcher/work_folder.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_exceptions.h"
#include "wintest.h"

using wintest::FreshTestFolder;

namespace {

class WorkFolderOnDisk : public testing::Test {
 protected:
  std::string root_ = FreshTestFolder(wintest::CurrentTestName());
};

TEST_F(WorkFolderOnDisk, CreatesTwoMissingLevels) {
  const std::string path = root_ + "\\outer\\Inst-" + std::string(AppTitle);
  MakeFolderPath(path);
  EXPECT_TRUE(wintest::FolderExists(root_ + "\\outer"));
  EXPECT_TRUE(wintest::FolderExists(path));
  EXPECT_TRUE(FolderExists(path));
}

TEST_F(WorkFolderOnDisk, TrailingBackslashIsDropped) {
  MakeFolderPath(root_ + "\\a\\");
  EXPECT_TRUE(wintest::FolderExists(root_ + "\\a"));
}

TEST_F(WorkFolderOnDisk, ExistingFolderKeepsItsContent) {
  const std::string path = root_ + "\\kept";
  MakeFolderPath(path);
  wintest::WriteFileBytes(path + "\\earlier.txt", "from an earlier run");
  MakeFolderPath(path);
  EXPECT_EQ(wintest::ReadFileBytes(path + "\\earlier.txt"), "from an earlier run");
}

TEST_F(WorkFolderOnDisk, FileInTheWayIsNotReplacedAndNothingIsReported) {
  const std::string path = root_ + "\\blocked";
  wintest::WriteFileBytes(path, "a file, not a folder");
  EXPECT_NO_THROW(MakeFolderPath(path + "\\inner"));
  EXPECT_FALSE(FolderExists(path));
  EXPECT_FALSE(wintest::FolderExists(path + "\\inner"));
  EXPECT_EQ(wintest::ReadFileBytes(path), "a file, not a folder");
}

TEST_F(WorkFolderOnDisk, FolderExistsOnlyForFolders) {
  wintest::WriteFileBytes(root_ + "\\file", "x");
  EXPECT_TRUE(FolderExists(root_));
  EXPECT_TRUE(FolderExists(root_ + "\\"));
  EXPECT_FALSE(FolderExists(root_ + "\\file"));
  EXPECT_FALSE(FolderExists(root_ + "\\missing"));
  EXPECT_FALSE(FolderExists(root_ + "\\in|valid"));
  EXPECT_FALSE(FolderExists(""));
}

TEST_F(WorkFolderOnDisk, DriveAndRootAreLeftAlone) {
  EXPECT_NO_THROW(MakeFolderPath("C:\\"));
  EXPECT_NO_THROW(MakeFolderPath("C:"));
  EXPECT_NO_THROW(MakeFolderPath("\\"));
}

// QueryTempFolder reads what Windows makes of TMP, so each case sets TMP for
// this process and puts it back afterwards.
class QueryTempFolderFromTmp : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TMP", "TEMP"}) {
      char value[4096] = {};
      const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
      saved_.emplace_back(name, n ? std::string(value) : std::string());
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
  }
  static void SetTmp(const std::string& value) {
    SetEnvironmentVariableA("TMP", value.c_str());
    SetEnvironmentVariableA("TEMP", value.c_str());
  }
  // "C:\" followed by 'a's up to `length` bytes, without a trailing backslash.
  static std::string PathOfLength(std::size_t length) {
    return "C:\\" + std::string(length - 3, 'a');
  }
  // The message of the EOSError that QueryTempFolder raises; fails the test
  // if it raises none.
  static std::string Refusal() {
    try {
      QueryTempFolder();
    } catch (const EOSError& e) {
      EXPECT_STREQ(e.ClassName(), "EOSError");
      return e.Message();
    }
    ADD_FAILURE() << "no exception";
    return "";
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(QueryTempFolderFromTmp, GivesThePathWithItsTrailingBackslash) {
  SetTmp("C:\\velmora-temp");
  EXPECT_EQ(QueryTempFolder(), "C:\\velmora-temp\\");
  EXPECT_EQ(WorkFolderPath(QueryTempFolder()), "C:\\velmora-temp\\Inst-Setup_Velmora2024_Win64");
}

TEST_F(QueryTempFolderFromTmp, TakesAPathOf254Bytes) {
  SetTmp(PathOfLength(253));
  const std::string folder = QueryTempFolder();
  EXPECT_EQ(folder.size(), 254u);
  EXPECT_EQ(folder, PathOfLength(253) + "\\");
}

TEST_F(QueryTempFolderFromTmp, RefusesAPathOf255Bytes) {
  SetTmp(PathOfLength(254));
  EXPECT_EQ(Refusal(),
            "Der Pfad des tempor\xE4ren Ordners ist zu lang (255 Zeichen, h\xF6"
            "chstens 254 sind m\xF6glich).");
}

TEST_F(QueryTempFolderFromTmp, RefusesAPathThatMakesTheCallFail) {
  // From 259 bytes on, GetTempPathA fails instead of asking for more room.
  SetTmp(PathOfLength(300));
  const std::string message = Refusal();
  EXPECT_NE(message.find("tempor\xE4re"), std::string::npos) << message;
}

}  // namespace
