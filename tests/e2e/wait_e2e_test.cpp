// The real launcher while another program keeps it waiting: a file of an
// earlier run or the working folder itself held for a while or for good, the
// working folder's lock held by a launcher that never ends, an old working
// folder of thousands of files. Every run ends normally or in the report
// whose reason leads with the cause and names the file or folder, nothing is
// written past where the report says, and all along the launcher's window
// answers a second program's messages (pinger.c), which is what Windows asks
// of a program before it shows it as not responding.
//
// A case takes from seconds to the lock's three minutes, so
// tests/e2e/CMakeLists.txt makes a ctest test of each case of kLongCases
// (each name on a line of its own, as `    {"Name",`) and runs them one after
// the other in a Wine session of their own, beside the other tests: the
// working folder's lock is one per session, and these cases hold it far
// longer than the other tests' launchers would wait for it.
//
// Wine's Restart Manager names nobody, so no report here has the line that
// names who holds the entry: the host test launcher_folder_step_test shows
// that line, and tests/windows/work_folder_test.cpp
// (RestartManagerNamesWhoHoldsAFile) the real query where it answers.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/payload_manifest.h"
#include "e2e_files.h"
#include "launcher/work_folder_lock.h"
#include "wintest.h"

using wintest::FileExists;
using wintest::RunResult;

namespace {

using e2e::kLauncher;
using e2e::kMarker;

// Long enough for the lock's bound (3 minutes) and a run after it under
// emulation.
constexpr DWORD kLongestRunMs = 420000;

// An old working folder this large takes the launcher several seconds to
// empty even where a file goes in a fraction of a millisecond, longer than
// the 2 s that the pinger gives an answer (and than the 5 s after which
// Windows shows a program as not responding), while making it costs the test
// only a few seconds more.
constexpr int kOldFolderFiles = 4000;

// What another program holds for the run; it lets go when this goes.
using Hold = std::shared_ptr<void>;

// `path` held by another process (hold_file.exe) with `share`, for `ms`
// milliseconds or, with 0, until the launcher has ended.
Hold Held(const std::string& path, DWORD share, DWORD ms = 0) {
  auto held = std::make_shared<wintest::HeldFile>(path, GENERIC_READ, share, ms);
  EXPECT_TRUE(held->Holding()) << path;
  return held;
}

// The working folder made beforehand, with a file of an earlier run in it.
void MadeWith(const std::string& work, const std::string& name) {
  EXPECT_TRUE(CreateDirectoryA(work.c_str(), nullptr)) << work;
  wintest::WriteFileBytes(work + "\\" + name, "left by an earlier run");
}

// The working folder's lock, as a first launcher holds it for its run.
struct LockHeld {
  struct : Progress {
    void Waiting() override {}
    void Advance(std::uint64_t) override {}
  } progress;
  WindowsLockCalls calls;
  WorkFolderLock lock;
  explicit LockHeld(const std::string& work) : lock(LockWorkFolder(work, calls, progress)) {}
};

struct LongCase {
  const char* Name;
  // Leaves the working folder `work` as an earlier run left it, or makes
  // nothing.
  std::function<void(const std::string& work)> Make;
  // What holds on to something for the run.
  std::function<Hold(const std::string& work)> HoldOn;
  // Empty: a normal run. Otherwise the report's reason, one of these: where
  // Windows and Wine differ in the system's error, both. "{W}" stands for
  // the working folder.
  std::vector<std::string> Reasons;
};

void PrintTo(const LongCase& c, std::ostream* out) {
  *out << c.Name;
}

class LongRun : public testing::TestWithParam<LongCase> {
 protected:
  std::string temp_ = wintest::FreshTestFolder(wintest::CurrentTestName()) + "\\";
  std::string work_ = temp_ + e2e::kWorkName;

  std::string InWork(std::string_view name) const { return work_ + "\\" + std::string(name); }

