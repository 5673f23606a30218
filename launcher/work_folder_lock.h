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
// Portable: the Windows calls go through LockCalls, so that host tests
// record every decision; work_folder_lock_win32.cpp gives the real calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/launcher_contract.h"
#include "launcher/progress.h"

// The boundary's and the namespace's name. The mutex is named as the working
// folder is ("Inst-" and AppTitle), in that namespace, or after
// kSessionLockPrefix where the system has no private namespaces.
inline constexpr std::string_view kLockNamespace = AppTitle;
inline constexpr std::string_view kSessionLockPrefix = "Local\\";

// What CreateAdminNamespace answers where the system has no private
// namespaces; never a system error number.
inline constexpr std::uint32_t kNoPrivateNamespaces = 0xFFFFFFFF;

// How long a launcher waits for another one: far longer than a run takes,
// short enough that a lock held by something else ends in a report.
inline constexpr std::uint32_t kLockWaitMs = 5 * 60 * 1000;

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

class LockCalls {
 public:
  using Handle = std::uintptr_t;  // 0: none

  struct Opened {
    std::uint32_t Error = 0;
    Handle Object = 0;
  };
  // A boundary descriptor holding the Administrators group, then
  // CreatePrivateNamespace with it: the namespace (which keeps its
  // boundary), kNoPrivateNamespaces, or the system error
  // (ERROR_ALREADY_EXISTS while another launcher has it open).
  virtual Opened CreateAdminNamespace() = 0;
  // OpenPrivateNamespace with the same boundary.
  virtual Opened OpenAdminNamespace() = 0;
  // Closes the namespace and deletes its boundary.
  virtual void CloseNamespace(Handle private_namespace) = 0;
  // CreateMutexA(no security attributes, not owned, name), which opens the
  // mutex where it exists.
  virtual Opened CreateMutexA(const std::string& name) = 0;
  // Waits for the mutex, letting the application window's messages in
  // meanwhile (the taskbar's among them).
  virtual LockWaitResult WaitForMutex(Handle mutex, std::uint32_t timeout_ms) = 0;
  // Releases the mutex where `owned`, then closes it.
  virtual void CloseMutex(Handle mutex, bool owned) = 0;

 protected:
  ~LockCalls() = default;
};

// The real calls (work_folder_lock_win32.cpp).
class WindowsLockCalls final : public LockCalls {
 public:
  Opened CreateAdminNamespace() override;
  Opened OpenAdminNamespace() override;
  void CloseNamespace(Handle private_namespace) override;
  Opened CreateMutexA(const std::string& name) override;
  LockWaitResult WaitForMutex(Handle mutex, std::uint32_t timeout_ms) override;
  void CloseMutex(Handle mutex, bool owned) override;
};

// The lock, held until this goes: the mutex released and closed, then the
// namespace.
class WorkFolderLock {
 public:
  WorkFolderLock(WorkFolderLock&& other) noexcept;
  WorkFolderLock& operator=(WorkFolderLock&&) = delete;
  WorkFolderLock(const WorkFolderLock&) = delete;
  WorkFolderLock& operator=(const WorkFolderLock&) = delete;
  ~WorkFolderLock();

 private:
  friend WorkFolderLock LockWorkFolder(const std::string& folder, LockCalls& calls,
                                      Progress& progress);
  explicit WorkFolderLock(LockCalls& calls) noexcept : calls_(&calls) {}

  LockCalls* calls_;
  LockCalls::Handle namespace_ = 0;
  LockCalls::Handle mutex_ = 0;
  bool owned_ = false;
};

// Takes the lock for the working folder `folder` (named in the messages)
// and returns once it is held; tells `progress` when it has to wait for it.
// Raises EOSError with a German message where the lock can't be made or
// opened, or is not released within kLockWaitMs.
WorkFolderLock LockWorkFolder(const std::string& folder, LockCalls& calls, Progress& progress);
