#include "lzh/driver.h"

#include "base/file.h"
#include "lzh/block_io.h"
#include "lzh/decode.h"
#include "lzh/lzh_exceptions.h"

// Both lend their buffers: the decoder takes whole steps between them in memory.
static_assert(ContainerSource<BlockInput> && LendingSource<BlockInput> &&
              LendingSink<BlockSink<FileBlockWriter>>);

void DecodeFile(const std::string& in_path, const std::string& out_path) {
  // Declared so that each pair is released input first.
  IoBuffer out_buffer, in_buffer;
  // A failed allocation is reported as the driver's own failure; nothing is
  // open yet.
  try {
    in_buffer = ObtainIoBuffer();
    out_buffer = ObtainIoBuffer();
  } catch (...) {
    throw ELzrw1Exception("Lzrw1 : no memory for I/O Buffers !!");
  }

  // On every way out each open file is flushed and closed, input first.
  DriverFile out, in;
  in.Reset(FileOpenRead(in_path));
  if (in.Get() < 0) throw ELzrw1Exception(InputNotFoundMessage(in_path));
  out.Reset(FileCreate(out_path));
  if (out.Get() < 0)
    throw ELzrw1Exception("Lzrw1 : Outputfile " + out_path + " can not be opened !");

  // From here on a failure removes the output, so that no partial file is
  // left behind under its name. The handle is closed first, unflushed.
  try {
    BlockInput source(in_path, in.Get(), in_buffer.Get());
    FileBlockWriter writer(out_path, out.Get());
    BlockSink<FileBlockWriter> sink(writer, out_buffer.Get());
    const DecodeVerdict verdict = DecodeContainer(source, sink, {PastEnd::kZeroBits});
    if (verdict.Kind == VerdictKind::kHeaderRefused)
      throw ELzrw1Exception(HeaderRefusalMessage(verdict.Header, in_path));
  } catch (...) {
    FileClose(out.Release());
    FileDelete(out_path);
    throw;
  }
}

std::int32_t DecompressFile(const std::string& in_path, const std::string& out_path) noexcept {
  try {
    DecodeFile(in_path, out_path);
    return 1;
  } catch (...) {
    return -1;
  }
}
