#include <cstdio>

#include "tools/hzl/commands.h"

int RunInfo(const Args&) {
  std::fprintf(stderr, "hzl: info: not available yet\n");
  return 1;
}
