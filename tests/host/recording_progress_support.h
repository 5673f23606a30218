// A Progress that records what a run's steps tell it, for the tests of the
// steps; and a TaskbarCalls that records what the taskbar button is asked to
// show, for the tests of the bar.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/progress.h"

class RecordingProgress final : public Progress {
 public:
  std::vector<std::uint64_t> Advanced;  // each Advance's bytes
  int Waits = 0;
  void Waiting() override { ++Waits; }
  void Advance(std::uint64_t bytes) override { Advanced.push_back(bytes); }
};

class RecordingTaskbarCalls final : public TaskbarCalls {
 public:
  std::vector<std::string> Calls;  // "Listen", "Pump", "State normal", "Value 10/100"
  void ListenForButton() override { Calls.push_back("Listen"); }
  void PumpMessages() override { Calls.push_back("Pump"); }
  void SetState(TaskbarState state) override;
  void SetValue(std::uint64_t done, std::uint64_t total) override {
    Calls.push_back("Value " + std::to_string(done) + "/" + std::to_string(total));
  }
};
