#include "launcher/work_folder_lock.h"

#include "launcher/launcher_exceptions.h"

namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorPathNotFound = 3;
constexpr std::uint32_t kErrorAlreadyExists = 183;

// The launcher that made the namespace may end between a failed create and
// the open; then the next create succeeds. Bounded all the same.
constexpr int kNamespaceTries = 3;

std::uint32_t CreateOrOpenNamespace(LockCalls& calls) {
  std::uint32_t error = 0;
  for (int i = 0; i < kNamespaceTries; ++i) {
    error = calls.CreateAdminNamespace();
    if (error != kErrorAlreadyExists) return error;
    error = calls.OpenAdminNamespace();
    if (error != kErrorFileNotFound && error != kErrorPathNotFound) return error;
  }
  return error;
}

[[noreturn]] void ThrowLockError(const std::string& folder, std::uint32_t error) {
  throw EOSError("Die Sperre f\xFCr den Arbeitsordner " + folder +
                 " kann nicht angelegt werden (Systemfehler " + std::to_string(error) + ").");
}

}  // namespace

void LockWorkFolder(const std::string& folder, LockCalls& calls) {
  const std::uint32_t error = CreateOrOpenNamespace(calls);
  std::string name;
  if (error == kNoPrivateNamespaces) {
    name.append(kSessionLockPrefix);
  } else if (error != 0) {
    ThrowLockError(folder, error);
  } else {
    name.append(kLockNamespace).append("\\");
  }
  name.append(kWorkFolderPrefix).append(AppTitle);
  if (const std::uint32_t mutex_error = calls.CreateMutexA(name))
    ThrowLockError(folder, mutex_error);

  const LockWaitResult wait = calls.WaitForMutex(kLockWaitMs);
  switch (wait.Outcome) {
    case LockWait::kAcquired:
    case LockWait::kAbandoned:
      return;
    case LockWait::kTimedOut:
      throw EOSError("Ein anderes Setup arbeitet seit " + std::to_string(kLockWaitMs / 60000) +
                     " Minuten im Arbeitsordner " + folder + ".");
    case LockWait::kFailed:
      ThrowLockError(folder, wait.Error);
  }
  ThrowLockError(folder, wait.Error);
}
