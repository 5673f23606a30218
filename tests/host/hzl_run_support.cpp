/*
 * Starts hzl in a child process, waits for it to end and returns its status with what it wrote.
 * The child's streams are files rather than pipes, so the parent can wait first and read
 * afterwards without a full pipe blocking the child. A failed start throws instead of returning a
 * status.
 */
#include "tests/host/hzl_run_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

#include "tests/host/test_support.h"

HzlRun RunHzl(std::vector<std::string> args, const std::string& stdin_path,
              const std::string& stdout_path, const std::vector<std::string>& env) {
  ScratchDir capture;
  const std::string out_path = stdout_path.empty() ? capture / "stdout" : stdout_path;
  const std::string err_path = capture / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Must come before argv is filled: the insertion moves the strings, and pointers taken earlier
  // would no longer be valid.
  args.insert(args.begin(), VELMORA_HZL_PATH);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The spawn call wants writable char pointers, so they point into this copy, which outlives the
  // call.
  std::vector<std::string> variables = env;
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  // The inherited variables but those that `env` sets.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view inherited(*e);
    const std::string_view name = inherited.substr(0, inherited.find('='));
    bool replaced = false;
    for (const std::string& v : env) replaced = replaced || v.substr(0, v.find('=')) == name;
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, VELMORA_HZL_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start hzl");
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit status of 2 is returned as 2; a child ended by signal 11 gives 128 + 11 = 139.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          stdout_path.empty() ? ReadFileText(out_path) : "", ReadFileText(err_path)};
}
