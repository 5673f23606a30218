/*
 * Adapts two block procedures to the one-byte ReadByte and WriteByte calls that LzhDecoder makes,
 * and runs one decode through them.
 */
#include "tests/host/procedure_support.h"

#include "lzh/decoder.h"

namespace {

struct ProcSource {
  BlockProc proc;
  bool ReadByte(std::uint8_t& byte) {
    // Starts at 0, so a procedure that leaves the count alone yields no byte.
    std::uint16_t moved = 0;
    proc(&byte, 1, moved);
    return moved == 1;
  }
};

struct ProcSink {
  BlockProc proc;
  void WriteByte(std::uint8_t byte) {
    std::uint16_t ignored;
    proc(&byte, 1, ignored);
  }
};

}  // namespace

void LzhDecode(std::int32_t size, BlockProc source, BlockProc sink) {
  LzhDecoder decoder;
  ProcSource in{source};
  ProcSink out{sink};
  decoder.Decode(size, in, out);
}