  std::string WithFolder(std::string text) const {
    const std::size_t at = text.find("{W}");
    if (at != std::string::npos) text.replace(at, 3, work_);
    return text;
  }
};

TEST_P(LongRun, AnswersThroughoutAndEndsNormallyOrWithTheCause) {
  const LongCase& c = GetParam();
  RunResult run;
  e2e::PingCounts pings;
  c.Make(work_);
  const bool existed = wintest::FolderExists(work_);
  const std::vector<std::string> before = wintest::Listing(work_);
  {
    const Hold hold = c.HoldOn(work_);
    e2e::Pinger pinger(temp_, kLongestRunMs);
    run = wintest::RunProgram(kLauncher,
                              {.Env = wintest::WithTempFolder(temp_), .TimeoutMs = kLongestRunMs});
    pings = pinger.Finish();
  }
  EXPECT_FALSE(run.TimedOut);
  wintest::WaitForChildren(run.ProcessId, "Setup.exe");

  // Every message answered, from the window's making to the run's end.
  EXPECT_TRUE(pings.Found);
  EXPECT_GT(pings.Answered, 0);
  EXPECT_EQ(pings.Unanswered, 0);

  if (c.Reasons.empty()) {
    e2e::ExpectRightRunIn(work_, run);
    // Whatever was there before is gone.
    EXPECT_EQ(wintest::Listing(work_), e2e::NormalListing());
    return;
  }
  EXPECT_EQ(run.ExitCode, 1u);
  ASSERT_EQ(run.ReportsShown, 1);
  const std::string head = "Exception EOSError im Modul Setup_Velmora2024_Win64.exe bei ";
  EXPECT_EQ(run.ReportText.substr(0, head.size()), head) << run.ReportText;
  const std::string reason =
      run.ReportText.substr(std::min(run.ReportText.size(), head.size() + 10));
  std::printf("report: %s\n", reason.c_str());
  std::vector<std::string> reasons;
  for (const std::string& r : c.Reasons) reasons.push_back(WithFolder(r));
  EXPECT_NE(std::find(reasons.begin(), reasons.end(), reason), reasons.end()) << run.ReportText;
  // Nothing written: what is in the folder now was there before, and a
  // folder that was not there was not made.
  for (const std::string& name : wintest::Listing(work_))
    EXPECT_NE(std::find(before.begin(), before.end(), name), before.end()) << name << " written";
  if (!existed) {
    EXPECT_FALSE(wintest::FolderExists(work_));
  }
  EXPECT_FALSE(FileExists(InWork(kMarker)));
}

const LongCase kLongCases[] = {
    // An on-access scanner that holds a file of the earlier run without any
    // sharing for 20 s: waited out, pausing with the window's messages let in.
    {"PayloadFileHeldForTwentySecondsIsWaitedOut",
     [](const std::string& work) { MadeWith(work, "Gallery.ex_"); },
     [](const std::string& work) { return Held(work + "\\Gallery.ex_", 0, 20000); },
     {}},
    // The working folder itself held without sharing: its open is waited out
    // like every other.
    {"WorkingFolderHeldForFifteenSecondsIsWaitedOut",
     [](const std::string& work) { MadeWith(work, "Readme.txt"); },
     [](const std::string& work) { return Held(work, 0, 15000); },
     {}},
    {"WorkingFolderHeldPastTheRetryBoundIsInUse",
     [](const std::string& work) { MadeWith(work, "Readme.txt"); },
     [](const std::string& work) { return Held(work, 0); },
     {"Der Arbeitsordner {W} wird von einem anderen Programm benutzt und kann nicht ge\xF6"
      "ffnet werden (Systemfehler 32)."}},
    // A file that a scanner holds with delete sharing: its removal goes
    // through but waits for the scanner, and the folder is never empty. Wine
    // lets the file be opened again and finds it still there (145); Windows
    // refuses to open a file whose deletion is pending (303).
    {"FileWhoseRemovalWaitsForItsHolderIsNamed",
     [](const std::string& work) { MadeWith(work, "Gallery.ex_"); },
     [](const std::string& work) {
       return Held(work + "\\Gallery.ex_", FILE_SHARE_READ | FILE_SHARE_DELETE);
     },
     {"Gallery.ex_ im Arbeitsordner {W} wird noch benutzt und l\xE4sst sich nicht entfernen "
      "(Systemfehler 145).",
      "Gallery.ex_ im Arbeitsordner {W} l\xE4sst sich nicht entfernen (Systemfehler 303)."}},
    // The old folder open elsewhere with all sharing: it is emptied and
    // removed, but its name stays taken until that program lets go. Wine
    // says the name exists (183), Windows that its deletion is pending (303).
    {"OldFolderOpenElsewhereIsInUse",
     [](const std::string& work) { MadeWith(work, "Readme.txt"); },
     [](const std::string& work) {
       return Held(work, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
     },
     {"Der Arbeitsordner {W} wird noch von einem anderen Programm benutzt und kann nicht neu "
      "angelegt werden (Systemfehler 183).",
      "Der Arbeitsordner {W} wird noch von einem anderen Programm benutzt und kann nicht neu "
      "angelegt werden (Systemfehler 303)."}},
    // A first launcher that never ends (frozen, or in a debugger): the second
    // gives up after the lock's bound, before it touches the folder.
    {"LockHeldPastItsBoundIsReported",
     [](const std::string&) {},
     [](const std::string& work) { return Hold(std::make_shared<LockHeld>(work)); },
     {"Ein anderes Setup l\xE4uft noch: es arbeitet seit 3 Minuten im Arbeitsordner {W}."}},
    // Emptied entry by entry, each a sign of life.
    {"OldFolderOfThousandsOfFilesIsEmptied",
     [](const std::string& work) {
       MadeWith(work, "Readme.txt");
       for (int i = 0; i < kOldFolderFiles; ++i) {
         const std::string name = work + "\\old-" + std::to_string(i) + ".dat";
         const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
         EXPECT_NE(file, INVALID_HANDLE_VALUE) << name << " (error " << GetLastError() << ")";
         CloseHandle(file);
       }
     },
     [](const std::string&) { return Hold(); },
     {}},
};
INSTANTIATE_TEST_SUITE_P(Launcher, LongRun, testing::ValuesIn(kLongCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
