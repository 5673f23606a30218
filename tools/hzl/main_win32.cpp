// hzl.exe starts here: Windows hands the command line over in UTF-16, and
// the tool works in UTF-8, so a file name in any language reaches the
// commands whole (an ANSI main would get "?" for what the code page lacks).
#include <string>
#include <vector>

#include "tools/file_io/wide.h"
#include "tools/hzl/commands.h"

int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8FromWide(wargv[i]));
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return RunHzl(argc, argv.data());
}
