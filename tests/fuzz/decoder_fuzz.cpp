// Fuzzes the decode as the launcher makes it: the first four bytes are the
// declared size, the rest is the stream, decoded through the decode call with
// zero bits past the end and a limit of kLimit bytes, so that a few bytes that
// declare megabytes cost no more than a small decode. The verdict must follow
// from the declared size and the limit; every byte written must be the plain
// reference model's, whole blocks only once the limit is passed; and the
// stream must be read exactly as far as byte-by-byte reads read it: one byte
// beyond the bits used, then one request at a time past its end.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/little_endian.h"
#include "lzh/format.h"
#include "tests/host/codec_support.h"
#include "tests/host/reference_decoder_support.h"

namespace {

constexpr std::uint64_t kLimit = 8192;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::int32_t declared = static_cast<std::int32_t>(ReadLe32(data));
  const std::span<const std::uint8_t> stream(data + 4, size - 4);
  // The signature, then the input: the size field and the stream.
  std::vector<std::uint8_t> container(kContainerSignatureSize + size);
  WriteLe32(container.data(), kContainerMagic);
  std::memcpy(container.data() + kContainerSignatureSize, data, size);

  CountingSource source(container);
  const Decoded decoded = DecodeKept(source, {PastEnd::kZeroBits, kLimit});
  const DecodeVerdict& verdict = decoded.Verdict;
  const KeptBlocks& written = decoded.Written;
  if (verdict.Declared != declared) std::abort();
  if (declared <= 0) {
    const VerdictKind expected = declared == 0 ? VerdictKind::kGood : VerdictKind::kSizeRefused;
    if (verdict.Kind != expected || !written.bytes.empty() || source.Asked() != 0) std::abort();
    return 0;
  }

  // The decoder goes one byte past the limit, no further.
  const auto decoded_size = static_cast<std::int32_t>(std::min<std::uint64_t>(declared, kLimit + 1));
  const ReferenceResult ref = ReferenceDecode(decoded_size, stream);
  if (verdict.Produced != ref.output.size() || source.Asked() != ref.source_calls) std::abort();
  if (ref.output.size() > kLimit) {
    if (verdict.Kind != VerdictKind::kPastLimit || written.bytes.size() > kLimit ||
        written.bytes.size() % kOutputBlockSize != 0 ||
        !std::equal(written.bytes.begin(), written.bytes.end(), ref.output.begin()))
      std::abort();
    return 0;
  }
  if (written.bytes != ref.output) std::abort();
  const bool cut_short = ref.source_calls > stream.size() + 1;
  const VerdictKind expected = cut_short ? VerdictKind::kCutShort
                               : ref.output.size() == static_cast<std::size_t>(declared)
                                   ? VerdictKind::kGood
                                   : VerdictKind::kTooLong;
  if (verdict.Kind != expected) std::abort();
  return 0;
}
