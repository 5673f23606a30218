#include <cstdio>

#include "tools/hzl/commands.h"

int RunExtract(const Args&) {
  std::fprintf(stderr, "hzl: extract: not available yet\n");
  return 1;
}
