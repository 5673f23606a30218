// The working-folder operations on real folders, the folder step on what Wine
// supports of it, and QueryTempFolder with the temporary folder set through
// TMP.
//
// Wine keeps no access list: a folder made with one reads back with a list
// made from its Unix mode, so no folder is ever shown protected here, and
// every folder that is there already is emptied and made anew. Wine makes no
// junctions either. Both are the host tests' part (launcher_folder_step_test).
#include "launcher/work_folder.h"

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <optional>
#include <string>

#include "base/launcher_contract.h"
#include "launcher/folder_entry.h"
#include "launcher/launcher_exceptions.h"
#include "launcher/retry.h"
#include "launcher/temp_folder.h"
#include "wintest.h"

using wintest::FreshTestFolder;

namespace {

// The steps' progress, which these tests do not look at.
struct NoProgress final : Progress {
  void Waiting() override {}
  void Advance(std::uint64_t) override {}
};

class WorkFolderOnDisk : public testing::Test {
 protected:
  std::string root_ = FreshTestFolder(wintest::CurrentTestName());
  WindowsWorkFolderCalls folders_;
  WindowsEntryCalls entries_;
  WindowsRetryCalls waits_;
  NoProgress progress_;
};

TEST_F(WorkFolderOnDisk, CreatesTwoMissingLevels) {
  const std::string path = root_ + "\\outer\\Inst-" + std::string(AppTitle);
  MakeFolderPath(path, folders_);
  EXPECT_TRUE(wintest::FolderExists(root_ + "\\outer"));
  EXPECT_TRUE(wintest::FolderExists(path));
}

TEST_F(WorkFolderOnDisk, TrailingBackslashIsDropped) {
  MakeFolderPath(root_ + "\\a\\", folders_);
  EXPECT_TRUE(wintest::FolderExists(root_ + "\\a"));
}

TEST_F(WorkFolderOnDisk, ExistingFolderKeepsItsContent) {
  const std::string path = root_ + "\\kept";
  MakeFolderPath(path, folders_);
  wintest::WriteFileBytes(path + "\\earlier.txt", "from an earlier run");
  MakeFolderPath(path, folders_);
  EXPECT_EQ(wintest::ReadFileBytes(path + "\\earlier.txt"), "from an earlier run");
}

TEST_F(WorkFolderOnDisk, FileInTheWayIsNotReplacedAndNothingIsReported) {
  const std::string path = root_ + "\\blocked";
  wintest::WriteFileBytes(path, "a file, not a folder");
  EXPECT_NO_THROW(MakeFolderPath(path + "\\inner", folders_));
  EXPECT_FALSE(wintest::FolderExists(path));
  EXPECT_FALSE(wintest::FolderExists(path + "\\inner"));
  EXPECT_EQ(wintest::ReadFileBytes(path), "a file, not a folder");
}

TEST_F(WorkFolderOnDisk, DriveAndRootAreLeftAlone) {
  EXPECT_NO_THROW(MakeFolderPath("C:\\", folders_));
  EXPECT_NO_THROW(MakeFolderPath("C:", folders_));
  EXPECT_NO_THROW(MakeFolderPath("\\", folders_));
}

TEST(WorkFolderSecurity, DescriptorStringParsesAndReadsBackTheSame) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      std::string(kWorkFolderSecurity).c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      << GetLastError();
  char* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorA(
      descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
      nullptr));
  EXPECT_EQ(std::string(text), kWorkFolderSecurity);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_EQ(control & SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  LocalFree(text);
  LocalFree(descriptor);
}

