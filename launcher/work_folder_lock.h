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
#include <memory>
#include <string>
#include <string_view>

#include "base/launcher_contract.h"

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
  // A boundary descriptor holding the Administrators group, then
  // CreatePrivateNamespace with it: 0, kNoPrivateNamespaces, or the system
  // error (ERROR_ALREADY_EXISTS while another launcher has it open).
  virtual std::uint32_t CreateAdminNamespace() = 0;
  // OpenPrivateNamespace with the same boundary: 0 or the system error.
  virtual std::uint32_t OpenAdminNamespace() = 0;
  // CreateMutexA(no security attributes, not owned, name), which opens the
  // mutex where it exists: 0 or the system error.
  virtual std::uint32_t CreateMutexA(const std::string& name) = 0;
  virtual LockWaitResult WaitForMutex(std::uint32_t timeout_ms) = 0;
  virtual void ReleaseMutex() = 0;

 protected:
  ~LockCalls() = default;
};

// Takes the lock for the working folder `folder` (named in the messages)
// and returns once it is held; the caller releases it with ReleaseMutex.
// Raises EOSError with a German message where the lock can't be made or
// opened, or is not released within kLockWaitMs.
void LockWorkFolder(const std::string& folder, LockCalls& calls);

// Windows only (work_folder_lock_win32.cpp): holds the lock from
// construction until destruction.
class WorkFolderLock {
 public:
  explicit WorkFolderLock(const std::string& folder);
  ~WorkFolderLock();
  WorkFolderLock(const WorkFolderLock&) = delete;
  WorkFolderLock& operator=(const WorkFolderLock&) = delete;

 private:
  class Calls;
  std::unique_ptr<Calls> calls_;
};
