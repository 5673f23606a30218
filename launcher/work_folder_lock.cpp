#include "launcher/work_folder_lock.h"

#include <utility>

#include "launcher/launcher_exceptions.h"

namespace {

// The launcher that made the namespace may end between a failed create and
// the open; then the next create succeeds. Bounded all the same.
constexpr int kNamespaceTries = 3;

AdminNamespace CreateOrOpenNamespace(LockCalls& calls) {
  AdminNamespace space;
  for (int i = 0; i < kNamespaceTries; ++i) {
    space = calls.CreateAdminNamespace();
    if (space.Error != kErrorAlreadyExists) return space;
    space = calls.OpenAdminNamespace();
    if (!IsMissing(space.Error)) return space;
  }
  return space;
}

[[noreturn]] void ThrowLockError(const std::string& folder, std::uint32_t error) {
  throw EOSError("Die Sperre f\xFCr den Arbeitsordner " + folder + " kann nicht angelegt werden " +
                 SystemErrorText(error) + ".");
}

}  // namespace

WorkFolderLock LockWorkFolder(const std::string& folder, LockCalls& calls, Progress& progress) {
  WorkFolderLock lock;
  lock.Space = CreateOrOpenNamespace(calls);
  std::string name;
  if (lock.Space.Error == kNoPrivateNamespaces) {
    name.append(kSessionLockPrefix);
  } else if (lock.Space.Error != 0) {
    ThrowLockError(folder, lock.Space.Error);
  } else {
    name.append(kLockNamespace).append("\\");
  }
  name.append(kWorkFolderPrefix).append(AppTitle);
  OpenedMutex mutex = calls.CreateMutexA(name);
  if (mutex.Error != 0) ThrowLockError(folder, mutex.Error);
  lock.Mutex = std::move(mutex.Mutex);

  // Free at once, in the usual case; otherwise another launcher runs, and
  // the taskbar button says that this one waits.
  LockWaitResult wait = calls.WaitForMutex(lock.Mutex, 0);
  if (wait.Outcome == LockWait::kTimedOut) {
    progress.Waiting();
    wait = calls.WaitForMutex(lock.Mutex, kLockWaitMs);
  }
  switch (wait.Outcome) {
    case LockWait::kAcquired:
    case LockWait::kAbandoned:
      lock.Owned = UniqueLockHandle<&LockCalls::ReleaseMutex>(lock.Mutex.Get(), {&calls});
      return lock;
    case LockWait::kTimedOut:
      throw EOSError("Ein anderes Setup l\xE4uft noch: es arbeitet seit " +
                     std::to_string(kLockWaitMs / 60000) + " Minuten im Arbeitsordner " + folder +
                     ".");
    case LockWait::kFailed:
      break;
  }
  ThrowLockError(folder, wait.Error);
}
