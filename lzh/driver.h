// The decode driver: turns one "!HZL" container file into one plain file,
// through the decode call (decode.h) with the block input as its source and
// the block sink writing to the output file, decoding on with zero bits past
// the end of the stream as the format allows.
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

// Decodes the container at `in_path` into `out_path`. On failure the
// exception that caused it passes out once the clean-up has run: one of the
// driver's ELzrw1Exception texts ("Lzrw1 : Inputfile ... not found !", a
// refused header's HeaderRefusalMessage, ...), a block read's or write's, or
// the decoder's ElzhException (both classes in lzh/lzh_exceptions.h).
void DecodeFile(const std::string& in_path, const std::string& out_path);

// 1 when the output was written completely, -1 on any failure. Never throws;
// the failure's message is discarded.
std::int32_t DecompressFile(const std::string& in_path, const std::string& out_path) noexcept;
