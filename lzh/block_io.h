// Buffered block input and output for the decoder: BlockInput is its byte
// source and BlockOutput its byte sink, each standing in front of one file
// with one 32768-byte buffer, so that the system is called once per block and
// not once per byte. The decode driver (driver.h) owns the buffers and the
// handles and lends them to these two for one decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/file.h"
#include "base/unique_resource.h"
#include "lzh/byte_io.h"

// Bytes asked for by each input refill, and the capacity of the output buffer.
inline constexpr std::int32_t kIoBlockSize = 32768;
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

// Raise ELzrw1Exception when the counts differ: CheckRead with the driver's
// words for a header that can't be read (HeaderRefusalMessage), CheckWrite
// with "Lzrw1 : ERROR WRITING TO ...", each naming its file.
void CheckRead(std::int32_t actual, std::int32_t expected, const std::string& in_name);
void CheckWrite(std::int32_t actual, std::int32_t expected, const std::string& out_name);

// Called after each block written to the output file with the number of
// bytes written so far in this decode: a progress hook for tools. A plain
// procedure and its context, as the launcher links no std::function (whose
// call brings the library's throw helpers, see launcher/lean_runtime_win32.cpp).
struct OutputProgress {
  void (*Report)(void* context, std::uint64_t bytes_written) = nullptr;
  void* Context = nullptr;
};

// The byte source in front of an open file. The first read of a decode goes
// to the file; a refill happens only when every buffered byte has been handed
// out, so a short block (as at the end of the file) is handed out to its end
// before the next read. At the end of the input it answers "no byte", as
// often as it is asked (the launcher's driver decodes on with zero bits), and
// counts the requests.
class BlockInput {
 public:
  // `name` is the input's path, named in the read-failure message; `buffer`
  // holds at least kIoBlockSize bytes. Both stay the caller's.
  BlockInput(const std::string& name, FileHandle handle, std::uint8_t* buffer) noexcept
      : name_(name), handle_(handle), buffer_(buffer) {}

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

  // The requests that found the end of the input.
  const InputEnd& End() const noexcept { return end_; }

 private:
  bool ReadByteSlow(std::uint8_t& byte);
  bool Refill();

  const std::string& name_;
  FileHandle handle_;
  std::uint8_t* buffer_;
  std::int32_t count_ = 0;  // valid bytes in the buffer
  std::int32_t pos_ = 0;    // next byte to hand out; == count_: used up
  InputEnd end_;
};

// The byte sink in front of an open file. A full buffer is written only when
// the next byte arrives for it, never earlier, so that with one byte per call
// every write while decoding is exactly 32768 bytes; Flush writes the rest.
class BlockOutput {
 public:
  BlockOutput(const std::string& name, FileHandle handle, std::uint8_t* buffer,
              OutputProgress progress = {}) noexcept
      : name_(name), handle_(handle), buffer_(buffer), progress_(progress) {}

  void WriteByte(std::uint8_t byte) {
    if (pos_ < kIoBlockSize) [[likely]] {
      buffer_[pos_++] = byte;
      return;
    }
    WriteByteSlow(byte);
  }

  // The rest of the buffer, for the decoder to write into; Filled(n) counts
  // the first n bytes of it as written. A full buffer is still written only
  // by the next WriteByte.
  LentOutput Lend() noexcept {
    return {buffer_ + pos_, static_cast<std::size_t>(kIoBlockSize - pos_)};
  }
  void Filled(std::size_t n) noexcept { pos_ += static_cast<std::int32_t>(n); }

  // The final flush: writes what is buffered (0 bytes when nothing is). The
  // buffered count stays as it is. Raises ELzrw1Exception ("Lzrw1 : ERROR
  // WRITING TO ...") on a write failure or a short write, as every block
  // write does.
  void Flush();

  std::uint64_t BytesWritten() const noexcept { return written_; }

 private:
  void WriteByteSlow(std::uint8_t byte);
  void WriteBuffered();
  void Written(std::uint32_t count);

  const std::string& name_;
  FileHandle handle_;
  std::uint8_t* buffer_;
  OutputProgress progress_;
  std::int32_t pos_ = 0;  // bytes buffered, not yet written
  std::uint64_t written_ = 0;
};
