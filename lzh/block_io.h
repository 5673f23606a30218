// Buffered block input and output of the file driver (driver.h): BlockInput
// is its source, standing in front of the input file with one 32768-byte
// buffer, and FileBlockWriter writes the block sink's blocks (block_sink.h)
// to the output file, so that the system is called once per block and not
// once per byte. The driver owns the buffers and the handles and lends them
// to these for one decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/file.h"
#include "base/unique_resource.h"
#include "lzh/block_sink.h"
#include "lzh/byte_io.h"

// Bytes asked for by each input refill, and the capacity of the output buffer.
inline constexpr std::int32_t kIoBlockSize = 32768;
static_assert(kIoBlockSize == kOutputBlockSize);
// Each buffer as allocated; its last 16 bytes are never touched.
inline constexpr std::int32_t kIoBufferSize = kIoBlockSize + 16;

// An I/O buffer of kIoBufferSize bytes from LzhAllocate, released on exit.
struct IoBufferTraits {
  using Type = std::uint8_t*;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type buffer) noexcept;
};
using IoBuffer = UniqueResource<IoBufferTraits>;
// Obtains one; throws std::bad_alloc on failure.
IoBuffer ObtainIoBuffer();

// A file of the driver: 0 means not open, a negative value a failed open; only
// a value greater than 0 is open, and it is flushed and then closed on exit.
struct DriverFileTraits {
  using Type = FileHandle;
  static Type Invalid() noexcept { return 0; }
  static void Close(Type handle) noexcept;
};
using DriverFile = UniqueResource<DriverFileTraits>;

// Raises ELzrw1Exception "Lzrw1 : ERROR WRITING TO ..." naming the output
// when the counts differ.
void CheckWrite(std::int32_t actual, std::int32_t expected, const std::string& out_name);

// The byte source in front of an open file. The header's fields are read
// straight from the file, each with a read of its own, as the launcher's
// driver reads them. The first read of the stream goes to the file; a refill
// happens only when every buffered byte has been handed out, so a short block
// (as at the end of the file) is handed out to its end before the next read.
// At the end of the input it answers "no byte", as often as it is asked,
// reading the file again each time.
class BlockInput {
 public:
  // `name` is the input's path, named in the read-failure message; `buffer`
  // holds at least kIoBlockSize bytes. Both stay the caller's.
  BlockInput(const std::string& name, FileHandle handle, std::uint8_t* buffer) noexcept
      : name_(name), handle_(handle), buffer_(buffer) {}

  // One read of `count` bytes; a read that fails gives none.
  std::size_t ReadHeader(std::uint8_t* to, std::size_t count) noexcept;

  // One byte: true and the byte, or false at the end of the input (byte
  // untouched; the next call reads again). Raises ELzrw1Exception ("Lzrw1/LZH
  // : READ ERROR ON ...") when the read fails.
  bool ReadByte(std::uint8_t& byte) {
    if (pos_ < count_) [[likely]] {
      byte = buffer_[pos_++];
      return true;
    }
    return ReadByteSlow(byte);
  }

  // The decoder's view of the buffer: it takes the stream's bits from there
  // and says how far it got, as if ReadByte had handed out the bytes before
  // `next`.
  LentInput Lend() const noexcept {
    return {buffer_, static_cast<std::size_t>(pos_), static_cast<std::size_t>(count_)};
  }
  void HandedOut(std::size_t next) noexcept { pos_ = static_cast<std::int32_t>(next); }

 private:
  bool ReadByteSlow(std::uint8_t& byte);
  bool Refill();

  const std::string& name_;
  FileHandle handle_;
  std::uint8_t* buffer_;
  std::int32_t count_ = 0;  // valid bytes in the buffer
  std::int32_t pos_ = 0;    // next byte to hand out; == count_: used up
};

// Writes each block to the open output file in one write (CheckWrite: a
// failure or a short write raises ELzrw1Exception).
class FileBlockWriter {
 public:
  // `name` is the output's path, named in the write-failure message; it
  // stays the caller's.
  FileBlockWriter(const std::string& name, FileHandle handle) noexcept : name_(name), handle_(handle) {}

  void Write(std::span<const std::uint8_t> block);

 private:
  const std::string& name_;
  FileHandle handle_;
};
