// The working folder's lock: which mutex the launcher takes and what it does
// when the namespace or the mutex can't be had, run against a scripted fake
// of the Windows calls.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "launcher/launcher_exceptions.h"
#include "launcher/work_folder_lock.h"
#include "recording_progress_support.h"

namespace {

const std::string kWork = "C:\\Temp\\Inst-Setup_Velmora2024_Win64";

class ScriptedLockCalls final : public LockCalls {
 public:
  std::deque<std::uint32_t> CreateResults;
  std::deque<std::uint32_t> OpenResults;
  std::uint32_t MutexResult = 0;
  // What waiting at once gives, and then what the long wait gives.
  LockWaitResult FirstWait{LockWait::kAcquired, 0};
  LockWaitResult Wait;
  std::vector<std::string> Calls;

  AdminNamespace CreateAdminNamespace() override {
    Calls.push_back("CreateAdminNamespace");
    return Namespace(Next(CreateResults));
  }
  AdminNamespace OpenAdminNamespace() override {
    Calls.push_back("OpenAdminNamespace");
    return Namespace(Next(OpenResults));
  }
  OpenedMutex CreateMutexA(const std::string& name) override {
    Calls.push_back("CreateMutexA " + name);
    if (MutexResult != 0) return OpenedMutex{MutexResult, {}};
    return OpenedMutex{0, UniqueMutex(kMutex, {this})};
  }
  LockWaitResult WaitForMutex(const UniqueMutex& mutex, std::uint32_t timeout_ms) override {
    Calls.push_back("WaitForMutex " + std::to_string(timeout_ms));
    EXPECT_EQ(mutex.Get(), kMutex);
    return timeout_ms == 0 ? FirstWait : Wait;
  }
  void ReleaseMutex(void* mutex) noexcept override { Released("ReleaseMutex", mutex, kMutex); }
  void CloseMutex(void* mutex) noexcept override { Released("CloseMutex", mutex, kMutex); }
  void CloseNamespace(void* space) noexcept override {
    Released("CloseNamespace", space, kNamespace);
  }
  void DeleteBoundary(void* boundary) noexcept override {
    Released("DeleteBoundary", boundary, kBoundary);
  }

 private:
  static inline void* const kBoundary = reinterpret_cast<void*>(1);
  static inline void* const kNamespace = reinterpret_cast<void*>(2);
  static inline void* const kMutex = reinterpret_cast<void*>(3);
  void Released(const char* call, void* handle, void* expected) {
    Calls.push_back(call);
    EXPECT_EQ(handle, expected) << call;
  }
  AdminNamespace Namespace(std::uint32_t error) {
    if (error != 0) return AdminNamespace{error, {}, {}};
    return AdminNamespace{0, UniqueLockHandle<&LockCalls::DeleteBoundary>(kBoundary, {this}),
                          UniqueLockHandle<&LockCalls::CloseNamespace>(kNamespace, {this})};
  }
  static std::uint32_t Next(std::deque<std::uint32_t>& results) {
    if (results.empty()) {
      ADD_FAILURE() << "one call more than scripted";
      return 0;
    }
    const std::uint32_t result = results.front();
    results.pop_front();
    return result;
  }
};

struct LockCase {
  const char* Name;
  std::deque<std::uint32_t> CreateResults;
  std::deque<std::uint32_t> OpenResults;
  std::uint32_t MutexResult;
  LockWaitResult Wait;
  std::vector<std::string> Calls;     // up to the lock held, or the refusal
  std::string Refusal;                // empty when the lock is held
  std::vector<std::string> Released;  // what the held lock lets go at the end
};

void PrintTo(const LockCase& c, std::ostream* out) {
  *out << c.Name;
}

class WorkFolderLockCase : public testing::TestWithParam<LockCase> {};

TEST_P(WorkFolderLockCase, TakesTheLockOrRefusesToGoOn) {
  const LockCase& c = GetParam();
  ScriptedLockCalls calls;
  calls.CreateResults = c.CreateResults;
  calls.OpenResults = c.OpenResults;
  calls.MutexResult = c.MutexResult;
  calls.Wait = c.Wait;
  // A lock that is not free at once is waited for, and then, in these cases,
  // is still not free after all that time.
  const bool waits = c.Wait.Outcome == LockWait::kTimedOut;
  calls.FirstWait = waits ? LockWaitResult{LockWait::kTimedOut, 0} : c.Wait;
  RecordingProgress progress;
  try {
    const WorkFolderLock lock = LockWorkFolder(kWork, calls, progress);
    EXPECT_EQ(c.Refusal, "") << "no refusal";
    EXPECT_EQ(calls.Calls, c.Calls);
    calls.Calls.clear();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), c.Refusal);
    EXPECT_EQ(calls.Calls, c.Calls);
    calls.Calls.clear();
  }
  EXPECT_EQ(calls.Calls, c.Released);
  EXPECT_EQ(progress.Waits, waits ? 1 : 0);
}

