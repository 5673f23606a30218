#include <cstdio>

#include "tools/hzl/commands.h"

int RunList(const Args&) {
  std::fprintf(stderr, "hzl: list: not available yet\n");
  return 1;
}
