#include <cstdio>

#include "tools/hzl/commands.h"

int RunPack(const Args&) {
  std::fprintf(stderr, "hzl: pack: not available yet\n");
  return 1;
}
