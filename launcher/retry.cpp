/*
 * Tells Retrying which errors to try again and how long to pause.
 */
#include "launcher/retry.h"

#include <algorithm>

#include "launcher/system_errors.h"

bool IsTransient(std::uint32_t error) noexcept {
  return error == kErrorSharingViolation || error == kErrorLockViolation ||
         error == kErrorDirectoryNotEmpty || error == kErrorDeletePending;
}

std::uint32_t RetryPause(std::uint32_t retries, std::uint32_t waited_ms) noexcept {
  // Also keeps the unsigned subtraction below from wrapping.
  if (waited_ms >= kRetryBoundMs) return 0;
  std::uint32_t pause = kFirstRetryPauseMs;
  // Stopping at the cap prevents overflow: seven retries give 6400, cut to 5000 below.
  for (std::uint32_t i = 0; i < retries && pause < kLongestRetryPauseMs; ++i) pause *= 2;
  return std::min({pause, kLongestRetryPauseMs, kRetryBoundMs - waited_ms});
}
