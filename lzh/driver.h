// The decode driver: turns one "!HZL" container file into one plain file,
// through the decoder with the block input and output as its source and sink.
//
//   DecompressFile(dir + "Setup.ex_", dir + "Setup.exe");   // 1, or -1
//
// A failure after the output file was created also removes that file; a
// failure before it leaves the file system untouched. Both files are opened
// without sharing. Every file call goes through base/file.h. Each call owns
// its buffers, handles and decoder, so any number can run at once.
#pragma once

#include <cstdint>
#include <string>

#include "lzh/block_io.h"
#include "lzh/verdict.h"

struct DecodeFileOptions {
  // Told the number of bytes written after each block written, when set.
  OutputProgress Progress;
};

struct DecodeFileResult {
  std::int32_t DeclaredSize = 0;  // the header's decoded size
  std::uint64_t BytesWritten = 0;  // the output file's length
  // The requests for stream bytes that found the end of the input. A stream
  // cut short is decoded on with zero bits, which the format allows, so it
  // is no failure here; the verdict says so.
  InputEnd End;
  DecodeVerdict Verdict;
};

// Decodes the container at `in_path` into `out_path`. On failure the
// exception that caused it passes out once the clean-up has run: one of the
// driver's ELzrw1Exception texts ("Lzrw1 : Inputfile ... not found !", ...),
// a block read's or write's, or the decoder's ElzhException (both classes in
// lzh/lzh_exceptions.h).
DecodeFileResult DecodeFile(const std::string& in_path, const std::string& out_path,
                            const DecodeFileOptions& options = {});

// The launcher's decode: 1 when the output was written completely, -1 on any
// failure. Never throws; the failure's message is discarded.
std::int32_t DecompressFile(const std::string& in_path, const std::string& out_path) noexcept;
