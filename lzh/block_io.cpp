/*
 * Moves data between the driver's open files and memory a block at a time. On the input side, a
 * byte request that finds the buffer used up arrives in ReadByteSlow, which has Refill make a
 * single file read. On the output side, each block goes out in a single write, and CheckWrite
 * compares the counts.
 */
#include "lzh/block_io.h"

#include "lzh/lzh_exceptions.h"
#include "lzh/memory.h"

void IoBufferTraits::Close(std::uint8_t* buffer) noexcept { LzhRelease(buffer); }

IoBuffer ObtainIoBuffer() { return IoBuffer(static_cast<std::uint8_t*>(LzhAllocate(kIoBufferSize))); }

void DriverFileTraits::Close(FileHandle handle) noexcept {
  if (handle > 0) {
    FileFlush(handle);
    FileClose(handle);
  }
}

void CheckWrite(std::int32_t actual, std::int32_t expected, const std::string& out_name) {
  if (actual != expected)
    throw ELzrw1Exception("Lzrw1 : ERROR WRITING TO " + out_name + " !");
}

// ---------------------------------------------------------------------------
// Input.

std::size_t BlockInput::ReadHeader(std::uint8_t* to, std::size_t count) noexcept {
  const std::int32_t got = FileRead(handle_, to, static_cast<std::uint32_t>(count));
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Reads the next block; false at the end of the input.
bool BlockInput::Refill() {
  // At the end of the file count_ becomes 0 while pos_ stays, say, at 32768, so the next ReadByte
  // comes back here and reads again.
  count_ = FileRead(handle_, buffer_, kIoBlockSize);
  if (count_ < 0) throw ELzrw1Exception("Lzrw1/LZH : READ ERROR ON " + name_ + " !");
  if (count_ == 0) return false;
  pos_ = 0;
  return true;
}

// Out of line, so that the common path needs no registers saved.
[[gnu::noinline]] bool BlockInput::ReadByteSlow(std::uint8_t& byte) {
  if (!Refill()) return false;
  byte = buffer_[pos_++];
  return true;
}

// ---------------------------------------------------------------------------
// Output.

void FileBlockWriter::Write(std::span<const std::uint8_t> block) {
  const auto count = static_cast<std::int32_t>(block.size());
  CheckWrite(FileWrite(handle_, block.data(), static_cast<std::uint32_t>(count)), count, name_);
}
