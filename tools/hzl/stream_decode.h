// Decoding a container into an output for hzl unpack and extract: the
// launcher's decoder with the launcher's header checks and messages, fed by a
// source that knows where the input ends.
//
// The decoder keeps up to two bytes of the stream in hand, so a complete
// stream is asked for one byte beyond its end. A second request past the end
// means that the decoder needs bits the input does not have: the stream was
// cut short. The launcher goes on with zero bits there and writes whatever
// they decode to; the tools stop at once and say so, unless asked to write
// the launcher's exact bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

class OutputFile;

// A stream that ends before its declared size was reached.
class StreamCutShort : public std::runtime_error {
 public:
  StreamCutShort(const std::string& name, std::int32_t declared, std::uint64_t decoded);
  std::int32_t Declared() const { return declared_; }
  std::uint64_t Decoded() const { return decoded_; }

 private:
  std::int32_t declared_;
  std::uint64_t decoded_;
};

struct StreamDecodeOptions {
  // Decode on with zero bits past the end, as the launcher does, instead of
  // throwing StreamCutShort.
  bool AsLauncher = false;
  // Called after each block written, with the bytes written so far and the
  // declared size.
  std::function<void(std::uint64_t written, std::int32_t declared)> Progress;
  // Called with each block before it is written: lets a caller see the
  // output (to take its digest, say) where it can't be read back, as from a
  // FIFO.
  std::function<void(std::span<const std::uint8_t> block)> Inspect;
};

struct StreamDecodeResult {
  std::int32_t Declared = 0;
  std::uint64_t Written = 0;
  // Only with AsLauncher: the stream was cut short and zero bits filled in.
  bool CutShort = false;
};

// Reads the next bytes of the container into `buffer`: fewer than `size` only
// at its end, 0 once it has ended.
using ContainerReader = std::function<std::size_t(std::uint8_t* buffer, std::size_t size)>;

// Decodes the container that `read` delivers into `out` (which the caller
// commits). A short or wrong header throws ELzrw1Exception with the launcher
// driver's message, `name` standing for the input file; a stream cut short
// throws StreamCutShort; a failed read or write passes through.
StreamDecodeResult DecodeStream(const ContainerReader& read, const std::string& name, OutputFile& out,
                                const StreamDecodeOptions& options = {});
