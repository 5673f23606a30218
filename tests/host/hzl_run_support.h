// Runs the hzl tool as a user does, for the tests of its commands.
#pragma once

#include <string>
#include <vector>

struct HzlRun {
  int status;       // the exit status, or 128 + the signal that ended it
  std::string out;  // empty when standard output went to a file
  std::string err;
};

// Runs hzl with `args`: standard input from `stdin_path`, standard output to
// `stdout_path` (captured when empty), standard error captured, and `env`
// ("NAME=value") added to this process's environment.
HzlRun RunHzl(std::vector<std::string> args, const std::string& stdin_path = "/dev/null",
              const std::string& stdout_path = "", const std::vector<std::string>& env = {});
