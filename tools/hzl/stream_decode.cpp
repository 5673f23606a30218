#include "tools/hzl/stream_decode.h"

#include <memory>

#include "base/exception.h"
#include "lzh/decoder.h"
#include "lzh/format.h"
#include "lzh/memory_decode.h"
#include "tools/file_io/file_io.h"

namespace {

// Collects the decoded bytes into blocks for the output.
class BlockSink {
 public:
  BlockSink(OutputFile& out, const StreamDecodeOptions& options, std::int32_t declared)
      : out_(out), options_(options), declared_(declared) {}

  void WriteByte(std::uint8_t byte) {
    if (count_ == sizeof block_) Flush();
    block_[count_++] = byte;
  }

  void Flush() {
    if (options_.Inspect) options_.Inspect({block_, count_});
    out_.Write(block_, count_);
    written_ += count_;
    count_ = 0;
    if (options_.Progress) options_.Progress(written_, declared_);
  }

  // The rest of the block, lent to the decoder; Filled(n) counts its first n
  // bytes as written. A full block is written by the next WriteByte, as ever.
  LentOutput Lend() noexcept { return {block_ + count_, sizeof block_ - count_}; }
  void Filled(std::size_t n) noexcept { count_ += n; }

  std::uint64_t Produced() const { return written_ + count_; }
  std::uint64_t Written() const { return written_; }

 private:
  OutputFile& out_;
  const StreamDecodeOptions& options_;
  std::int32_t declared_;
  std::uint8_t block_[1 << 16];
  std::size_t count_ = 0;
  std::uint64_t written_ = 0;
};

// Gives the stream in blocks from the reader, and knows when the decoder
// asks past its end.
class ReaderSource {
 public:
  ReaderSource(const ContainerReader& read, const std::string& name, std::int32_t declared, bool as_launcher,
               const BlockSink& sink)
      : read_(read), name_(name), declared_(declared), as_launcher_(as_launcher), sink_(sink) {}

  bool ReadByte(std::uint8_t& byte) {
    if (pos_ == count_) {
      pos_ = 0;
      count_ = reads_past_end_ == 0 ? read_(block_, sizeof block_) : 0;
      if (count_ == 0) {
        if (++reads_past_end_ > 1 && !as_launcher_) throw StreamCutShort(name_, declared_, sink_.Produced());
        return false;
      }
    }
    byte = block_[pos_++];
    return true;
  }

  // The block as it stands, lent to the decoder, which takes the stream's bits
  // from it and says how far it got, as if ReadByte had handed out the bytes
  // before `next`.
  LentInput Lend() const noexcept { return {block_, pos_, count_}; }
  void HandedOut(std::size_t next) noexcept { pos_ = next; }

  bool CutShort() const { return reads_past_end_ > 1; }

 private:
  const ContainerReader& read_;
  const std::string& name_;
  std::int32_t declared_;
  bool as_launcher_;
  const BlockSink& sink_;
  std::uint8_t block_[1 << 16];
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
  std::uint64_t reads_past_end_ = 0;
};

// Both lend their blocks: the decoder takes whole steps between them in memory.
static_assert(LendingSink<BlockSink> && LendingSource<ReaderSource>);

}  // namespace

StreamCutShort::StreamCutShort(const std::string& name, std::int32_t declared, std::uint64_t decoded)
    : std::runtime_error(name + ": the stream is cut short: it ends after " + std::to_string(decoded) + " of the " +
                         std::to_string(declared) + " bytes it declares (" +
                         std::to_string(static_cast<std::uint64_t>(declared) - decoded) + " bytes missing)"),
      declared_(declared),
      decoded_(decoded) {}

StreamDecodeResult DecodeStream(const ContainerReader& read, const std::string& name, OutputFile& out,
                                const StreamDecodeOptions& options) {
  std::uint8_t header[kContainerHeaderSize];
  const std::size_t got = read(header, sizeof header);
  const ContainerHeader parsed = ParseContainerHeader({header, got});
  if (!parsed.Complete()) {
    // The driver refuses such a header before decoding: its verdict, in its
    // words.
    DecodeContainer(std::span<const std::uint8_t>(header, got), name);
    throw std::logic_error(name + ": a refused header was accepted");
  }
  const std::int32_t declared = parsed.decoded_size;
  const auto sink = std::make_unique<BlockSink>(out, options, declared);
  const auto source = std::make_unique<ReaderSource>(read, name, declared, options.AsLauncher, *sink);
  LzhDecoder decoder;
  decoder.Decode(declared, *source, *sink);
  sink->Flush();
  return {declared, sink->Written(), source->CutShort()};
}
