#include "launcher/work_folder_lock.h"

#include <utility>

#include "launcher/launcher_exceptions.h"

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAlreadyExists = 183;

// The launcher that made the namespace may end between a failed create and
// the open; then the next create succeeds. Bounded all the same.
constexpr int kNamespaceTries = 3;

LockCalls::Opened CreateOrOpenNamespace(LockCalls& calls) {
  LockCalls::Opened opened;
  for (int i = 0; i < kNamespaceTries; ++i) {
    opened = calls.CreateAdminNamespace();
    if (opened.Error != kErrorAlreadyExists) return opened;
    opened = calls.OpenAdminNamespace();
    if (opened.Error != kErrorFileNotFound && opened.Error != kErrorPathNotFound) return opened;
  }
  return opened;
}

[[noreturn]] void ThrowLockError(const std::string& folder, std::uint32_t error) {
  throw EOSError("Die Sperre f\xFCr den Arbeitsordner " + folder +
                 " kann nicht angelegt werden " + SystemErrorText(error) + ".");
}

}  // namespace

WorkFolderLock::WorkFolderLock(WorkFolderLock&& other) noexcept
    : calls_(other.calls_),
      namespace_(std::exchange(other.namespace_, 0)),
      mutex_(std::exchange(other.mutex_, 0)),
      owned_(std::exchange(other.owned_, false)) {}

WorkFolderLock::~WorkFolderLock() {
  if (mutex_ != 0) calls_->CloseMutex(mutex_, owned_);
  if (namespace_ != 0) calls_->CloseNamespace(namespace_);
}

WorkFolderLock LockWorkFolder(const std::string& folder, LockCalls& calls, Progress& progress) {
  WorkFolderLock lock(calls);
  const LockCalls::Opened space = CreateOrOpenNamespace(calls);
  std::string name;
  if (space.Error == kNoPrivateNamespaces) {
    name.append(kSessionLockPrefix);
  } else if (space.Error != 0) {
    ThrowLockError(folder, space.Error);
  } else {
    lock.namespace_ = space.Object;
    name.append(kLockNamespace).append("\\");
  }
  name.append(kWorkFolderPrefix).append(AppTitle);
  const LockCalls::Opened mutex = calls.CreateMutexA(name);
  if (mutex.Error != 0) ThrowLockError(folder, mutex.Error);
  lock.mutex_ = mutex.Object;

  // Free at once, in the usual case; otherwise another launcher runs, and
  // the taskbar button says that this one waits.
  LockWaitResult wait = calls.WaitForMutex(lock.mutex_, 0);
  if (wait.Outcome == LockWait::kTimedOut) {
    progress.Waiting();
    wait = calls.WaitForMutex(lock.mutex_, kLockWaitMs);
  }
  switch (wait.Outcome) {
    case LockWait::kAcquired:
    case LockWait::kAbandoned:
      lock.owned_ = true;
      return lock;
    case LockWait::kTimedOut:
      throw EOSError("Ein anderes Setup arbeitet seit " + std::to_string(kLockWaitMs / 60000) +
                     " Minuten im Arbeitsordner " + folder + ".");
    case LockWait::kFailed:
      break;
  }
  ThrowLockError(folder, wait.Error);
}
