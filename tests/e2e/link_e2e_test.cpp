// The real launcher while an unelevated user changes what it works on: the
// user's TEMP, and every folder on its way, are the user's, and so is any
// link there. A Unix program (repoint_link.py, which Wine starts) repoints a
// Unix link in the temporary folder's path, or changes a file, at the moment
// the launcher reaches a given point; nothing may then be written outside the
// working folder, and nothing but the checked "Setup.exe" may start.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/payload_manifest.h"
#include "e2e_files.h"
#include "wintest.h"

using wintest::FileExists;
using wintest::ReadFileBytes;
using wintest::RunResult;

namespace {

using e2e::kLauncher;
using e2e::kPayload;
using e2e::kNewStage2;
using e2e::kOldStage2;
using e2e::kMarker;
using e2e::kWorkName;

const std::string kHelper = wintest::WindowsPath(E2E_REPOINT_LINK);
const std::string kPython = wintest::WindowsPath(E2E_PYTHON);

// The Unix path of an existing Windows path, as Wine maps it.
std::string UnixPath(const std::string& path) {
  using Convert = char*(__cdecl*)(const wchar_t*);
  static const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (!convert) return {};
  const std::wstring wide(path.begin(), path.end());
  char* unix_path = convert(wide.c_str());
  if (!unix_path) return {};
  std::string result(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return result;
}

std::string FileSize(const std::string& path) {
  return std::to_string(ReadFileBytes(path).size());
}

// Each case: base\real (where TEMP leads at first), base\evil (an attacker's
// folder with a working folder of its own, holding their "Setup.exe" and
// files named like payload files), and base\jx, the link TEMP goes through.
class LinkRun : public testing::Test {
 protected:
  void SetUp() override {
    if (UnixPath("C:\\").empty()) GTEST_SKIP() << "not under Wine: no Unix links to change";
    ASSERT_TRUE(CreateDirectoryA(real_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(evil_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(evil_work_.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(kOldStage2.c_str(), (evil_work_ + "\\Setup.exe").c_str(), FALSE));
    for (const PayloadRow& row : PayloadManifest) {
      if (row.TargetName != "Setup.ex_")
        wintest::WriteFileBytes(evil_work_ + "\\" + std::string(row.TargetName), kAttackers);
    }
  }

  // The links go, as themselves: removing them from here would remove what
  // they point to.
  void TearDown() override {
    if (links_.empty()) return;
    DeleteFileA((base_ + "\\ready").c_str());
    std::vector<std::string> args;
    for (const std::string& link : links_) {
      args.push_back("--unlink");
      args.push_back(link);
    }
    links_.clear();
    StartHelper(args);
  }

  // Starts the helper with `args` (Unix paths already) and waits until it has
  // made its links.
  void StartHelper(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == "--link") links_.push_back(args[i + 1]);
    // A Unix program takes Unix paths; Wine maps only the program's own.
    std::string command =
        "\"" + kPython + "\" \"" + UnixPath(kHelper) + "\" \"" + UnixPath(base_) + "\"";
    for (const std::string& arg : args) command += " \"" + arg + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
        << GetLastError();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 3000 && !FileExists(base_ + "\\ready"); ++i) Sleep(10);
    ASSERT_TRUE(FileExists(base_ + "\\ready")) << command;
  }

  // TEMP through the link to `real`; at `trigger` (a name in the real
  // working folder, or "" for the folder itself; size as the helper takes
  // it), `action`.
  void LinkAndAt(const std::string& trigger, const std::string& size,
                 const std::vector<std::string>& action) {
    std::string unix_trigger = UnixPath(real_) + "/" + kWorkName;
    if (!trigger.empty()) unix_trigger += "/" + trigger;
    std::vector<std::string> args = {"--link", UnixPath(base_) + "/jx", "real", "--when",
                                     unix_trigger, size};
    args.insert(args.end(), action.begin(), action.end());
    StartHelper(args);
  }

  RunResult Run(const std::string& temp) const {
    RunResult run = wintest::RunProgram(kLauncher, {.Env = wintest::WithTempFolder(temp)});
    EXPECT_FALSE(run.TimedOut);
    wintest::WaitForChildren(run.ProcessId, "Setup.exe");
    return run;
  }

  // The helper did what it was told, while the launcher ran.
  void ExpectActed() const {
    for (int i = 0; i < 500 && !FileExists(base_ + "\\done"); ++i) Sleep(10);
    EXPECT_TRUE(FileExists(base_ + "\\done")) << "the trigger never came";
  }

  // The launcher's own run, all in the real working folder, and the right
  // second stage started there.
  void ExpectNormalRunInTheRealFolder(const RunResult& run) const {
    e2e::ExpectRightRunIn(real_work_, run);
  }

  // Nothing of the attacker's was started, and nothing written over.
  void ExpectEvilFolderUntouched() const {
    EXPECT_FALSE(FileExists(evil_work_ + "\\" + kMarker)) << "the attacker's Setup.exe ran";
    EXPECT_TRUE(wintest::SameBytes(ReadFileBytes(evil_work_ + "\\Setup.exe"), ReadFileBytes(kOldStage2)));
    for (const PayloadRow& row : PayloadManifest) {
      if (row.TargetName == "Setup.ex_") continue;
      EXPECT_EQ(ReadFileBytes(evil_work_ + "\\" + std::string(row.TargetName)), kAttackers)
          << row.TargetName;
    }
    EXPECT_FALSE(FileExists(evil_work_ + "\\Setup.ex_"));
  }

  const std::string kAttackers = "the attacker's file";
  std::string base_ = wintest::FreshTestFolder(wintest::CurrentTestName());
  std::string real_ = base_ + "\\real";
  std::string evil_ = base_ + "\\evil";
  std::string real_work_ = real_ + "\\" + kWorkName;
  std::string evil_work_ = evil_ + "\\" + kWorkName;
  std::string temp_ = base_ + "\\jx\\";
  std::vector<std::string> links_;  // Unix paths of the links made
};

// "Setup.exe" written, about to be held, checked and started: the link then
// leads to the attacker's folder. What starts is the file the launcher holds.
TEST_F(LinkRun, RepointedOnceSetupExeIsWrittenStartsOnlyTheCheckedFile) {
  LinkAndAt("Setup.exe", FileSize(kNewStage2),
            {"repoint", UnixPath(base_) + "/jx", "evil"});
  const RunResult run = Run(temp_);
  ExpectActed();
  ExpectNormalRunInTheRealFolder(run);
  ExpectEvilFolderUntouched();
  // Started from where the held file really is, in the real folder.
  const std::string marker = ReadFileBytes(real_work_ + "\\" + kMarker);
  EXPECT_NE(marker.find("\r\n" + real_work_ + "\r\n"), std::string::npos) << marker;
}

// The working folder made, the link then leads elsewhere: every row is still
// written into the folder the launcher holds.
TEST_F(LinkRun, RepointedRightAfterTheFolderStepWritesNothingOutside) {
  LinkAndAt("", "-1", {"repoint", UnixPath(base_) + "/jx", "evil"});
  const RunResult run = Run(temp_);
  ExpectActed();
  ExpectNormalRunInTheRealFolder(run);
  ExpectEvilFolderUntouched();
}

// "Setup.ex_" changed after it was written, into a container that declares
// 2 GB: the decode takes the bytes that were checked, not the file.
TEST_F(LinkRun, SetupExChangedAfterItWasWrittenIsNotWhatIsDecoded) {
  std::string bomb = "!HZL";
  bomb += std::string("\xF0\xFF\xFF\x7F", 4);
  bomb += std::string(64, '\0');
  wintest::WriteFileBytes(base_ + "\\bomb.hzl", bomb);
  LinkAndAt("Setup.ex_", FileSize(kPayload + "Setup.ex_"),
            {"replace", UnixPath(real_) + "/" + kWorkName + "/Setup.ex_",
             UnixPath(base_ + "\\bomb.hzl")});
  const RunResult run = Run(temp_);
  ExpectActed();
  EXPECT_EQ(run.ExitCode, 0u);
  EXPECT_EQ(run.ReportsShown, 0) << run.ReportText;
  EXPECT_TRUE(wintest::SameBytes(ReadFileBytes(real_work_ + "\\Setup.exe"), ReadFileBytes(kNewStage2)));
}

// Wine shows a Unix link to a file as a plain file, and removing it through
// its handle removes the file it points to. A working folder made beforehand
// with such a link in it is reported, and the file outside stays.
TEST_F(LinkRun, FileLinkInAPreMadeFolderIsReportedAndWhatItPointsToStays) {
  const std::string victim = base_ + "\\victim.txt";
  wintest::WriteFileBytes(victim, "not the launcher's");
  ASSERT_TRUE(CreateDirectoryA(real_work_.c_str(), nullptr));
  StartHelper({"--link", UnixPath(real_work_) + "/version.dll", UnixPath(victim)});
  const RunResult run = Run(real_ + "\\");
  EXPECT_EQ(run.ExitCode, 1u);
  EXPECT_EQ(run.ReportsShown, 1);
  EXPECT_NE(run.ReportText.find("\nDer Arbeitsordner " + real_work_ +
                                " kann nicht geleert werden: version.dll ist eine symbolische "
                                "Verkn\xFCpfung, die sich nicht entfernen l\xE4sst."),
            std::string::npos)
      << run.ReportText;
  EXPECT_EQ(ReadFileBytes(victim), "not the launcher's");
  EXPECT_FALSE(FileExists(real_work_ + "\\" + kMarker));
}

}  // namespace
