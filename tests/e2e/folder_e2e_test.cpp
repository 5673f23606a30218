// The real launcher's folder step under Wine: a working folder that someone
// made beforehand, two launchers at once, a launcher that waits for the
// working folder's lock, and temporary folders whose paths once sent the
// folder walk into endless recursion.
//
// Wine shows no access list as given (it reads one back from the Unix mode),
// so every working folder that is there already counts as someone else's
// here: it is emptied and made anew on every run.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/payload_manifest.h"
#include "launcher/work_folder_lock.h"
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
using e2e::NormalListing;

class FolderRun : public testing::Test {
 protected:
  std::string temp_ = wintest::FreshTestFolder(wintest::CurrentTestName()) + "\\";
  std::string work_ = temp_ + "Inst-Setup_Velmora2024_Win64";

  std::string InWork(std::string_view name) const { return work_ + "\\" + std::string(name); }

  RunResult Run() const {
    RunResult run = wintest::RunProgram(kLauncher, {.Env = wintest::WithTempFolder(temp_)});
    EXPECT_FALSE(run.TimedOut);
    wintest::WaitForChildren(run.ProcessId, "Setup.exe");
    return run;
  }

  void ExpectNormalRun(const RunResult& run) const {
    EXPECT_EQ(run.ExitCode, 0u);
    EXPECT_EQ(run.ReportsShown, 0) << run.ReportText;
    for (const PayloadRow& row : PayloadManifest) {
      EXPECT_TRUE(wintest::SameBytes(ReadFileBytes(InWork(row.TargetName)),
                                     ReadFileBytes(kPayload + std::string(row.TargetName))))
          << row.TargetName;
    }
    EXPECT_TRUE(wintest::SameBytes(ReadFileBytes(InWork("Setup.exe")), ReadFileBytes(kNewStage2)));
    // Nothing else: whatever was planted is gone, and the second stage ran.
    EXPECT_EQ(wintest::Listing(work_), NormalListing());
  }

  // The report: class EOSError and `message` as its second line.
  static void ExpectFolderReport(const RunResult& run, const std::string& message) {
    EXPECT_EQ(run.ExitCode, 1u);
    EXPECT_EQ(run.ReportsShown, 1);
    const std::string head = "Exception EOSError im Modul Setup_Velmora2024_Win64.exe bei ";
    EXPECT_EQ(run.ReportText.substr(0, head.size()), head) << run.ReportText;
    if (run.ReportText.size() > head.size() + 8) {
      EXPECT_EQ(run.ReportText.substr(head.size() + 8), ".\n" + message);
    }
  }
};

// A working folder that someone made before the launcher ran, and what the
// launcher must make of it.
struct PreMadeCase {
  const char* Name;
  // Fills the folder; may return what holds a file in it open for the run.
  std::function<std::unique_ptr<wintest::HeldFile>(const std::string& work)> Arrange;
  // Empty: a normal run. Otherwise the report's message, after the folder.
  std::string Refusal;  // "{W}" stands for the working folder; empty: a normal run
};

void PrintTo(const PreMadeCase& c, std::ostream* out) {
  *out << c.Name;
}

class PreMadeFolder : public FolderRun, public testing::WithParamInterface<PreMadeCase> {};

TEST_P(PreMadeFolder, IsMadeTheLaunchersOwnOrReported) {
  const PreMadeCase& c = GetParam();
  const std::string outside = temp_ + "outside.txt";
  wintest::WriteFileBytes(outside, "not the launcher's");
  ASSERT_TRUE(CreateDirectoryA(work_.c_str(), nullptr));
  std::vector<std::string> before;
  RunResult run;
  {
    const std::unique_ptr<wintest::HeldFile> held = c.Arrange(work_);
    before = wintest::Listing(work_);
    run = Run();
  }
  if (c.Refusal.empty()) {
    ExpectNormalRun(run);
  } else {
    std::string refusal = c.Refusal;
    refusal.replace(refusal.find("{W}"), 3, work_);
    ExpectFolderReport(run, refusal);
    // Reported before anything was written, and nothing was started.
    EXPECT_FALSE(FileExists(InWork(PayloadManifest[0].TargetName)));
    EXPECT_FALSE(FileExists(InWork(kMarker)));
    EXPECT_TRUE(FileExists(InWork("Setup.exe")) ==
                (std::count(before.begin(), before.end(), "Setup.exe") > 0));
  }
  // A link is removed, never what it points to.
  EXPECT_EQ(ReadFileBytes(outside), "not the launcher's");
}

