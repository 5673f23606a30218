// Two launchers never work in the working folder at once: a second one
// waits until the first has ended, then runs as usual.
//
// The lock is a named mutex in a private namespace bounded by the
// Administrators group. A program without administrator rights can neither
// make that namespace first nor open anything in it, so it can neither hold
// the lock to keep the launcher waiting nor keep it from being taken. Where
// the system has no private namespaces (Wine), the mutex lives in the
// session's namespace instead, where anyone could make it first; there the
// bounded wait ends in the report rather than in a launcher that waits
// forever, and a mutex that can't be opened ends in the report as well,
// never in a run without the lock.
//
// Portable: the Windows calls go through LockCalls, which also give out the
// handles and take them back, so that host tests record every decision and
// every release; work_folder_lock_win32.cpp gives the real calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/launcher_contract.h"
#include "base/unique_resource.h"
#include "launcher/progress.h"

// The boundary's and the namespace's name. The mutex is named as the working
// folder is ("Inst-" and AppTitle), in that namespace, or after
// kSessionLockPrefix where the system has no private namespaces.
inline constexpr std::string_view kLockNamespace = AppTitle;
inline constexpr std::string_view kSessionLockPrefix = "Local\\";

// What CreateAdminNamespace answers where the system has no private
// namespaces; never a system error number.
inline constexpr std::uint32_t kNoPrivateNamespaces = 0xFFFFFFFF;

// How long a launcher waits for another one before it reports that the
// other is still running: three minutes. A run takes well under a minute
// even on a slow disk, and each hold that the first launcher waits out ends
// within the retry bound (50 s): this leaves room for two of them and a slow
// run, and is short enough that a launcher frozen in a debugger, or a lock
// held by something else, ends in a report rather than in a silent wait.
inline constexpr std::uint32_t kLockWaitMs = 3 * 60 * 1000;

enum class LockWait {
  kAcquired,
  kAbandoned,  // the holder ended without releasing it: the lock is ours
  kTimedOut,
  kFailed,
};

struct LockWaitResult {
  LockWait Outcome = LockWait::kFailed;
  std::uint32_t Error = 0;  // with kFailed
};

class UniqueMutex;
struct AdminNamespace;
struct OpenedMutex;

class LockCalls {
 public:
  // A boundary descriptor holding the Administrators group, then
  // CreatePrivateNamespace with it: the namespace and its boundary,
  // kNoPrivateNamespaces, or the system error (ERROR_ALREADY_EXISTS while
  // another launcher has it open).
  virtual AdminNamespace CreateAdminNamespace() = 0;
  // OpenPrivateNamespace with the same boundary.
  virtual AdminNamespace OpenAdminNamespace() = 0;
  // CreateMutexA(no security attributes, not owned, name), which opens the
  // mutex where it exists.
  virtual OpenedMutex CreateMutexA(const std::string& name) = 0;
  // Waits for the mutex, letting the application window's messages in
  // meanwhile (the taskbar's among them).
  virtual LockWaitResult WaitForMutex(const UniqueMutex& mutex, std::uint32_t timeout_ms) = 0;

  // The releases of what they give out (UniqueMutex's and the others).
  virtual void ReleaseMutex(void* mutex) noexcept = 0;
  virtual void CloseMutex(void* mutex) noexcept = 0;
  virtual void CloseNamespace(void* private_namespace) noexcept = 0;
  virtual void DeleteBoundary(void* boundary) noexcept = 0;

 protected:
  ~LockCalls() = default;
};

// The real calls (work_folder_lock_win32.cpp).
class WindowsLockCalls final : public LockCalls {
 public:
  AdminNamespace CreateAdminNamespace() override;
  AdminNamespace OpenAdminNamespace() override;
  OpenedMutex CreateMutexA(const std::string& name) override;
  LockWaitResult WaitForMutex(const UniqueMutex& mutex, std::uint32_t timeout_ms) override;
  void ReleaseMutex(void* mutex) noexcept override;
  void CloseMutex(void* mutex) noexcept override;
  void CloseNamespace(void* private_namespace) noexcept override;
  void DeleteBoundary(void* boundary) noexcept override;
};

// A handle that LockCalls gave out, let go by the release that Release names.
template <void (LockCalls::*Release)(void*) noexcept>
using UniqueLockHandle = UniqueResource<ReleasedThrough<LockCalls, void*, Release>>;

class UniqueMutex : public UniqueLockHandle<&LockCalls::CloseMutex> {
 public:
  using UniqueResource::UniqueResource;
};

// A namespace and the boundary it was made or opened with: the namespace is
// let go first, then its boundary. Or why there is none.
struct AdminNamespace {
  std::uint32_t Error = 0;
  UniqueLockHandle<&LockCalls::DeleteBoundary> Boundary;
  UniqueLockHandle<&LockCalls::CloseNamespace> Namespace;
};

struct OpenedMutex {
  std::uint32_t Error = 0;
  UniqueMutex Mutex;
};

// The lock, held until this goes: the mutex released and let go, then the
// namespace and its boundary (the members go in the reverse order).
struct WorkFolderLock {
  AdminNamespace Space;
  UniqueMutex Mutex;
  // The same mutex, owned: released before it is let go.
  UniqueLockHandle<&LockCalls::ReleaseMutex> Owned;
};

// Takes the lock for the working folder `folder` (named in the messages)
// and returns once it is held; tells `progress` when it has to wait for it.
// Raises EOSError with a German message where the lock can't be made or
// opened, or is not released within kLockWaitMs ("Ein anderes Setup läuft
// noch: ...").
WorkFolderLock LockWorkFolder(const std::string& folder, LockCalls& calls, Progress& progress);
