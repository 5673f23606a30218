#include "lzh/memory_decode.h"

#include <algorithm>

#include "lzh/decoder.h"
#include "lzh/lzh_exceptions.h"

namespace {

// Counts the output in a scratch block that it lends, and tells the count on.
class CountingSink {
 public:
  explicit CountingSink(const std::function<void(std::uint64_t)>& progress) : progress_(progress) {}
  void WriteByte(std::uint8_t) {
    if (used_ == sizeof block_) Pass();
    ++used_;
  }
  LentOutput Lend() noexcept { return {block_ + used_, sizeof block_ - used_}; }
  void Filled(std::size_t n) noexcept { used_ += n; }
  std::uint64_t Produced() const noexcept { return counted_ + used_; }

 private:
  void Pass() {
    counted_ += used_;
    used_ = 0;
    if (progress_) progress_(counted_);
  }
  const std::function<void(std::uint64_t)>& progress_;
  std::uint8_t block_[1 << 16];
  std::size_t used_ = 0;
  std::uint64_t counted_ = 0;
};

// Both lend their memory: the decoder takes whole steps between them there.
static_assert(LendingSource<SpanSource> && LendingSink<VectorSink> && LendingSink<CountingSink>);

// Room for the declared size, but not blindly: the size is not checked
// against the stream, and a damaged header may declare 2 GB.
void Reserve(std::vector<std::uint8_t>& output, std::int32_t declared) {
  if (declared > 0) output.reserve(std::min<std::size_t>(static_cast<std::size_t>(declared), 64u << 20));
}

// Runs the decoder with a source that stops at the first missing bit; the
// verdict on what it made.
template <typename Sink, typename Produced>
DecodeVerdict DecodeAndJudge(std::int32_t declared, std::span<const std::uint8_t> stream, Sink& sink,
                             Produced produced) {
  SpanSource source(stream, PastEnd::kStop);
  bool stopped = false;
  try {
    LzhDecoder().Decode(declared, source, sink);
  } catch (const StreamCutShort&) {
    stopped = true;
  }
  return JudgeDecode(declared, produced(), source.End(), stopped);
}

}  // namespace

std::vector<std::uint8_t> DecodeContainer(std::span<const std::uint8_t> container,
                                          const std::string& name) {
  const ContainerHeader header = ParseContainerHeader(container);
  if (!header.Complete()) throw ELzrw1Exception(HeaderRefusalMessage(header.Status, name));
  std::vector<std::uint8_t> output;
  Reserve(output, header.DecodedSize);
  SpanSource source(container.subspan(kContainerHeaderSize));
  VectorSink sink(output);
  LzhDecoder().Decode(header.DecodedSize, source, sink);
  return output;
}

ContainerCheck CheckContainer(std::span<const std::uint8_t> container, const CheckOptions& options) {
  const ContainerHeader header = ParseContainerHeader(container);
  if (!header.Complete()) return {RefusedHeader(header.Status), {}};
  const std::int32_t declared = header.DecodedSize;
  const std::span<const std::uint8_t> stream = container.subspan(kContainerHeaderSize);
  ContainerCheck check;
  if (options.KeepBytes) {
    Reserve(check.Bytes, declared);
    VectorSink sink(check.Bytes);
    check.Verdict = DecodeAndJudge(declared, stream, sink, [&] { return check.Bytes.size(); });
  } else {
    CountingSink sink(options.Progress);
    check.Verdict = DecodeAndJudge(declared, stream, sink, [&] { return sink.Produced(); });
  }
  return check;
}
