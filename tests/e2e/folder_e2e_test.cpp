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
using e2e::kMarker;
using e2e::kNewStage2;
using e2e::kOldStage2;
using e2e::kPayload;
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

// Wine's ANSI file calls take no path past MAX_PATH, even in the \\?\ form,
// so the cases below look at their folders with the wide calls.
std::wstring LongForm(const std::string& path) {
  return L"\\\\?\\" + std::wstring(path.begin(), path.end());
}

bool ExistsLong(const std::string& path) {
  return GetFileAttributesW(LongForm(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadLong(const std::string& path) {
  return wintest::ReadOpenedFile(CreateFileW(LongForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                                 path);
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

// The short form of a path (GetShortPathNameW), without the long form's
// prefix; empty where the file system gives none.
std::string ShortForm(const std::string& path) {
  wchar_t shorter[32768];
  const DWORD length = GetShortPathNameW(LongForm(path).c_str(), shorter, 32768);
  if (length == 0 || length >= 32768) return {};
  std::wstring wide(shorter, length);
  if (wide.rfind(L"\\\\?\\", 0) == 0) wide.erase(0, 4);
  return std::string(wide.begin(), wide.end());
}

// Wine's ntdll has it, Windows' has not.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// Temporary folders so deep that "Setup.exe" in the working folder may be
// too long a path to start (CreateProcess takes a path of at most 259
// characters). Such a folder once had the whole payload written and then
// "Kann Datei …\Setup.exe nicht starten (Systemfehler 2)". The launcher now
// decides where it will start "Setup.exe" from right after the folder step:
// from the working folder where that fits, else from the folder's short
// form where the file system keeps short names and that makes it fit, else
// nowhere, and then the report names the path and its length before the
// first row is written. Never the whole payload and then a failed start.
enum class StartFrom { kAsItIs, kShortForm, kNowhere };

struct LongTempCase {
  const char* Name;
  std::size_t Length;  // of the temporary folder
  // Of each level's name below the base folder: 40, a name with a short
  // form of its own; 8, a name that is its own short form.
  std::size_t Level;
  StartFrom Expected;
};

void PrintTo(const LongTempCase& c, std::ostream* out) {
  *out << c.Name;
}

class LongTemporaryFolder : public testing::TestWithParam<LongTempCase> {
 protected:
  // Short names all the way (under Wine "C:\users\root\AppData\Local\Temp"):
  // only the levels that a case makes have a shorter form.
  std::string base_ = [] {
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "vlong";
  }();
};

TEST_P(LongTemporaryFolder, IsRefusedBeforeTheFirstRowOrStartsFromAPathThatFits) {
  const LongTempCase& c = GetParam();
  // What an earlier run left lies past MAX_PATH, out of the fixture's reach.
  RemoveLongTree(LongForm(base_));
  ASSERT_TRUE(CreateDirectoryA(base_.c_str(), nullptr));
  // Levels of c.Level letters, the last one the rest (where only one
  // character is left, the last level gets it).
  std::string tmp = base_;
  while (tmp.size() < c.Length) {
    const std::size_t rest = c.Length - tmp.size() - 1;
    if (rest == 0) {
      tmp += 'l';
      break;
    }
    tmp += '\\';
    tmp.append(std::min(c.Level, rest), 'l');
  }
  ASSERT_EQ(tmp.size(), c.Length);
  for (std::size_t at = tmp.find('\\', base_.size() + 1); at != std::string::npos;
       at = tmp.find('\\', at + 1))
    ASSERT_TRUE(CreateDirectoryW(LongForm(tmp.substr(0, at)).c_str(), nullptr)) << tmp;
  ASSERT_TRUE(CreateDirectoryW(LongForm(tmp).c_str(), nullptr)) << tmp;
  const RunResult run = wintest::RunProgram(kLauncher, {.Env = wintest::WithTempFolder(tmp + "\\")});
  EXPECT_FALSE(run.TimedOut);

  const std::string work = tmp + "\\Inst-Setup_Velmora2024_Win64";
  const std::string installer = work + "\\Setup.exe";
  // Where it could be started from, as the system has the folder.
  const std::string short_work = ShortForm(work);
  const StartFrom possible = installer.size() < MAX_PATH ? StartFrom::kAsItIs
                             : !short_work.empty() && (short_work + "\\Setup.exe").size() < MAX_PATH
                                 ? StartFrom::kShortForm
                                 : StartFrom::kNowhere;
  if (possible == StartFrom::kNowhere) {
    EXPECT_EQ(run.ExitCode, 1u);
    ASSERT_EQ(run.ReportsShown, 1);
    const std::string head = "Exception EOSError im Modul Setup_Velmora2024_Win64.exe bei ";
    EXPECT_EQ(run.ReportText.substr(0, head.size()), head) << run.ReportText;
    EXPECT_EQ(run.ReportText.substr(std::min(run.ReportText.size(), head.size() + 10)),
              "Der Pfad " + installer + " ist zu lang, um Setup.exe von dort zu starten (" +
                  std::to_string(installer.size()) +
                  " Zeichen, h\xF6"
                  "chstens 259 sind m\xF6glich).")
        << run.ReportText;
    // Refused before the first row.
    EXPECT_TRUE(ExistsLong(work));
    for (const PayloadRow& row : PayloadManifest)
      EXPECT_FALSE(ExistsLong(work + "\\" + std::string(row.TargetName))) << row.TargetName;
    EXPECT_FALSE(ExistsLong(installer));
  } else {
    // Wine gives short names, but its CreateProcessW starts no program whose
    // long path is MAX_PATH or longer, through a short path neither: it
    // fails with error 2 or 123 (and, now and then, starts it with a wrong
    // image name). Shown here: the launcher chose the short form and wrote
    // every row; the start itself can't be.
    if (possible == StartFrom::kShortForm && run.ExitCode != 0 && UnderWine()) {
      for (const PayloadRow& row : PayloadManifest) {
        const std::string name(row.TargetName);
        EXPECT_TRUE(
            wintest::SameBytes(ReadLong(work + "\\" + name), ReadFileBytes(kPayload + name)))
            << name;
      }
      GTEST_SKIP() << "Wine starts no program from " << short_work
                   << "\\Setup.exe, whose long path is too long; the start from a folder's "
                      "short form is shown by the host test launcher_installer_test "
                      "(StartPlaceCase, TooLongWithAShortFormThatFits). The launcher said: "
                   << run.ReportText;
    }
    EXPECT_EQ(run.ExitCode, 0u);
    EXPECT_EQ(run.ReportsShown, 0) << run.ReportText;
    wintest::WaitForChildren(run.ProcessId, "Setup.exe");
    for (const PayloadRow& row : PayloadManifest) {
      const std::string name(row.TargetName);
      EXPECT_TRUE(wintest::SameBytes(ReadLong(work + "\\" + name), ReadFileBytes(kPayload + name)))
          << name;
    }
    // The second stage ran, with the folder it was started from as its
    // current folder.
    const std::string marker = ReadLong(work + "\\" + kMarker);
    const std::string from = possible == StartFrom::kAsItIs ? work : short_work;
    EXPECT_EQ(marker.substr(0, marker.find("\r\n")), "new");
    EXPECT_EQ(marker.substr(0, 5 + from.size() + 2), "new\r\n" + from + "\r\n") << marker;
  }
  if (possible != c.Expected) {
    ASSERT_EQ(c.Expected, StartFrom::kShortForm) << "the case's folder is not what it means to be";
    GTEST_SKIP() << "the file system keeps no short name that makes " << installer
                 << " fit; the start from a folder's short form is shown by the host test "
                    "launcher_installer_test (StartPlaceCase TooLongWithAShortFormThatFits)";
  }
}

// "\Inst-Setup_Velmora2024_Win64\Setup.exe" adds 39 characters to the
// temporary folder.
const LongTempCase kLongTempCases[] = {
    {"LongestThatFitsStartsAsItIs", 220, 40, StartFrom::kAsItIs},
    {"OneCharacterMoreStartsFromTheShortForm", 221, 40, StartFrom::kShortForm},
    {"Of230StartsFromTheShortForm", 230, 40, StartFrom::kShortForm},
    {"Of250StartsFromTheShortForm", 250, 40, StartFrom::kShortForm},
    // Only the working folder's own name is shorter in short form.
    {"Of250InShortNamesIsRefused", 250, 8, StartFrom::kNowhere},
};
INSTANTIATE_TEST_SUITE_P(Launcher, LongTemporaryFolder, testing::ValuesIn(kLongTempCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