const std::string kCreate = "CreateAdminNamespace";
const std::string kOpen = "OpenAdminNamespace";
const std::string kInNamespace =
    "CreateMutexA Setup_Velmora2024_Win64\\Inst-Setup_Velmora2024_Win64";
const std::string kInSession = "CreateMutexA Local\\Inst-Setup_Velmora2024_Win64";
// Free at once: no waiting at all.
const std::string kWait = "WaitForMutex 0";
const std::string kLongWait = "WaitForMutex 180000";
const LockWaitResult kAcquired{LockWait::kAcquired, 0};
// What a held lock lets go at the end: the mutex, released and closed, then
// the namespace and its boundary.
const std::vector<std::string> kReleased = {"ReleaseMutex", "CloseMutex", "CloseNamespace",
                                            "DeleteBoundary"};
const std::vector<std::string> kReleasedInSession = {"ReleaseMutex", "CloseMutex"};

std::string Refused(std::uint32_t error) {
  return "Die Sperre f\xFCr den Arbeitsordner " + kWork +
         " kann nicht angelegt werden (Systemfehler " + std::to_string(error) + ").";
}

const LockCase kLockCases[] = {
    {"NamespaceMade", {0}, {}, 0, kAcquired, {kCreate, kInNamespace, kWait}, "", kReleased},
    {"NamespaceOfAnotherLauncherOpened",
     {183},
     {0},
     0,
     kAcquired,
     {kCreate, kOpen, kInNamespace, kWait},
     "",
     kReleased},
    {"NamespaceGoneBeforeItCouldBeOpened",
     {183, 0},
     {2},
     0,
     kAcquired,
     {kCreate, kOpen, kCreate, kInNamespace, kWait},
     "",
     kReleased},
    {"NamespaceComingAndGoingIsGivenUp",
     {183, 183, 183},
     {2, 3, 2},
     0,
     kAcquired,
     {kCreate, kOpen, kCreate, kOpen, kCreate, kOpen},
     Refused(2),
     {}},
    // Wine: the session's namespace, with the same bounded wait.
    {"NoPrivateNamespaces",
     {kNoPrivateNamespaces},
     {},
     0,
     kAcquired,
     {kCreate, kInSession, kWait},
     "",
     kReleasedInSession},
    // Without administrator rights the namespace can't be made.
    {"NamespaceRefused", {5}, {}, 0, kAcquired, {kCreate}, Refused(5), {}},
    {"NamespaceNotOpened", {183}, {5}, 0, kAcquired, {kCreate, kOpen}, Refused(5), {}},
    // A mutex that someone else made and keeps from the launcher: never a run
    // without the lock.
    {"MutexRefused",
     {kNoPrivateNamespaces},
     {},
     5,
     kAcquired,
     {kCreate, kInSession},
     Refused(5),
     {}},
    {"MutexRefusedInTheNamespaceLetsTheNamespaceGo",
     {0},
     {},
     5,
     kAcquired,
     {kCreate, kInNamespace, "CloseNamespace", "DeleteBoundary"},
     Refused(5),
     {}},
    {"HolderEndedWithoutReleasing",
     {0},
     {},
     0,
     {LockWait::kAbandoned, 0},
     {kCreate, kInNamespace, kWait},
     "",
     kReleased},
    // Not owned, so not released: only closed.
    {"HeldTooLong",
     {kNoPrivateNamespaces},
     {},
     0,
     {LockWait::kTimedOut, 0},
     {kCreate, kInSession, kWait, kLongWait, "CloseMutex"},
     "Ein anderes Setup l\xE4uft noch: es arbeitet seit 3 Minuten im Arbeitsordner " + kWork + ".",
     {}},
    {"WaitFails",
     {0},
     {},
     0,
     {LockWait::kFailed, 6},
     {kCreate, kInNamespace, kWait, "CloseMutex", "CloseNamespace", "DeleteBoundary"},
     Refused(6),
     {}},
};
INSTANTIATE_TEST_SUITE_P(Launcher, WorkFolderLockCase, testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Another launcher holds the lock: this one says that it waits, then goes on
// once the other has ended.
TEST(WorkFolderLock, WaitsForAnotherLauncherAndSaysSo) {
  ScriptedLockCalls calls;
  calls.CreateResults = {0};
  calls.FirstWait = {LockWait::kTimedOut, 0};
  calls.Wait = kAcquired;
  RecordingProgress progress;
  {
    const WorkFolderLock lock = LockWorkFolder(kWork, calls, progress);
    EXPECT_EQ(calls.Calls, (std::vector<std::string>{kCreate, kInNamespace, kWait, kLongWait}));
    EXPECT_EQ(progress.Waits, 1);
  }
  EXPECT_EQ(calls.Calls.back(), "DeleteBoundary");
}

}  // namespace
