#include <cstdio>

#include "tools/hzl/commands.h"

int RunVerify(const Args&) {
  std::fprintf(stderr, "hzl: verify: not available yet\n");
  return 1;
}
