// TEMPORARY stand-in for the decoder's lzh/block_io.h and lzh/driver.h, so
// that the launcher links before the decoder lands. Removed with that merge.
#pragma once

#include <cstdint>
#include <string>

struct BlockIoState {
  std::string InFileName;
  std::string OutFileName;
};
inline BlockIoState BlockIo;

// Decodes nothing and reports a failure, as the real driver does for an input
// that is not a container.
inline std::int32_t DecompressFile() { return -1; }
