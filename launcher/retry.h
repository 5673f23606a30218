// How the launcher waits out another program's handle on a file it must
// create, replace, remove, open or start. On-access virus scanners open every file that a
// program has just written and hold it while they scan, often for seconds; an
// installer that is just ending lets go of its files a moment later. One
// rule for every such operation: the refusals that such a holder causes are
// tried again after growing pauses, within one bound; every other refusal
// (the name is a folder, the disk is full, an access list refuses) is final
// at once.
//
// The bound: scanners give up on a file after about 45 seconds of their own,
// and a widely used runtime's single-file programs, which failed to unpack on
// machines with on-access scanning, were mended by retrying for up to 50
// seconds. 50 seconds in all covers a scanner that holds a file for its whole
// time-out and is still short of what a customer takes for a hang.
//
// Portable: the pause goes through RetryCalls, so that host tests record it;
// retry_win32.cpp gives the real one.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kRetryBoundMs = 50 * 1000;
// The first pause; each later one is twice the one before, up to the longest.
inline constexpr std::uint32_t kFirstRetryPauseMs = 50;
inline constexpr std::uint32_t kLongestRetryPauseMs = 5 * 1000;

class RetryCalls {
 public:
  // Waits before an operation is tried again.
  virtual void Sleep(std::uint32_t milliseconds) = 0;

 protected:
  ~RetryCalls() = default;
};

// The real pause (retry_win32.cpp), which lets the application window's
// messages in while it lasts. It counts the pauses, which the run tells a
// debugger at its end.
class WindowsRetryCalls final : public RetryCalls {
 public:
  void Sleep(std::uint32_t milliseconds) override;

  // How many times an operation was tried again (each after one Sleep).
  std::uint32_t Retries() const noexcept { return retries_; }

 private:
  std::uint32_t retries_ = 0;
};

// The system errors that another program's handle causes for a while: a
// sharing or lock violation, a file whose deletion waits for its last
// handle, a folder whose entries' deletions still wait.
bool IsTransient(std::uint32_t error) noexcept;

// The pause before the next try, after `retries` tries again and `waited_ms`
// of pauses so far: growing, cut to what remains of the bound, 0 once the
// bound is spent.
std::uint32_t RetryPause(std::uint32_t retries, std::uint32_t waited_ms) noexcept;

// Runs `attempt` (which gives 0 or a system error) until it succeeds, fails
// for good, or the bound is spent, pausing through `calls` between tries.
// Returns the last try's result.
template <typename Attempt>
std::uint32_t Retrying(Attempt&& attempt, RetryCalls& calls) {
  std::uint32_t waited = 0;
  for (std::uint32_t retry = 0;; ++retry) {
    const std::uint32_t error = attempt();
    if (!IsTransient(error)) return error;
    const std::uint32_t ms = RetryPause(retry, waited);
    if (ms == 0) return error;
    calls.Sleep(ms);
    waited += ms;
  }
}
