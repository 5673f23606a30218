#include "lzh/driver.h"

#include "base/file.h"
#include "lzh/decoder.h"
#include "lzh/format.h"
#include "lzh/lzh_exceptions.h"

namespace {

// Both lend their buffers: the decoder takes whole steps between them in memory.
static_assert(LendingSource<BlockInput> && LendingSink<BlockOutput>);

// With both files open: reads and checks the header, straight from the file
// and not through the block input, decodes the stream behind it and makes
// the final flush.
DecodeFileResult DecodeBody(const std::string& in_path, FileHandle in, std::uint8_t* in_buffer,
                            const std::string& out_path, FileHandle out,
                            std::uint8_t* out_buffer, const DecodeFileOptions& options) {
  std::uint8_t header[kContainerHeaderSize];
  CheckRead(FileRead(in, header, kContainerSignatureSize), kContainerSignatureSize, in_path);
  const HeaderStatus signature = ParseContainerHeader({header, kContainerSignatureSize}).Status;
  if (signature == HeaderStatus::kNotContainer)
    throw ELzrw1Exception(HeaderRefusalMessage(signature, in_path));
  CheckRead(FileRead(in, header + kContainerSignatureSize, kContainerSizeFieldSize),
            kContainerSizeFieldSize, in_path);
  const std::int32_t size = ParseContainerHeader(header).DecodedSize;

  BlockInput source(in_path, in, in_buffer);
  BlockOutput sink(out_path, out, out_buffer, options.Progress);
  LzhDecoder decoder;
  decoder.Decode(size, source, sink);
  sink.Flush();
  const std::uint64_t written = sink.BytesWritten();
  return {size, written, source.End(), JudgeDecode(size, written, source.End(), false)};
}

}  // namespace

DecodeFileResult DecodeFile(const std::string& in_path, const std::string& out_path,
                            const DecodeFileOptions& options) {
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
    return DecodeBody(in_path, in.Get(), in_buffer.Get(), out_path, out.Get(), out_buffer.Get(),
                      options);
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
