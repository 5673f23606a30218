// The one rule by which the launcher waits out another program's handle:
// which refusals it tries again, after which pauses, and how long in all.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "launcher/retry.h"

namespace {

struct ErrorCase {
  const char* Name;
  std::uint32_t Error;
  bool Transient;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.Name;
}

class RetryRule : public testing::TestWithParam<ErrorCase> {};

TEST_P(RetryRule, TriesAgainOnlyWhatAnotherHandleCausesForAWhile) {
  EXPECT_EQ(IsTransient(GetParam().Error), GetParam().Transient);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, RetryRule,
    testing::Values(ErrorCase{"SharingViolation", 32, true}, ErrorCase{"LockViolation", 33, true},
                    ErrorCase{"DeletePending", 303, true},
                    ErrorCase{"FolderWhoseEntriesAreStillGoing", 145, true},
                    // A real access list, a running program, a read-only
                    // file: waiting does not cure them.
                    ErrorCase{"AccessDenied", 5, false}, ErrorCase{"FileNotFound", 2, false},
                    ErrorCase{"PathNotFound", 3, false}, ErrorCase{"DiskFull", 112, false},
                    ErrorCase{"HandleDiskFull", 39, false}, ErrorCase{"AlreadyExists", 183, false},
                    ErrorCase{"ReachedThroughALink", 681, false},
                    ErrorCase{"PathTooLong", 206, false}, ErrorCase{"NotAProgram", 193, false},
                    ErrorCase{"Success", 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// The pauses that the rule asks for, in turn.
class RecordingPauses final : public RetryCalls {
 public:
  std::vector<std::uint32_t> Pauses;
  void Sleep(std::uint32_t milliseconds) override { Pauses.push_back(milliseconds); }
};

// Every pause the rule gives, for a refusal that never ends.
std::vector<std::uint32_t> AllPauses() {
  RecordingPauses calls;
  Retrying([] { return 32u; }, calls);
  return calls.Pauses;
}

TEST(RetryRule, PausesGrowFromAFewMillisecondsToSecondsAndEndAtTheBound) {
  const std::vector<std::uint32_t> pauses = AllPauses();
  const std::vector<std::uint32_t> first = {50, 100, 200, 400, 800, 1600, 3200, 5000, 5000};
  ASSERT_GE(pauses.size(), first.size());
  EXPECT_EQ(std::vector<std::uint32_t>(pauses.begin(), pauses.begin() + 9), first);
  EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), 0u), kRetryBoundMs);
  EXPECT_EQ(kRetryBoundMs, 50000u);
  for (const std::uint32_t pause : pauses) EXPECT_LE(pause, kLongestRetryPauseMs);
}

TEST(RetryRule, GivesTheLastErrorAndPausesBeforeEachTryAgain) {
  RecordingPauses calls;
  int tries = 0;
  const std::uint32_t error = Retrying([&] { return ++tries < 4 ? 32u : 0u; }, calls);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(tries, 4);
  EXPECT_EQ(calls.Pauses, (std::vector<std::uint32_t>{50, 100, 200}));

  tries = 0;
  EXPECT_EQ(Retrying([&] { return ++tries == 1 ? 32u : 5u; }, calls), 5u);
  EXPECT_EQ(tries, 2);
}

TEST(RetryRule, FinalRefusalIsNotWaitedFor) {
  RecordingPauses calls;
  EXPECT_EQ(Retrying([] { return 112u; }, calls), 112u);
  EXPECT_TRUE(calls.Pauses.empty());
}

TEST(RetryRule, NoPauseOnceTheBoundIsSpent) {
  EXPECT_EQ(RetryPause(0, kRetryBoundMs), 0u);
  EXPECT_EQ(RetryPause(20, kRetryBoundMs - 10), 10u);
  EXPECT_EQ(RetryPause(1000, 0), kLongestRetryPauseMs);
}

}  // namespace
