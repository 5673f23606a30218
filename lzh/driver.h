// The decode driver: turns the container named by BlockIo.InFileName into the
// plain file named by BlockIo.OutFileName, through the decoder with the block
// procedures as its source and sink.
//
//   BlockIo.InFileName = dir + "Setup.ex_";
//   BlockIo.OutFileName = dir + "Setup.exe";
//   DecompressFile();   // 1, or -1 on any failure
//
// A failure after the output file was created also removes that file; a
// failure before it leaves the file system untouched. Every file call goes
// through base/file.h.
#pragma once

#include <cstdint>

// 1 when the output was written completely, -1 on any failure. Never throws;
// the failure's message is discarded.
std::int32_t DecompressFile() noexcept;

// 1 on success; on failure the exception that caused it passes out once the
// clean-up has run. Its message is one of the driver's ELzrw1Exception texts,
// a block procedure's, or the decoder's.
std::int32_t DecompressFileOrRaise();

// With both files open and the signature accepted: reads DecodedSize, resets
// the block cursors, runs the decoder and makes the final flush.
void DecompressBody();
