// hzl's command line, on CLI11: each command is a subcommand with an options
// struct, a Setup function that declares its arguments and a Run function
// that does the work (cmd_*.cpp); main.cpp only parses and dispatches. The
// pieces here are what every command shares: how a subcommand is declared,
// the help layout and the error messages.
#pragma once

#include <CLI/CLI.hpp>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

// A declared subcommand and what runs it once its arguments are parsed. Run
// returns the exit status: 0 success, 1 failure, 2 a usage error found only
// after parsing.
struct Command {
  CLI::App* App = nullptr;
  std::function<int()> Run;
};

// The subcommand `name` of hzl: `summary` is its line in 'hzl --help' and
// the first line of its own help, `expects` its usage error for too few or
// too many arguments ("expects IN and OUT"), `text` what its help says after
// the arguments. Extra arguments are kept, so that the error can name an
// unknown option (see UnexpectedArgument).
CLI::App* AddCommand(CLI::App& hzl, const std::string& name, const std::string& summary,
                     const std::string& expects, const std::string& text);

// -q/--quiet, with what it keeps quiet in this command.
void AddQuiet(CLI::App* command, bool& quiet, const std::string& description);

// A positional argument for a file: no type name in the help.
template <typename T>
CLI::Option* AddFileArgument(CLI::App* command, const std::string& name, T& value, const std::string& description) {
  return command->add_option(name, value, description)->required()->type_name("");
}

// "hzl: COMMAND: MESSAGE" on stderr.
void PrintError(std::string_view command, std::string_view message);

// Prints the usage error and the hint to the command's --help; returns 2.
int UsageError(std::string_view command, std::string_view message);

// Runs a command's work, whose failures travel as exceptions: one that
// escapes is printed as "hzl: COMMAND: MESSAGE" and ends the command with
// exit status 1; otherwise the work's own status stands.
template <typename Work>
int ReportFailures(std::string_view command, const Work& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    PrintError(command, e.what());
    return 1;
  }
}

// Arguments that the parse did not take (an unknown option, one argument too
// many) as a usage error of `command` (status 2), or 0 when there are none.
int UnexpectedArgument(const CLI::App* command);

// Parses the command line and runs the command that it names; returns the
// exit status.
int RunCommandLine(CLI::App& hzl, const std::vector<Command>& commands, int argc, char** argv);
