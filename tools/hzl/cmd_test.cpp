#include <cstdio>

#include "tools/hzl/commands.h"

int RunTest(const Args&) {
  std::fprintf(stderr, "hzl: test: not available yet\n");
  return 1;
}
