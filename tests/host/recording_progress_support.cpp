/*
 * Turns each taskbar state into a fixed line in Calls, which tests can compare with the bar's
 * other recorded calls.
 */
#include "recording_progress_support.h"

void RecordingTaskbarCalls::SetState(TaskbarState state) {
  switch (state) {
    case TaskbarState::kNone:
      Calls.push_back("State none");
      return;
    case TaskbarState::kIndeterminate:
      Calls.push_back("State busy");
      return;
    case TaskbarState::kNormal:
      Calls.push_back("State normal");
      return;
    case TaskbarState::kError:
      Calls.push_back("State error");
      return;
  }
}
