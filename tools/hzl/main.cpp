// hzl: the release engineer's tool for "!HZL" containers and built launchers.
// Argument parsing for each command lives with the command (cmd_*.cpp); this
// file only dispatches.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "tools/hzl/commands.h"

namespace {

struct Command {
  std::string_view name;
  std::string_view summary;
  int (*run)(const Args&);
};

constexpr Command kCommands[] = {
    {"pack", "pack a file into a container", RunPack},
    {"unpack", "decode a container into a file", RunUnpack},
    {"info", "show a container's header", RunInfo},
    {"test", "decode containers in memory and report each good or bad", RunTest},
    {"list", "list the payload rows of a built launcher", RunList},
    {"verify", "check a built launcher and decode its containers", RunVerify},
    {"extract", "write a built launcher's payload files as the launcher would", RunExtract},
    {"build-payload", "pack and place a payload description's files for the launcher", RunBuildPayload},
};

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: hzl COMMAND [ARGS...]\n"
               "\n"
               "Packs, unpacks and checks \"!HZL\" containers, and reads built setup launchers.\n"
               "\n"
               "commands:\n");
  for (const Command& c : kCommands)
    std::fprintf(out, "  %-13.*s %.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                 static_cast<int>(c.summary.size()), c.summary.data());
  std::fprintf(out, "\nRun 'hzl COMMAND --help' for a command's arguments.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string_view name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(stdout);
    return 0;
  }
  for (const Command& c : kCommands) {
    if (c.name == name) return c.run(Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "hzl: unknown command '%s'\n\n", argv[1]);
  PrintUsage(stderr);
  return 2;
}
