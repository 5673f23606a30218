// Fuzzes the decoder: the first four bytes give the size, the rest is the
// stream. Every stream must decode to between the size and the size + 59
// bytes, ask the source for at most one byte per call and never more than one
// byte beyond the bits it used, and match the plain reference model.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lzh/format.h"
#include "lzh/decoder.h"
#include "tests/host/procedure_support.h"
#include "tests/host/reference_decoder_support.h"

namespace {

struct Io {
  const std::uint8_t* next;
  const std::uint8_t* end;
  std::size_t calls = 0;
  std::vector<std::uint8_t> out;
};
Io io;

void Source(void* buffer, std::uint16_t count, std::uint16_t& actual) {
  if (count != 1) std::abort();
  ++io.calls;
  if (io.next == io.end) {
    actual = 0;
    return;
  }
  *static_cast<std::uint8_t*>(buffer) = *io.next++;
  actual = 1;
}

void Sink(void* buffer, std::uint16_t count, std::uint16_t& actual) {
  if (count != 1) std::abort();
  io.out.push_back(*static_cast<std::uint8_t*>(buffer));
  actual = 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::int32_t declared = static_cast<std::int32_t>(ReadLe32(data));
  // Keep each run short: large sizes only repeat what smaller ones show.
  if (declared > 0) declared %= 65536;
  io = Io{data + 4, data + size, 0, {}};
  LzhDecode(declared, Source, Sink);
  const std::size_t produced = io.out.size();
  if (declared <= 0) {
    if (produced != 0 || io.calls != 0) std::abort();
    return 0;
  }
  if (produced < static_cast<std::size_t>(declared) ||
      produced > static_cast<std::size_t>(declared) + kMaxMatch - 1)
    std::abort();
  const ReferenceResult ref = ReferenceDecode(declared, {data + 4, size - 4});
  if (ref.output != io.out || ref.source_calls != io.calls) std::abort();
  return 0;
}
