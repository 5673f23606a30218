// The taskbar button's bar as a run shows it, on a recording fake of the
// taskbar calls: a payload of known sizes, a wait for another launcher, and
// the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/progress.h"
#include "recording_progress_support.h"

namespace {

using CallList = std::vector<std::string>;

TEST(TaskbarProgress, ListensForTheButtonAndClearsTheBarAtTheEnd) {
  RecordingTaskbarCalls taskbar;
  { const TaskbarProgress progress(taskbar); }
  EXPECT_EQ(taskbar.Calls, (CallList{"Listen", "State none"}));
}

// A payload of 1000 bytes in rows of 100, 300 and 600 bytes: each row moves
// the bar, and every row lets the window's messages in first.
TEST(TaskbarProgress, ShowsTheBytesWrittenAgainstTheTotal) {
  RecordingTaskbarCalls taskbar;
  {
    TaskbarProgress progress(taskbar);
    progress.Start(1000);
    for (const std::uint64_t row : {100u, 300u, 600u}) progress.Advance(row);
  }
  EXPECT_EQ(taskbar.Calls,
            (CallList{"Listen", "Pump", "State normal", "Value 0/1000", "Pump", "Value 100/1000",
                      "Pump", "Value 400/1000", "Pump", "Value 1000/1000", "State none"}));
}

// Blocks far smaller than a thousandth of the total move the bar only when
// it has moved by one: at most about a thousand values in a run.
TEST(TaskbarProgress, SendsAValueOnlyWhenTheBarHasMovedAThousandth) {
  RecordingTaskbarCalls taskbar;
  TaskbarProgress progress(taskbar);
  const std::uint64_t total = 81'000'000;
  progress.Start(total);
  int values = 0;
  for (std::uint64_t done = 0; done < total; done += 4096) progress.Advance(4096);
  for (const std::string& call : taskbar.Calls) values += call.rfind("Value ", 0) == 0;
  EXPECT_LE(values, 1001);
  EXPECT_GE(values, 1000);
  EXPECT_EQ(taskbar.Calls.back(), "Value 81000000/81000000");
}

TEST(TaskbarProgress, NeverShowsMoreThanTheTotal) {
  RecordingTaskbarCalls taskbar;
  TaskbarProgress progress(taskbar);
  progress.Start(100);
  progress.Advance(150);
  EXPECT_EQ(taskbar.Calls.back(), "Value 100/100");
}

TEST(TaskbarProgress, WaitingForAnotherLauncherIsBusyWithoutAMeasure) {
  RecordingTaskbarCalls taskbar;
  TaskbarProgress progress(taskbar);
  progress.Waiting();
  progress.Start(10);
  EXPECT_EQ(taskbar.Calls,
            (CallList{"Listen", "Pump", "State busy", "Pump", "State normal", "Value 0/10"}));
}

// Emptying an old folder says so at every entry: each lets the window's
// messages in, the busy state is set once.
TEST(TaskbarProgress, BusyAgainAndAgainLetsTheMessagesInEachTime) {
  RecordingTaskbarCalls taskbar;
  TaskbarProgress progress(taskbar);
  for (int entry = 0; entry < 3; ++entry) progress.Waiting();
  progress.Start(10);
  progress.Waiting();  // after the start: the bar stays
  EXPECT_EQ(taskbar.Calls, (CallList{"Listen", "Pump", "State busy", "Pump", "Pump", "Pump",
                                     "State normal", "Value 0/10", "Pump"}));
}

// Bytes before the bar starts (none in a run) move nothing.
TEST(TaskbarProgress, NothingBeforeTheStart) {
  RecordingTaskbarCalls taskbar;
  TaskbarProgress progress(taskbar);
  progress.Advance(10);
  EXPECT_EQ(taskbar.Calls, (CallList{"Listen", "Pump"}));
}

}  // namespace
