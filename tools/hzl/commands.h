// The commands of hzl (cmd_*.cpp). Each Setup declares its subcommand of
// `hzl` with its options and returns what runs it.
#pragma once

#include "tools/hzl/cli.h"

Command SetupPack(CLI::App& hzl);
Command SetupUnpack(CLI::App& hzl);
Command SetupInfo(CLI::App& hzl);
Command SetupTest(CLI::App& hzl);
Command SetupList(CLI::App& hzl);
Command SetupVerify(CLI::App& hzl);
Command SetupExtract(CLI::App& hzl);
Command SetupBuildPayload(CLI::App& hzl);
Command SetupMakeLauncher(CLI::App& hzl);
Command SetupSbom(CLI::App& hzl);

// Declares every command, parses the command line (in UTF-8) and runs the
// command it names; returns the exit status (main.cpp).
int RunHzl(int argc, char** argv);
