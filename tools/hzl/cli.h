// Small pieces that every hzl command shares: argument splitting and error
// messages. Files are read and written by the rules of tools/file_io.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/file_io/file_io.h"
#include "tools/hzl/commands.h"

struct CommonArgs {
  std::vector<std::string> positional;  // "-" stays a positional argument
  bool help = false;                    // --help or -h
  bool quiet = false;                   // --quiet or -q
  std::vector<std::string> unknown;     // options that the command did not ask for
};

// Splits the arguments into positionals and the common options; after "--"
// everything is positional.
CommonArgs ParseCommonArgs(const Args& args);

// "hzl: COMMAND: MESSAGE" on stderr.
void PrintError(std::string_view command, std::string_view message);

// Prints the usage error and the hint to --help; returns 2.
int UsageError(std::string_view command, std::string_view message);

// What every command does first with the common options: for --help it calls
// `print_help` and gives 0, for an unknown option it prints the usage error
// and gives 2. Gives nothing when the command is to go on.
std::optional<int> AnswerCommonOptions(std::string_view command, const CommonArgs& args,
                                       void (*print_help)());
