#include "tools/hzl/cli.h"

#include <cstdio>


CommonArgs ParseCommonArgs(const Args& args) {
  CommonArgs out;
  bool only_positional = false;
  for (const std::string& a : args) {
    if (only_positional || a == "-" || a.empty() || a[0] != '-') {
      out.positional.push_back(a);
    } else if (a == "--") {
      only_positional = true;
    } else if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a == "--quiet" || a == "-q") {
      out.quiet = true;
    } else {
      out.unknown.push_back(a);
    }
  }
  return out;
}

void PrintError(std::string_view command, std::string_view message) {
  std::fprintf(stderr, "hzl: %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
               static_cast<int>(message.size()), message.data());
}

int UsageError(std::string_view command, std::string_view message) {
  PrintError(command, message);
  std::fprintf(stderr, "Run 'hzl %.*s --help' for its arguments.\n",
               static_cast<int>(command.size()), command.data());
  return 2;
}

std::optional<int> AnswerCommonOptions(std::string_view command, const CommonArgs& args,
                                       void (*print_help)()) {
  if (args.help) {
    print_help();
    return 0;
  }
  if (!args.unknown.empty())
    return UsageError(command, "unknown option '" + args.unknown.front() + "'");
  return std::nullopt;
}
