#include "lzh/encoder.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "lzh/bit_writer.h"
#include "lzh/encoder_constants.h"
#include "lzh/huffman_model.h"
#include "lzh/match_finder.h"
#include "lzh/position_code.h"

namespace {

constexpr std::uint64_t kProgressStep = 1u << 20;

class SymbolWriter {
 public:
  explicit SymbolWriter(std::vector<std::uint8_t>& out) : bits_(out) {}

  void Literal(std::uint8_t byte) { Symbol(byte); }

  void Copy(int length, int distance) {
    Symbol(256 + length - kMinMatch);
    const unsigned p = static_cast<unsigned>(distance - 1);
    const unsigned upper = p >> 6;
    bits_.Put(kPositionCode.code[upper], kPositionCode.length[upper]);
    bits_.Put(p & 63, 6);
  }

  void Finish() { bits_.Flush(); }

 private:
  // The decoder reads a symbol with the tree as it stands, then updates it.
  void Symbol(int s) {
    const HuffmanModel::Code code = model_.CodeOf(s);
    bits_.Put(code.bits, code.length);
    model_.Update(s);
  }

  BitWriter bits_;
  HuffmanModel model_;
};

}  // namespace

std::vector<std::uint8_t> EncodeContainer(
    std::span<const std::uint8_t> input,
    const std::function<void(std::uint64_t bytes_done)>& progress) {
  constexpr auto kMaxInput = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  if (input.size() > kMaxInput) {
    throw std::length_error("input of " + std::to_string(input.size()) +
                            " bytes is too large: a container holds at most " +
                            std::to_string(kMaxInput) + " bytes (2 GiB - 1)");
  }
  std::vector<std::uint8_t> out(kContainerHeaderSize);
  out.reserve(kContainerHeaderSize + input.size() + input.size() / 8 + 16);
  WriteLe32(out.data(), kContainerMagic);
  WriteLe32(out.data() + 4, static_cast<std::uint32_t>(input.size()));

  SymbolWriter writer(out);
  MatchFinder finder(input);
  Match matches[MatchFinder::kMaxMatches];
  const std::size_t n = input.size();
  std::uint64_t next_report = kProgressStep;
  std::size_t i = 0;
  while (i < n) {
    const int found = finder.Find(matches);
    if (found > 0) {
      const Match best = matches[found - 1];
      writer.Copy(best.length, best.distance);
      for (int k = 1; k < best.length; ++k) finder.Skip();
      i += best.length;
    } else {
      writer.Literal(input[i]);
      ++i;
    }
    if (progress && i >= next_report) {
      progress(i);
      next_report = i + kProgressStep;
    }
  }
  writer.Finish();
  if (progress) progress(n);
  return out;
}