const PreMadeCase kPreMadeCases[] = {
    {"PlantedDllIsGoneBeforeTheSecondStageStarts",
     [](const std::string& work) {
       wintest::WriteFileBytes(work + "\\version.dll", "planted beside Setup.exe");
       CreateDirectoryA((work + "\\sub").c_str(), nullptr);
       wintest::WriteFileBytes(work + "\\sub\\winmm.dll", "planted deeper");
       return std::unique_ptr<wintest::HeldFile>();
     },
     ""},
    {"HardLinkInAPayloadFilesPlaceIsRemovedNotWrittenThrough",
     [](const std::string& work) {
       const std::string outside = work.substr(0, work.rfind('\\')) + "\\outside.txt";
       EXPECT_TRUE(CreateHardLinkA((work + "\\Readme.txt").c_str(), outside.c_str(), nullptr))
           << GetLastError();
       return std::unique_ptr<wintest::HeldFile>();
     },
     ""},
    {"EarlierRunsSetupExeIsReplaced",
     [](const std::string& work) {
       EXPECT_TRUE(CopyFileA(kOldStage2.c_str(), (work + "\\Setup.exe").c_str(), FALSE));
       SetFileAttributesA((work + "\\Setup.exe").c_str(), FILE_ATTRIBUTE_READONLY);
       return std::unique_ptr<wintest::HeldFile>();
     },
     ""},
    {"FileHeldInASubfolderIsReported",
     [](const std::string& work) {
       CreateDirectoryA((work + "\\sub").c_str(), nullptr);
       wintest::WriteFileBytes(work + "\\sub\\lib.dll", "held");
       return std::make_unique<wintest::HeldFile>(work + "\\sub\\lib.dll", GENERIC_READ, 0);
     },
     "sub\\lib.dll im Arbeitsordner {W} l\xE4sst sich nicht entfernen (Systemfehler 32)."},
    // Held past the retry bound (50 s), as a scanner that never lets go.
    {"PayloadFileHeldPastTheRetryBoundIsReported",
     [](const std::string& work) {
       wintest::WriteFileBytes(work + "\\Gallery.ex_", "held");
       return std::make_unique<wintest::HeldFile>(work + "\\Gallery.ex_", GENERIC_READ, 0);
     },
     "Gallery.ex_ im Arbeitsordner {W} l\xE4sst sich nicht entfernen (Systemfehler 32)."},
};
INSTANTIATE_TEST_SUITE_P(Launcher, PreMadeFolder, testing::ValuesIn(kPreMadeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FolderRun, TwoLaunchersStartedTogetherBothRunNormally) {
  RunResult first;
  RunResult second;
  std::thread other([&] { first = Run(); });
  second = Run();
  other.join();
  ExpectNormalRun(first);
  ExpectNormalRun(second);
}

// The process that this test program started from `exe_name`, or 0.
DWORD ChildProcess(const std::string& exe_name) {
  DWORD found = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ParentProcessID == GetCurrentProcessId() &&
        lstrcmpiA(entry.szExeFile, exe_name.c_str()) == 0)
      found = entry.th32ProcessID;
  }
  CloseHandle(snapshot);
  return found;
}

struct TitledWindow {
  DWORD ProcessId;
  bool Found = false;
};

BOOL CALLBACK FindTitledWindow(HWND window, LPARAM context) {
  auto* wanted = reinterpret_cast<TitledWindow*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char caption[64] = {};
  GetWindowTextA(window, caption, sizeof caption);
  if (process == wanted->ProcessId && std::string(caption) == "Setup_Velmora2024_Win64")
    wanted->Found = true;
  return TRUE;
}

TEST_F(FolderRun, SecondLauncherWaitsUntilTheFirstHasEnded) {
  RunResult run;
  std::thread launcher;
  {
    // What the first launcher holds for its whole run.
    WindowsLockCalls calls;
    struct : Progress {
      void Waiting() override {}
      void Advance(std::uint64_t) override {}
    } no_progress;
    const WorkFolderLock lock = LockWorkFolder(work_, calls, no_progress);
    launcher = std::thread([&] { run = Run(); });
    // The title is set just before the lock is asked for.
    bool titled = false;
    for (int i = 0; i < 1200 && !titled; ++i) {
      Sleep(50);
      TitledWindow window{ChildProcess("Setup_Velmora2024_Win64.exe")};
      if (window.ProcessId) EnumWindows(FindTitledWindow, reinterpret_cast<LPARAM>(&window));
      titled = window.Found;
    }
    ASSERT_TRUE(titled);
    // However long it is given, it does not touch the folder.
    Sleep(3000);
    EXPECT_FALSE(wintest::FolderExists(work_));
    EXPECT_NE(ChildProcess("Setup_Velmora2024_Win64.exe"), 0u);
  }
  launcher.join();
  ExpectNormalRun(run);
}

// Temporary folders whose paths made the folder walk call itself until the
// stack ran out (the parent of a level that ends in a colon is that level),
// after which the failure report overflowed too: exit code 1, no message.
// Now the walk ends. What follows depends on the file system: Windows takes
// no colon or quote in a name, Wine takes a colon; Wine's GetTempPathW also
// puts the current folder before a path in quotes. Either the report names
// the working folder, or the run is a normal one; never an end without a
// word.
struct OddTempCase {
  const char* Name;
  std::function<std::string(const std::string& temp)> Tmp;
};

