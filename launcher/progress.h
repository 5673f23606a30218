// A sign of life: the launcher shows no window, so an 81 MB run on a slow
// disk would look hung. From the first payload byte to the start its taskbar
// button shows a progress bar over the bytes written and decoded, against
// the total that the digest table gives; while a second launcher waits for
// the first, or an old working folder is emptied, the button shows that it
// is busy; while the failure report shows, the error state; at the end,
// nothing. Every one of these lets the window's messages in, so that the
// window keeps answering (a window that leaves them waiting for 5 seconds
// counts as not responding, and customers end such a program).
//
// The button exists only once the taskbar says so ("TaskbarButtonCreated",
// which the elevated launcher must let through its message filter). The
// launcher never waits for that: where there is no taskbar (Wine, Server
// Core), or until it has answered, the run goes on and the state it would
// show is kept, to be shown once the button is there.
//
// Portable: the Windows calls go through TaskbarCalls, so that host tests
// record the values a run shows; progress_win32.cpp gives the real calls on
// the application window's button.
#pragma once

#include <cstdint>

// What the run's steps report as they go.
class Progress {
 public:
  // Busy without a measure: waiting for another launcher, emptying an old
  // working folder; told again and again while it lasts.
  virtual void Waiting() = 0;
  // `bytes` more of the payload are written or decoded.
  virtual void Advance(std::uint64_t bytes) = 0;

 protected:
  ~Progress() = default;
};

enum class TaskbarState {
  kNone,           // no progress shown
  kIndeterminate,  // busy, without a measure
  kNormal,         // a bar
  kError,          // a bar in the error colour
};

// The taskbar button of the application window.
class TaskbarCalls {
 public:
  // Registers "TaskbarButtonCreated" and lets it through the elevated
  // process's message filter for the application window.
  virtual void ListenForButton() = 0;
  // Handles the window's pending messages without waiting; the button's
  // announcement is among them.
  virtual void PumpMessages() = 0;
  // ITaskbarList3::SetProgressState and SetProgressValue, shown at once
  // where the button exists, else kept and shown once it does.
  virtual void SetState(TaskbarState state) = 0;
  virtual void SetValue(std::uint64_t done, std::uint64_t total) = 0;

 protected:
  ~TaskbarCalls() = default;
};

// The real calls (progress_win32.cpp): the application window's button.
class WindowsTaskbarCalls final : public TaskbarCalls {
 public:
  void ListenForButton() override;
  void PumpMessages() override;
  void SetState(TaskbarState state) override;
  void SetValue(std::uint64_t done, std::uint64_t total) override;

  // The application window's messages pass here first: true for the
  // taskbar's word that the button exists, which connects the bar to it.
  static bool TakeMessage(unsigned message) noexcept;
  // Before the window goes: lets go of the taskbar list.
  static void Disconnect() noexcept;
};

// The button's bar for one run: from Start(total) on, each Advance moves it;
// the value is sent only when it has moved by a thousandth of the total, so
// that a run makes at most about a thousand calls. Cleared when this goes.
class TaskbarProgress final : public Progress {
 public:
  explicit TaskbarProgress(TaskbarCalls& calls);
  ~TaskbarProgress();
  TaskbarProgress(const TaskbarProgress&) = delete;
  TaskbarProgress& operator=(const TaskbarProgress&) = delete;

  void Waiting() override;
  // The bar, at 0 of `total` bytes.
  void Start(std::uint64_t total);
  void Advance(std::uint64_t bytes) override;

 private:
  TaskbarCalls& calls_;
  std::uint64_t total_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t shown_ = 0;  // the thousandths last sent
  bool started_ = false;
  bool busy_ = false;  // the busy state is shown
};
