// The commands of hzl. Each takes the arguments that follow its name and
// returns the process's exit status: 0 on success, 1 on failure, 2 on a usage
// error. Each answers --help itself.
#pragma once

#include <string>
#include <vector>

using Args = std::vector<std::string>;

int RunPack(const Args& args);
int RunUnpack(const Args& args);
int RunInfo(const Args& args);
int RunTest(const Args& args);
int RunList(const Args& args);
int RunVerify(const Args& args);
int RunExtract(const Args& args);
int RunBuildPayload(const Args& args);