void PrintTo(const OddTempCase& c, std::ostream* out) {
  *out << c.Name;
}

class OddTemporaryFolder : public FolderRun, public testing::WithParamInterface<OddTempCase> {};

TEST_P(OddTemporaryFolder, EndsInTheReportOrInANormalRun) {
  const std::string tmp = GetParam().Tmp(temp_) + "\\";
  const RunResult run = wintest::RunProgram(kLauncher, {.Env = wintest::WithTempFolder(tmp)});
  EXPECT_FALSE(run.TimedOut);
  if (run.ExitCode == 0) {
    EXPECT_EQ(run.ReportsShown, 0) << run.ReportText;
    wintest::WaitForChildren(run.ProcessId, "Setup.exe");
    EXPECT_TRUE(FileExists(tmp + "Inst-Setup_Velmora2024_Win64\\" + kMarker));
    return;
  }
  EXPECT_EQ(run.ExitCode, 1u);
  ASSERT_EQ(run.ReportsShown, 1);
  const std::string head = "Exception EOSError im Modul Setup_Velmora2024_Win64.exe bei ";
  EXPECT_EQ(run.ReportText.substr(0, head.size()), head) << run.ReportText;
  EXPECT_NE(run.ReportText.find("\nDer Arbeitsordner "), std::string::npos) << run.ReportText;
  EXPECT_NE(run.ReportText.find("\\Inst-Setup_Velmora2024_Win64 "), std::string::npos)
      << run.ReportText;
}

const OddTempCase kOddTempCases[] = {
    {"InQuotes", [](const std::string& temp) { return "\"" + temp + "quoted\""; }},
    {"ColonInsideALevel", [](const std::string& temp) { return temp + "x:y"; }},
    {"ListOfTwoFolders", [](const std::string& temp) { return temp + "a;" + temp + "b"; }},
};
INSTANTIATE_TEST_SUITE_P(Launcher, OddTemporaryFolder, testing::ValuesIn(kOddTempCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

// Wine's ANSI file calls take no path past MAX_PATH, even in the \\?\ form,
// so the 230-character case below looks at its folder with the wide calls.
std::wstring LongForm(const std::string& path) {
  return L"\\\\?\\" + std::wstring(path.begin(), path.end());
}

bool ExistsLong(const std::string& path) {
  return GetFileAttributesW(LongForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void RemoveLongTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring entry = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveLongTree(entry);
      } else {
        SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(entry.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

// A temporary folder whose path is 230 characters long: with the working
// folder and a row's name the launcher's paths pass MAX_PATH (260). Such a
// folder once gave the working folder and then "Kann Datei …velmora.ex_ nicht
// erstellen." with no error code. The launcher creates its files relative to
// the working folder's handle, so they are written; where a call still
// refuses the length (Wine starts no program past MAX_PATH), the report
// names the file and the system's error code.
TEST_F(FolderRun, TemporaryFolderOf230CharactersRunsOrReportsTheFileAndItsError) {
  std::string tmp = temp_ + "long";
  // What an earlier run left lies past MAX_PATH, out of the fixture's reach.
  RemoveLongTree(LongForm(tmp));
  ASSERT_TRUE(CreateDirectoryA(tmp.c_str(), nullptr));
  while (tmp.size() < 230) {
    const std::size_t level = std::min<std::size_t>(40, 230 - tmp.size() - 1);
    tmp += '\\';
    tmp.append(std::max<std::size_t>(level, 1), 'l');
    ASSERT_TRUE(CreateDirectoryA(tmp.c_str(), nullptr)) << tmp;
  }
  ASSERT_EQ(tmp.size(), 230u);
  const RunResult run = wintest::RunProgram(kLauncher, {.Env = wintest::WithTempFolder(tmp + "\\")});
  EXPECT_FALSE(run.TimedOut);
  const std::string work = tmp + "\\Inst-Setup_Velmora2024_Win64\\";
  // Written either way: every row and "Setup.exe".
  for (const PayloadRow& row : PayloadManifest)
    EXPECT_TRUE(ExistsLong(work + std::string(row.TargetName))) << row.TargetName;
  EXPECT_TRUE(ExistsLong(work + "Setup.exe"));
  if (run.ExitCode == 0) {
    EXPECT_EQ(run.ReportsShown, 0) << run.ReportText;
    wintest::WaitForChildren(run.ProcessId, "Setup.exe");
    EXPECT_TRUE(ExistsLong(work + kMarker));
    return;
  }
  EXPECT_EQ(run.ExitCode, 1u);
  ASSERT_EQ(run.ReportsShown, 1);
  EXPECT_NE(run.ReportText.find("\\Inst-Setup_Velmora2024_Win64\\"), std::string::npos) << run.ReportText;
  EXPECT_NE(run.ReportText.find("(Systemfehler "), std::string::npos) << run.ReportText;
}
