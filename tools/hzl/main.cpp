// hzl: the release engineer's tool for "!HZL" containers and built launchers.
// Each command declares its own arguments (cmd_*.cpp); this file only lists
// the commands. On Windows the program starts in main_win32.cpp, which hands
// the command line over in UTF-8.
#include <string>

#include "base/payload_digests.h"
#include "tools/hzl/commands.h"
#include "tools/hzl/embedded_stub.h"
#include "tools/hzl/numbers.h"

namespace {

// hzl's version, and which stub it carries: the digest is the one that
// xxh128sum prints for the stub's file, so that a release can tell which
// build of the project (and so which debug file) a launcher's code comes from.
std::string VersionText() {
  std::string text = "hzl " VELMORA_VERSION;
  const std::span<const std::uint8_t> stub = EmbeddedStub();
  if (stub.empty()) return text + "\nlauncher stub: none built in (make-launcher needs --stub)";
  return text + "\nlauncher stub: " + Grouped(stub.size()) + " bytes, XXH128 " + DigestHex(ComputeDigest(stub));
}

}  // namespace

int RunHzl(int argc, char** argv) {
  CLI::App hzl("Packs, unpacks and checks \"!HZL\" containers, and reads built setup launchers.", "hzl");
  hzl.set_version_flag("--version", VersionText, "show hzl's version and the launcher stub it carries");
  hzl.footer("Run 'hzl COMMAND --help' for a command's arguments.");
  const std::vector<Command> commands = {
      SetupPack(hzl),    SetupUnpack(hzl),  SetupInfo(hzl),    SetupTest(hzl),
      SetupList(hzl),    SetupVerify(hzl),  SetupExtract(hzl), SetupBuildPayload(hzl),
      SetupMakeLauncher(hzl), SetupSbom(hzl),
  };
  return RunCommandLine(hzl, commands, argc, argv);
}

#ifndef _WIN32
int main(int argc, char** argv) { return RunHzl(argc, argv); }
#endif
