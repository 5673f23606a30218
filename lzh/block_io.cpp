#include "lzh/block_io.h"

#include "lzh/lzh_exceptions.h"
#include "lzh/memory.h"
#include "lzh/verdict.h"

void IoBufferTraits::Close(std::uint8_t* buffer) noexcept { LzhRelease(buffer); }

IoBuffer ObtainIoBuffer() { return IoBuffer(static_cast<std::uint8_t*>(LzhAllocate(kIoBufferSize))); }

void DriverFileTraits::Close(FileHandle handle) noexcept {
  if (handle > 0) {
    FileFlush(handle);
    FileClose(handle);
  }
}

void CheckRead(std::int32_t actual, std::int32_t expected, const std::string& in_name) {
  if (actual != expected) throw ELzrw1Exception(HeaderRefusalMessage(HeaderStatus::kNoSignature, in_name));
}

void CheckWrite(std::int32_t actual, std::int32_t expected, const std::string& out_name) {
  if (actual != expected)
    throw ELzrw1Exception("Lzrw1 : ERROR WRITING TO " + out_name + " !");
}

// ---------------------------------------------------------------------------
// Input.

// Reads the next block; false at the end of the input.
bool BlockInput::Refill() {
  count_ = FileRead(handle_, buffer_, kIoBlockSize);
  if (count_ < 0) throw ELzrw1Exception("Lzrw1/LZH : READ ERROR ON " + name_ + " !");
  if (count_ == 0) return false;
  pos_ = 0;
  return true;
}

// Out of line, so that the common path needs no registers saved.
[[gnu::noinline]] bool BlockInput::ReadByteSlow(std::uint8_t& byte) {
  if (!Refill()) {
    end_.Reached();
    return false;
  }
  byte = buffer_[pos_++];
  return true;
}

// ---------------------------------------------------------------------------
// Output.

void BlockOutput::Written(std::uint32_t count) {
  written_ += count;
  if (progress_.Report != nullptr) progress_.Report(progress_.Context, written_);
}

// Writes the buffered output and empties the buffer.
void BlockOutput::WriteBuffered() {
  const std::int32_t pending = pos_;
  CheckWrite(FileWrite(handle_, buffer_, static_cast<std::uint32_t>(pending)), pending, name_);
  pos_ = 0;
  Written(static_cast<std::uint32_t>(pending));
}

[[gnu::noinline]] void BlockOutput::WriteByteSlow(std::uint8_t byte) {
  WriteBuffered();
  buffer_[pos_++] = byte;
}

void BlockOutput::Flush() {
  // The cursor stays where it is: a flush leaves the buffered count alone.
  const std::int32_t pending = pos_;
  CheckWrite(FileWrite(handle_, buffer_, static_cast<std::uint32_t>(pending)), pending, name_);
  Written(static_cast<std::uint32_t>(pending));
}
