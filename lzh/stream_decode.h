// Decoding a container as it is read, into blocks as they are written: for
// hzl unpack and hzl extract, which may read a pipe and write a device. The
// launcher's decoder with the launcher's header checks, on top of a source
// that knows where the input ends (byte_io.h: InputEnd).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "lzh/byte_io.h"
#include "lzh/verdict.h"

// Reads the next bytes of the container into `buffer`: fewer than `size` only
// at its end, 0 once it has ended. It is not called again after it gave 0.
using ContainerReader = std::function<std::size_t(std::uint8_t* buffer, std::size_t size)>;
// Takes the next block of the output.
using BlockWriter = std::function<void(std::span<const std::uint8_t> block)>;

struct StreamDecodeOptions {
  // At the first bit that a stream cut short lacks, stop (the tools), or
  // decode on with zero bits to the declared size, as the launcher does.
  PastEnd Rule = PastEnd::kStop;
  // Called after each block written, with the bytes written so far and the
  // declared size.
  std::function<void(std::uint64_t written, std::int32_t declared)> Progress;
};

struct StreamDecodeResult {
  DecodeVerdict Verdict;
  std::uint64_t Written = 0;  // bytes given to the writer
};

// Decodes the container that `read` delivers and gives the output to `write`
// block by block. A refused header is the verdict, and nothing is written; a
// failed read or write passes through, as does the decoder's ElzhException.
StreamDecodeResult DecodeStream(const ContainerReader& read, const BlockWriter& write,
                                const StreamDecodeOptions& options = {});
