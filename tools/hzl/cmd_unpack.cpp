#include <cstdio>

#include "tools/hzl/commands.h"

int RunUnpack(const Args&) {
  std::fprintf(stderr, "hzl: unpack: not available yet\n");
  return 1;
}
