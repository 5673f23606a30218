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

void ReadBlock(void* buffer, std::uint16_t count, std::uint16_t& actual) {
  BlockIoState& io = BlockIo;
  // The decoder's one-byte request: one comparison, a copy and an increment.
  if (count == 1) [[likely]] {
    if (io.InPos > io.InCount && !Refill(io)) {
      actual = 0;
      return;
    }
    *static_cast<std::uint8_t*>(buffer) = io.InBuffer[io.InPos - 1];
    ++io.InPos;
    actual = 1;
    return;
  }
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

void WriteBlock(void* buffer, std::uint16_t count, std::uint16_t& actual) {
  BlockIoState& io = BlockIo;
  // The decoder's one-byte hand-over: a full buffer goes out only when the
  // next byte arrives for it.
  if (count == 1) [[likely]] {
    if (io.OutPos > kIoBlockSize) {
      WriteBuffered(io);
      io.OutPos = 1;
    }
    io.OutBuffer[io.OutPos - 1] = *static_cast<const std::uint8_t*>(buffer);
    ++io.OutPos;
    actual = 1;
    return;
  }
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
