// Small pieces that every hzl command shares: argument splitting, error
// messages, whole-file input and output with "-" for the standard streams,
// and output that appears under its name only once it is complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The whole content of a file, or of standard input for "-". Throws
// std::runtime_error naming the file and the cause.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// A fresh, empty file beside `path` whose name no other run uses; the caller
// renames it over `path` with CommitTempFile or removes it. Throws
// std::runtime_error naming the folder and the cause.
std::string MakeTempFileBeside(const std::string& path);

// Renames the finished temporary file over `path`. Throws std::runtime_error.
void CommitTempFile(const std::string& temp, const std::string& path);

// Writes `data` to `path` (standard output for "-") so that a reader never
// sees a half-written file under that name. Throws std::runtime_error.
void WriteWholeFileAtomically(const std::string& path, const std::uint8_t* data,
                              std::size_t size);

// True when standard error is a terminal, where progress may be shown.
bool StderrIsTerminal();
