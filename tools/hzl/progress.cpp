/*
 * Keeps a one-line bar up to date: Update stores each count but redraws only when 100 ms have
 * passed since the last drawing, and Finish draws the stored count once more, so the end state
 * shows even if its own Update was skipped.
 */
#include "tools/hzl/progress.h"

#include <cstdio>

#include "tools/file_io/console.h"

Progress::Progress(std::string label, std::uint64_t total, bool enabled)
    : label_(std::move(label)),
      total_(total),
      enabled_(enabled),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

Progress::~Progress() { Finish(); }

void Progress::Update(std::uint64_t done) {
  last_done_ = done;
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // last_draw_ starts at construction, so work shorter than 100 ms draws nothing before Finish.
  if (now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  Draw(done, false);
}

void Progress::Finish() {
  if (finished_) return;
  finished_ = true;
  if (enabled_) Draw(last_done_, true);
}

void Progress::Draw(std::uint64_t done, bool final) {
  constexpr int kWidth = 30;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // A total of 0 counts as complete, which avoids dividing by zero.
  const double fraction = total_ ? static_cast<double>(done) / static_cast<double>(total_) : 1.0;
  // Adding 0.5 rounds to the nearest cell.
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  char bar[kWidth + 1];
  for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : ' ';
  bar[kWidth] = '\0';
  const double mb = 1e6;
  const double speed = seconds > 0 ? static_cast<double>(done) / mb / seconds : 0.0;
  PrintText(stderr, "\r%s [%s] %7.1f / %.1f MB  %6.1f MB/s%s", label_.c_str(), bar,
               static_cast<double>(done) / mb, static_cast<double>(total_) / mb, speed,
               final ? "\n" : "");
  std::fflush(stderr);
}
