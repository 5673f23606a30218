// Buffered block input and output for the decoder: ReadBlock is its byte
// source and WriteBlock its byte sink, each standing in front of one file with
// one 32768-byte buffer, so that the system is called once per block and not
// once per byte. The decode driver (driver.h) owns the buffers and the
// handles; this unit owns the state that both share.
#pragma once

#include <cstdint>
#include <string>

#include "base/exception.h"
#include "base/file.h"

// Bytes asked for by each input refill, and the capacity of the output buffer.
inline constexpr std::int32_t kIoBlockSize = 32768;
// Each buffer as allocated; its last 16 bytes are never touched.
inline constexpr std::int32_t kIoBufferSize = kIoBlockSize + 16;

// The block I/O state, one set for the whole program; one decode runs at a
// time. The caller sets the two paths before each decode, the driver the rest.
struct BlockIoState {
  std::string InFileName;   // named in every read-failure message
  std::string OutFileName;  // named in the write-failure message
  std::uint8_t* InBuffer = nullptr;
  std::uint8_t* OutBuffer = nullptr;
  // 0 means not open, a negative value a failed open; only > 0 is open.
  FileHandle InHandle = 0;
  FileHandle OutHandle = 0;
  std::int32_t InCount = 0;  // valid bytes in InBuffer, 0..32768
  std::uint16_t InPos = 1;   // 1-based next byte to hand out; > InCount: used up
  std::uint16_t OutPos = 1;  // 1-based next free byte; OutPos - 1 bytes wait

  // Called, when set, after each block written to the output file with the
  // number of bytes written so far in this decode: a progress hook for tools.
  // The launcher leaves it unset.
  void (*OnOutputWritten)(std::uint64_t bytes_written) = nullptr;
  std::uint64_t OutWritten = 0;

  // Puts the cursors where a decode starts: the first read goes to the file,
  // the output buffer is empty. Paths, buffers, handles and the hook are kept.
  void ResetCursors() noexcept {
    InPos = 1;
    InCount = 0;
    OutPos = 1;
    OutWritten = 0;
  }
};

extern BlockIoState BlockIo;

// The byte source. For one byte: actual 1 and the byte at buffer, or actual 0
// at the end of the input (buffer untouched; the next call reads again).
// Larger requests are served from the buffer and further refills until they
// are met or the input ends. Raises ELzrw1Exception on a read failure.
void ReadBlock(void* buffer, std::uint16_t count, std::uint16_t& actual);

// The byte sink. A count of 1 to 65535 appends that many bytes and sets actual
// to count; a full buffer is written only when the next byte arrives for it.
// A count of 0 is the final flush: it writes what is buffered and leaves
// actual unset. Raises ELzrw1Exception on a write failure.
void WriteBlock(void* buffer, std::uint16_t count, std::uint16_t& actual);

// Raise ELzrw1Exception naming InFileName / OutFileName when the counts differ.
void CheckRead(std::int32_t actual, std::int32_t expected);
void CheckWrite(std::int32_t actual, std::int32_t expected);
