#include "launcher/progress.h"

#include <algorithm>

namespace {

// The bar moves in thousandths of the total.
constexpr std::uint64_t kSteps = 1000;

}  // namespace

TaskbarProgress::TaskbarProgress(TaskbarCalls& calls) : calls_(calls) {
  calls_.ListenForButton();
}

TaskbarProgress::~TaskbarProgress() {
  calls_.SetState(TaskbarState::kNone);
}

void TaskbarProgress::Waiting() {
  calls_.PumpMessages();
  if (busy_ || started_) return;
  busy_ = true;
  calls_.SetState(TaskbarState::kIndeterminate);
}

void TaskbarProgress::Start(std::uint64_t total) {
  total_ = total;
  done_ = 0;
  shown_ = 0;
  started_ = true;
  calls_.PumpMessages();
  calls_.SetState(TaskbarState::kNormal);
  calls_.SetValue(0, total_);
}

void TaskbarProgress::Advance(std::uint64_t bytes) {
  done_ += bytes;
  // Each step of the run lets the taskbar's messages in, so that the button
  // shows the bar as soon as it exists.
  calls_.PumpMessages();
  if (!started_) return;
  const std::uint64_t done = std::min(done_, total_);
  // A payload is far smaller than 2^64 / 1000 bytes.
  const std::uint64_t steps = total_ == 0 ? kSteps : done * kSteps / total_;
  if (steps == shown_) return;
  shown_ = steps;
  calls_.SetValue(done, total_);
}
