#include "lzh/stream_decode.h"

#include <memory>

#include "lzh/decoder.h"
#include "lzh/format.h"

namespace {

// Gathers the decoded bytes into blocks for the writer; lends the rest of
// its block.
class WriterSink {
 public:
  WriterSink(const BlockWriter& write, const StreamDecodeOptions& options, std::int32_t declared)
      : write_(write), options_(options), declared_(declared) {}

  void WriteByte(std::uint8_t byte) {
    if (count_ == sizeof block_) Flush();
    block_[count_++] = byte;
  }

  void Flush() {
    write_({block_, count_});
    written_ += count_;
    count_ = 0;
    if (options_.Progress) options_.Progress(written_, declared_);
  }

  // The rest of the block, lent to the decoder; Filled(n) counts its first n
  // bytes as written. A full block is written by the next WriteByte, as ever.
  LentOutput Lend() noexcept { return {block_ + count_, sizeof block_ - count_}; }
  void Filled(std::size_t n) noexcept { count_ += n; }

  std::uint64_t Produced() const noexcept { return written_ + count_; }
  std::uint64_t Written() const noexcept { return written_; }

 private:
  const BlockWriter& write_;
  const StreamDecodeOptions& options_;
  std::int32_t declared_;
  std::uint8_t block_[1 << 16];
  std::size_t count_ = 0;
  std::uint64_t written_ = 0;
};

// Gives the stream in blocks from the reader; lends the block it holds.
class ReaderSource {
 public:
  ReaderSource(const ContainerReader& read, PastEnd rule) : read_(read), at_end_(rule) {}

  bool ReadByte(std::uint8_t& byte) {
    if (pos_ == count_) [[unlikely]] {
      pos_ = 0;
      count_ = ended_ ? 0 : read_(block_, sizeof block_);
      if (count_ == 0) {
        ended_ = true;
        at_end_.Reached();
        return false;
      }
    }
    byte = block_[pos_++];
    return true;
  }

  LentInput Lend() const noexcept { return {block_, pos_, count_}; }
  void HandedOut(std::size_t next) noexcept { pos_ = next; }

  const InputEnd& End() const noexcept { return at_end_; }

 private:
  const ContainerReader& read_;
  InputEnd at_end_;
  bool ended_ = false;
  std::uint8_t block_[1 << 16];
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
};

// Both lend their blocks: the decoder takes whole steps between them in memory.
static_assert(LendingSink<WriterSink> && LendingSource<ReaderSource>);

}  // namespace

StreamDecodeResult DecodeStream(const ContainerReader& read, const BlockWriter& write,
                                const StreamDecodeOptions& options) {
  std::uint8_t header[kContainerHeaderSize];
  std::size_t got = 0;
  // A reader may give the header in pieces, as a pipe does.
  while (got < sizeof header) {
    const std::size_t n = read(header + got, sizeof header - got);
    if (n == 0) break;
    got += n;
  }
  const ContainerHeader parsed = ParseContainerHeader({header, got});
  if (!parsed.Complete()) return {RefusedHeader(parsed.Status), 0};

  const std::int32_t declared = parsed.DecodedSize;
  const auto sink = std::make_unique<WriterSink>(write, options, declared);
  const auto source = std::make_unique<ReaderSource>(read, options.Rule);
  bool stopped = false;
  try {
    LzhDecoder().Decode(declared, *source, *sink);
  } catch (const StreamCutShort&) {
    stopped = true;
  }
  // What was decoded before a stop is not written: the tools write nothing
  // of a stream cut short.
  if (!stopped) sink->Flush();
  return {JudgeDecode(declared, sink->Produced(), source->End(), stopped), sink->Written()};
}
