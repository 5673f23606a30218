// hzl: the release engineer's tool for "!HZL" containers and built launchers.
// Each command declares its own arguments (cmd_*.cpp); this file only lists
// the commands. On Windows the program starts in main_win32.cpp, which hands
// the command line over in UTF-8.
#include "tools/hzl/commands.h"

int RunHzl(int argc, char** argv) {
  CLI::App hzl("Packs, unpacks and checks \"!HZL\" containers, and reads built setup launchers.", "hzl");
  hzl.set_version_flag("--version", "hzl " VELMORA_VERSION, "show hzl's version");
  hzl.footer("Run 'hzl COMMAND --help' for a command's arguments.");
  const std::vector<Command> commands = {
      SetupPack(hzl),    SetupUnpack(hzl),  SetupInfo(hzl),    SetupTest(hzl),
      SetupList(hzl),    SetupVerify(hzl),  SetupExtract(hzl), SetupBuildPayload(hzl),
      SetupMakeLauncher(hzl),
  };
  return RunCommandLine(hzl, commands, argc, argv);
}

#ifndef _WIN32
int main(int argc, char** argv) { return RunHzl(argc, argv); }
#endif
