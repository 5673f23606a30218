#include "lzh/driver.h"

#include "base/exception.h"
#include "base/file.h"
#include "lzh/block_io.h"
#include "lzh/container.h"
#include "lzh/decoder.h"
#include "lzh/memory.h"

namespace {

void ReleaseBuffers(BlockIoState& io) noexcept {
  LzhRelease(io.InBuffer);
  io.InBuffer = nullptr;
  LzhRelease(io.OutBuffer);
  io.OutBuffer = nullptr;
}

// Flushes and closes a handle that is open; leaves it marked as not open.
void FlushAndClose(FileHandle& handle) noexcept {
  if (handle > 0) {
    FileFlush(handle);
    FileClose(handle);
  }
  handle = 0;
}

// Each header field is read straight from the file, not through ReadBlock.
std::uint32_t ReadHeaderField(BlockIoState& io) {
  std::uint8_t field[kContainerSizeFieldSize];
  CheckRead(FileRead(io.InHandle, field, sizeof field), sizeof field);
  return ReadLe32(field);
}

}  // namespace

void DecompressBody() {
  BlockIoState& io = BlockIo;
  const std::int32_t size = DecodedSizeFromField(ReadHeaderField(io));
  io.ResetCursors();
  LzhDecode(size, ReadBlock, WriteBlock);
  std::uint8_t unused = 0;
  std::uint16_t ignored;
  WriteBlock(&unused, 0, ignored);  // the final flush
}

std::int32_t DecompressFileOrRaise() {
  BlockIoState& io = BlockIo;
  // A failed allocation is reported as the driver's own failure; nothing is
  // open yet.
  try {
    io.InBuffer = static_cast<std::uint8_t*>(LzhAllocate(kIoBufferSize));
    io.OutBuffer = static_cast<std::uint8_t*>(LzhAllocate(kIoBufferSize));
  } catch (...) {
    ReleaseBuffers(io);
    throw ELzrw1Exception("Lzrw1 : no memory for I/O Buffers !!");
  }
  struct BufferRegion {
    BlockIoState& io;
    ~BufferRegion() { ReleaseBuffers(io); }
  } buffer_region{io};

  io.InHandle = 0;
  io.OutHandle = 0;
  {
    // Input first: on every way out each open handle is flushed and closed.
    struct HandleRegion {
      BlockIoState& io;
      ~HandleRegion() {
        FlushAndClose(io.InHandle);
        FlushAndClose(io.OutHandle);
      }
    } handle_region{io};

    io.InHandle = FileOpenRead(io.InFileName);
    if (io.InHandle < 0)
      throw ELzrw1Exception("Lzrw1 : Inputfile " + io.InFileName + " not found !");
    io.OutHandle = FileCreate(io.OutFileName);
    if (io.OutHandle < 0)
      throw ELzrw1Exception("Lzrw1 : Outputfile " + io.OutFileName + " can not be opened !");

    // From here on a failure removes the output, so that no partial file is
    // left behind under its name. The handle is closed first (unflushed) and
    // marked so that the handle region does not close it again.
    try {
      if (ReadHeaderField(io) != kContainerMagic)
        throw ELzrw1Exception("Lzrw1 : " + io.InFileName + " : NOT A COMPRESSED FILE !");
      DecompressBody();
    } catch (...) {
      FileClose(io.OutHandle);
      io.OutHandle = 0;
      FileDelete(io.OutFileName);
      throw;
    }
  }
  return 1;
}

std::int32_t DecompressFile() noexcept {
  try {
    return DecompressFileOrRaise();
  } catch (...) {
    return -1;
  }
}
