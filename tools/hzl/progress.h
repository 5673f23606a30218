// A progress bar on stderr for long work: bytes done, total and speed,
// redrawn at most ten times a second. It draws nothing unless enabled, and
// callers enable it only when stderr is a terminal, --quiet is not given and
// the work is large enough to be worth watching.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
 public:
  // Work of at least this many bytes shows progress.
  static constexpr std::uint64_t kThreshold = 4u << 20;

  Progress(std::string label, std::uint64_t total, bool enabled);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool Enabled() const { return enabled_; }

  // Records that `done` bytes of the total are done; cheap when not redrawn.
  void Update(std::uint64_t done);

  // Draws the final state and ends the line. Called by the destructor if the
  // caller did not.
  void Finish();

 private:
  void Draw(std::uint64_t done, bool final);

  std::string label_;
  std::uint64_t total_;
  bool enabled_;
  bool finished_ = false;
  std::uint64_t last_done_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};
