#include "lzh/block_io.h"

#include <cstring>

BlockIoState BlockIo;

namespace {

[[noreturn]] void RaiseReadError() {
  throw ELzrw1Exception("Lzrw1/LZH : READ ERROR ON " + BlockIo.InFileName + " !");
}

// Writes the buffered output and empties the buffer.
void WriteBuffered(BlockIoState& io) {
  const std::int32_t pending = io.OutPos - 1;
  CheckWrite(FileWrite(io.OutHandle, io.OutBuffer, static_cast<std::uint32_t>(pending)),
             pending);
  io.OutWritten += static_cast<std::uint32_t>(pending);
  if (io.OnOutputWritten != nullptr) io.OnOutputWritten(io.OutWritten);
}

// Reads the next block; false at the end of the input.
bool Refill(BlockIoState& io) {
  io.InCount = FileRead(io.InHandle, io.InBuffer, kIoBlockSize);
  if (io.InCount < 0) RaiseReadError();
  if (io.InCount == 0) return false;
  io.InPos = 1;
  return true;
}

}  // namespace

void CheckRead(std::int32_t actual, std::int32_t expected) {
  if (actual != expected)
    throw ELzrw1Exception("Lzrw1 : ERROR READING FROM " + BlockIo.InFileName + " !");
}

void CheckWrite(std::int32_t actual, std::int32_t expected) {
  if (actual != expected)
    throw ELzrw1Exception("Lzrw1 : ERROR WRITING TO " + BlockIo.OutFileName + " !");
}

namespace {

// Everything but the one-byte request with a byte at hand, kept out of line
// so that the common path needs no registers saved.
[[gnu::noinline]] void ReadBlockSlow(void* buffer, std::uint16_t count, std::uint16_t& actual) {
  BlockIoState& io = BlockIo;
  std::uint16_t done = 0;
  while (done < count) {
    if (io.InPos > io.InCount && !Refill(io)) break;
    const std::int32_t left = io.InCount - io.InPos + 1;
    const std::int32_t take = left < count - done ? left : count - done;
    std::memcpy(static_cast<std::uint8_t*>(buffer) + done, io.InBuffer + io.InPos - 1,
                static_cast<std::size_t>(take));
    io.InPos = static_cast<std::uint16_t>(io.InPos + take);
    done = static_cast<std::uint16_t>(done + take);
  }
  actual = done;
}

[[gnu::noinline]] void WriteBlockSlow(void* buffer, std::uint16_t count, std::uint16_t& actual) {
  BlockIoState& io = BlockIo;
  if (count == 0) {
    WriteBuffered(io);
    return;
  }
  if (io.OutPos - 1 + count > kIoBlockSize) {
    WriteBuffered(io);
    io.OutPos = 1;
    if (count > kIoBlockSize) {
      // More than the buffer holds: write it straight through.
      CheckWrite(FileWrite(io.OutHandle, buffer, count), count);
      io.OutWritten += count;
      if (io.OnOutputWritten != nullptr) io.OnOutputWritten(io.OutWritten);
      actual = count;
      return;
    }
  }
  std::memcpy(io.OutBuffer + io.OutPos - 1, buffer, count);
  io.OutPos = static_cast<std::uint16_t>(io.OutPos + count);
  actual = count;
}

}  // namespace

// The decoder calls both procedures once per byte: the common path is one
// comparison, a one-byte copy and a cursor increment. A request for one byte
// with none at hand refills (a short block is handed out to its end before
// the next read); a full output buffer is written only when the next byte
// arrives for it.
void ReadBlock(void* buffer, std::uint16_t count, std::uint16_t& actual) {
  BlockIoState& io = BlockIo;
  if (count == 1 && io.InPos <= io.InCount) [[likely]] {
    *static_cast<std::uint8_t*>(buffer) = io.InBuffer[io.InPos - 1];
    ++io.InPos;
    actual = 1;
    return;
  }
  ReadBlockSlow(buffer, count, actual);
}

void WriteBlock(void* buffer, std::uint16_t count, std::uint16_t& actual) {
  BlockIoState& io = BlockIo;
  if (count == 1 && io.OutPos <= kIoBlockSize) [[likely]] {
    io.OutBuffer[io.OutPos - 1] = *static_cast<const std::uint8_t*>(buffer);
    ++io.OutPos;
    actual = 1;
    return;
  }
  WriteBlockSlow(buffer, count, actual);
}
