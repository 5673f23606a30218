#include "lzh/memory_decode.h"

#include <algorithm>

#include "base/exception.h"
#include "lzh/container.h"
#include "lzh/decoder.h"

namespace {

// The source and the sink are plain procedures, so what they work on is
// module state, set for the one decode that runs.
struct MemoryDecodeState {
  const std::uint8_t* Next = nullptr;
  const std::uint8_t* End = nullptr;
  std::vector<std::uint8_t>* Output = nullptr;
};

MemoryDecodeState Memory;

void MemorySource(void* buffer, std::uint16_t, std::uint16_t& actual) {
  if (Memory.Next == Memory.End) {
    actual = 0;
    return;
  }
  *static_cast<std::uint8_t*>(buffer) = *Memory.Next++;
  actual = 1;
}

void MemorySink(void* buffer, std::uint16_t, std::uint16_t& actual) {
  Memory.Output->push_back(*static_cast<const std::uint8_t*>(buffer));
  actual = 1;
}

[[noreturn]] void RaiseReadError(const std::string& name) {
  throw ELzrw1Exception("Lzrw1 : ERROR READING FROM " + name + " !");
}

}  // namespace

std::vector<std::uint8_t> DecodeContainer(std::span<const std::uint8_t> container,
                                          const std::string& name) {
  if (container.size() < kContainerSignatureSize) RaiseReadError(name);
  if (ReadLe32(container.data()) != kContainerMagic)
    throw ELzrw1Exception("Lzrw1 : " + name + " : NOT A COMPRESSED FILE !");
  if (container.size() < kContainerHeaderSize) RaiseReadError(name);
  const std::int32_t size =
      DecodedSizeFromField(ReadLe32(container.data() + kContainerSignatureSize));

  std::vector<std::uint8_t> output;
  // Room for the declared size, but not blindly: the size is not checked
  // against the stream, and a damaged header may declare 2 GB.
  if (size > 0) output.reserve(std::min<std::size_t>(static_cast<std::size_t>(size), 64u << 20));
  Memory.Next = container.data() + kContainerHeaderSize;
  Memory.End = container.data() + container.size();
  Memory.Output = &output;
  struct Clear {
    ~Clear() { Memory = MemoryDecodeState{}; }
  } clear;
  LzhDecode(size, MemorySource, MemorySink);
  return output;
}