TEST_F(WorkFolderOnDisk, DescriptorCreatesTheFolderRelativeToItsParent) {
  const std::string path = root_ + "\\Inst-" + std::string(AppTitle);
  const OpenedEntry parent = entries_.OpenFolder(root_);
  ASSERT_EQ(parent.Error, 0u);
  const std::wstring name = L"Inst-Setup_Velmora2024_Win64";
  const OpenedEntry made = entries_.CreateFolder(parent.Handle, name, kWorkFolderSecurity);
  ASSERT_EQ(made.Error, 0u);
  EXPECT_TRUE(wintest::FolderExists(path));
  EXPECT_NE(made.Attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // It is where its parent's handle leads, under its own name.
  EXPECT_TRUE(IsEntryItself(entries_.FinalPath(made.Handle).Path,
                            entries_.FinalPath(parent.Handle).Path, name));
  // A second time the folder is there.
  EXPECT_EQ(entries_.CreateFolder(parent.Handle, name, kWorkFolderSecurity).Error,
            static_cast<std::uint32_t>(ERROR_ALREADY_EXISTS));
}

// The folder step on real folders.
class FolderStepOnDisk : public WorkFolderOnDisk {
 protected:
  std::string work_ = root_ + "\\Inst-" + std::string(AppTitle);
  std::string In(const std::string& name) const { return work_ + "\\" + name; }

  // The message of the EOSError that the folder step raises.
  std::string Refusal() {
    try {
      EstablishWorkFolder(work_, folders_, entries_, waits_, progress_);
    } catch (const EOSError& e) {
      return e.Message();
    }
    ADD_FAILURE() << "no exception";
    return "";
  }
};

TEST_F(FolderStepOnDisk, MissingFolderIsCreatedAndHeld) {
  const HeldFolder held = EstablishWorkFolder(work_, folders_, entries_, waits_, progress_);
  EXPECT_TRUE(wintest::FolderExists(work_));
  EXPECT_TRUE(wintest::Listing(work_).empty());
  // Held: nobody can rename or remove it meanwhile.
  EXPECT_FALSE(MoveFileA(work_.c_str(), (work_ + "-moved").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(RemoveDirectoryA(work_.c_str()));
  // Files can be written into it, and a program started in it.
  wintest::WriteFileBytes(In("Setup.lst"), "[Setup]");
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::string command = "cmd.exe /c exit 7";
  ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, work_.c_str(), &startup, &process))
      << GetLastError();
  WaitForSingleObject(process.hProcess, 60000);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  EXPECT_EQ(exit_code, 7u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

TEST_F(FolderStepOnDisk, FolderIsLetGoWhenTheRunEnds) {
  EstablishWorkFolder(work_, folders_, entries_, waits_, progress_);
  EXPECT_TRUE(MoveFileA(work_.c_str(), (work_ + "-moved").c_str())) << GetLastError();
}

TEST_F(FolderStepOnDisk, OldFolderIsEmptiedWithoutTouchingWhatLinksPointTo) {
  const std::string outside = root_ + "\\outside.txt";
  wintest::WriteFileBytes(outside, "not the launcher's");
  ASSERT_TRUE(CreateDirectoryA(work_.c_str(), nullptr));
  wintest::WriteFileBytes(In("version.dll"), "planted");
  wintest::WriteFileBytes(In("Setup.exe"), "left by an earlier run");
  ASSERT_TRUE(SetFileAttributesA(In("Setup.exe").c_str(), FILE_ATTRIBUTE_READONLY));
  // A hard link in a payload file's place: removing it removes the name only.
  ASSERT_TRUE(CreateHardLinkA(In("Readme.txt").c_str(), outside.c_str(), nullptr))
      << GetLastError();
  ASSERT_TRUE(CreateDirectoryA(In("sub").c_str(), nullptr));
  wintest::WriteFileBytes(In("sub\\inner.dll"), "planted deeper");

  const HeldFolder held = EstablishWorkFolder(work_, folders_, entries_, waits_, progress_);
  EXPECT_TRUE(wintest::FolderExists(work_));
  EXPECT_EQ(wintest::Listing(work_), std::vector<std::string>{});
  EXPECT_EQ(wintest::ReadFileBytes(outside), "not the launcher's");
}

TEST_F(FolderStepOnDisk, OldFolderNestedPastThePathLimitIsEmptied) {
  // Entries are opened inside their own folder, so no path grows with the
  // depth; making the tree needs the long form of the path.
  ASSERT_TRUE(CreateDirectoryA(work_.c_str(), nullptr));
  std::wstring deep = L"\\\\?\\" + std::wstring(work_.begin(), work_.end());
  for (int level = 0; level < 40; ++level) {
    deep += L"\\nested-folder";
    ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr)) << level << ": " << GetLastError();
  }
  ASSERT_GT(deep.size(), static_cast<std::size_t>(MAX_PATH));
  HANDLE file = CreateFileW((deep + L"\\planted.dll").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  const HeldFolder held = EstablishWorkFolder(work_, folders_, entries_, waits_, progress_);
  EXPECT_EQ(wintest::Listing(work_), std::vector<std::string>{});
}

TEST_F(FolderStepOnDisk, FileThatStaysInUseIsReportedAndNothingIsTaken) {
  ASSERT_TRUE(CreateDirectoryA(work_.c_str(), nullptr));
  wintest::WriteFileBytes(In("Setup.exe"), "foreign");
  wintest::HeldFile held(In("Setup.exe"), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(held.Holding());
  EXPECT_EQ(Refusal(), "Setup.exe im Arbeitsordner " + work_ +
                           " l\xE4sst sich nicht entfernen (Systemfehler 32).");
  EXPECT_EQ(wintest::ReadFileBytes(In("Setup.exe")), "foreign");
}

TEST_F(FolderStepOnDisk, FileInTheWayIsReportedAndLeftAlone) {
  wintest::WriteFileBytes(work_, "a file where the working folder belongs");
  EXPECT_EQ(Refusal(), "Der Arbeitsordner " + work_ +
                           " kann nicht angelegt werden: an seiner Stelle steht eine Datei.");
  EXPECT_EQ(wintest::ReadFileBytes(work_), "a file where the working folder belongs");
}

// Files are made relative to the held folder's handle: a change of the path
// on the way (here the parent renamed, which Wine allows while the folder is
// held, and a new folder put where it was) sends no write elsewhere. Windows
// makes the file in the held folder, wherever it is by then; Wine refuses a
// handle whose folder was renamed (ERROR_INVALID_HANDLE), which is as safe.
TEST_F(FolderStepOnDisk, NoFileGoesWhereThePathLeadsOnceItWasChanged) {
  const HeldFolder folder = EstablishWorkFolder(work_, folders_, entries_, waits_, progress_);
  const std::string moved = root_ + "-moved";
  wintest::RemoveTree(moved);
  ASSERT_TRUE(MoveFileA(root_.c_str(), moved.c_str())) << GetLastError();
  ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA(work_.c_str(), nullptr));
  const std::string moved_work = moved + "\\Inst-" + std::string(AppTitle);
  std::uint32_t error = 0;
  {
    const HeldFile created = CreateFileIn(folder, "velmora.ex_");
    error = created.Error;
    if (error == 0) {
      const std::uint8_t bytes[] = {'o', 'k'};
      EXPECT_EQ(entries_.WriteFile(created.File, bytes), 0u);
    }
  }
  EXPECT_FALSE(wintest::FileExists(In("velmora.ex_")));
  if (error == 0) {
    EXPECT_EQ(wintest::ReadFileBytes(moved_work + "\\velmora.ex_"), "ok");
  } else {
    // Wine made the file in the held folder, then could not read its
    // attributes through the handle, whose name is stale.
    EXPECT_EQ(error, static_cast<std::uint32_t>(ERROR_INVALID_HANDLE));
  }
  wintest::RemoveTree(moved);
}

// A file that a scanner holds for a moment is waited for, not reported.
TEST_F(FolderStepOnDisk, FileHeldForAMomentIsReplacedOnceLetGo) {
  const HeldFolder folder = EstablishWorkFolder(work_, folders_, entries_, waits_, progress_);
  wintest::WriteFileBytes(In("Setup.lst"), "old");
  const wintest::HeldFile held(In("Setup.lst"), GENERIC_READ, FILE_SHARE_READ, 1500);
  ASSERT_TRUE(held.Holding());
  {
    const HeldFile created = CreateFileIn(folder, "Setup.lst");
    EXPECT_EQ(created.Error, 0u);
  }
  EXPECT_EQ(wintest::ReadFileBytes(In("Setup.lst")), "");
}

// Who holds a file, as the Restart Manager says, where it answers. Windows
// names hold_file.exe; Wine 8's Restart Manager is a stub that finds nobody.
TEST_F(FolderStepOnDisk, RestartManagerNamesWhoHoldsAFile) {
  const HeldFolder folder = EstablishWorkFolder(work_, folders_, entries_, waits_, progress_);
  wintest::WriteFileBytes(In("Setup.lst"), "held");
  const wintest::HeldFile held(In("Setup.lst"), GENERIC_READ, 0);
  ASSERT_TRUE(held.Holding());
  const std::optional<FileHolder> holder = entries_.HolderOf(folder.FinalPath() + L"\\Setup.lst");
  if (!holder) GTEST_SKIP() << "the Restart Manager gives no answer here (Wine's is a stub)";
  EXPECT_NE(holder->Program.find("hold_file"), std::string::npos) << holder->Program;
  EXPECT_NE(holder->ProcessId, 0u);
}

// QueryTempFolder reads what Windows makes of TMP, so each case sets TMP for
// this process and puts it back afterwards.
class QueryTempFolderFromTmp : public testing::Test {
 protected:
  WindowsTempFolderCalls calls_;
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
  static void SetTmp(const std::wstring& value) {
    SetEnvironmentVariableW(L"TMP", value.c_str());
    SetEnvironmentVariableW(L"TEMP", value.c_str());
  }
  // "C:\" followed by 'a's up to `length` bytes, without a trailing backslash.
  static std::string PathOfLength(std::size_t length) {
    return "C:\\" + std::string(length - 3, 'a');
  }
  // The message of the EOSError that QueryTempFolder raises; fails the test
  // if it raises none.
  static std::string Refusal() {
    try {
      WindowsTempFolderCalls calls;
      QueryTempFolder(calls);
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
  EXPECT_EQ(QueryTempFolder(calls_), "C:\\velmora-temp\\");
  EXPECT_EQ(WorkFolderPath(QueryTempFolder(calls_)), "C:\\velmora-temp\\Inst-Setup_Velmora2024_Win64");
}

TEST_F(QueryTempFolderFromTmp, TakesAPathOf254Bytes) {
  SetTmp(PathOfLength(253));
  const std::string folder = QueryTempFolder(calls_);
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

// A name that the ANSI code page can't hold: GetTempPathA would give a
// look-alike of it, which names another folder.
TEST_F(QueryTempFolderFromTmp, FullWidthLettersGiveTheShortName) {
  const std::string root = FreshTestFolder(wintest::CurrentTestName());
  const std::wstring folder =
      std::wstring(root.begin(), root.end()) + L"\\velmora\uFF21\uFF22\uFF23";
  // FreshTestFolder, which lists with the ANSI calls, can't remove it.
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  SetTmp(folder);
  const std::string temp = QueryTempFolder(calls_);
  EXPECT_EQ(temp.find("ABC"), std::string::npos) << temp;
  // It names the same folder.
  const auto identity = [](HANDLE folder) {
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(folder, &info);
    CloseHandle(folder);
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) +
           ":" + std::to_string(info.nFileIndexLow);
  };
  const std::string by_short_name =
      identity(CreateFileA(temp.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const std::string by_own_name =
      identity(CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  EXPECT_EQ(by_short_name, by_own_name) << temp;
  EXPECT_NE(by_own_name, "0:0:0");
}

TEST_F(QueryTempFolderFromTmp, FullWidthNameOfAMissingFolderIsRefused) {
  const std::string root = FreshTestFolder(wintest::CurrentTestName());
  SetTmp(std::wstring(root.begin(), root.end()) + L"\\\uFF21\uFF3C\uFF22");
  EXPECT_EQ(Refusal(), "Der Pfad des tempor\xE4ren Ordners " + root +
                           "\\???\\ l\xE4sst sich in der ANSI-Codepage nicht schreiben, und sein "
                           "kurzer Name ist nicht zu ermitteln (Systemfehler 2).");
}

}  // namespace
