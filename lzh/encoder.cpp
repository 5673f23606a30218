#include "lzh/encoder.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "lzh/bit_writer.h"
#include "lzh/code_tree.h"
#include "lzh/format.h"
#include "lzh/huffman_model.h"
#include "lzh/match_finder.h"

namespace {

// Positions parsed together: the path through a block is settled at its end.
constexpr int kBlock = 2048;

// Positions parsed with one set of code lengths. The adaptive code drifts
// slowly, so lengths taken now stay close to the truth for a while (parsing
// twice, with lengths taken after the first parse, gains nothing).
constexpr std::size_t kCostRefresh = 1024;

// A copy at least this long is taken as it stands: the parse of what lies
// before it is settled there, and the positions it covers are not parsed.
constexpr int kNiceLength = 32;

// One step of the parse: a literal (length 1) or a copy.
struct Step {
  std::uint16_t length;
  std::uint16_t distance;
};

// Bits of the position code for each distance 1..4096.
constexpr std::array<std::uint8_t, kWindowSize + 1> MakeDistanceCost() {
  std::array<std::uint8_t, kWindowSize + 1> cost{};
  for (int d = 1; d <= kWindowSize; ++d) cost[d] = static_cast<std::uint8_t>(PositionCost(d - 1));
  return cost;
}
constexpr std::array<std::uint8_t, kWindowSize + 1> kDistanceCost = MakeDistanceCost();

int SymbolOf(std::span<const std::uint8_t> input, std::size_t at, Step step) {
  return step.length == 1 ? input[at] : step.length + kCopyLengthBias;
}

// Optimal parse of one segment, a block at a time: the cheapest way, in bits
// under the code as it stands at the block's start, to reach each position of
// the block by literals and copies. The code is a local model of the
// decoder's: it starts from the initial tree, as the decoder's does (teaching
// it the data before the segment first made the parse worse, not better), and
// moves on with the chosen steps. The real code is applied when the steps are
// written.
class SegmentParser {
 public:
  SegmentParser(std::span<const std::uint8_t> input, std::size_t begin, std::size_t end)
      : input_(input), begin_(begin), end_(end), finder_(input, begin, end) {}

  std::vector<Step> Run() {
    std::vector<Step> steps;
    steps.reserve((end_ - begin_) / 4);
    for (std::size_t at = begin_; at < end_;) at = Block(at, steps);
    return steps;
  }

 private:
  std::size_t Block(std::size_t at, std::vector<Step>& steps);

  std::span<const std::uint8_t> input_;
  std::size_t begin_, end_;
  MatchFinder finder_;
  HuffmanModel model_;
  std::array<std::uint8_t, kSymbolCount> code_lengths_{};
  // For each position of the block: the bits it takes to get there from the
  // block's start, and the step that gets there that cheaply (length in the
  // low half, 1 for a literal; distance in the high half).
  std::array<std::uint32_t, kBlock + kMaxMatch + 1> price_{};
  std::array<std::uint32_t, kBlock + kMaxMatch + 1> step_{};
  std::size_t refresh_at_ = 0;  // where the code lengths are taken anew
  std::array<Match, MatchFinder::kMaxMatches> matches_{};
};

std::size_t SegmentParser::Block(std::size_t at, std::vector<Step>& steps) {
  if (at >= refresh_at_) {
    model_.CodeLengths(code_lengths_);
    refresh_at_ = at + kCostRefresh;
  }
  const std::uint8_t* literal_cost = code_lengths_.data();
  const std::uint8_t* length_cost = code_lengths_.data() + kCopyLengthBias;

  const int block = static_cast<int>(std::min<std::size_t>(kBlock, end_ - at));
  std::fill(price_.begin() + 1, price_.begin() + block + kMaxMatch + 1,
            std::numeric_limits<std::uint32_t>::max());
  price_[0] = 0;

  int end = block;
  Match taken{0, 0};
  for (int j = 0; j < block; ++j) {
    const int found = finder_.Find(matches_.data());
    const std::uint32_t price = price_[static_cast<std::size_t>(j)];
    const std::uint32_t literal = price + literal_cost[input_[at + static_cast<std::size_t>(j)]];
    if (literal < price_[static_cast<std::size_t>(j) + 1]) {
      price_[static_cast<std::size_t>(j) + 1] = literal;
      step_[static_cast<std::size_t>(j) + 1] = 1;
    }
    if (found == 0) continue;
    if (matches_[static_cast<std::size_t>(found - 1)].length >= kNiceLength) {
      taken = matches_[static_cast<std::size_t>(found - 1)];
      end = j;
      break;
    }
    std::uint32_t* const prices = price_.data() + j;
    std::uint32_t* const steps_to = step_.data() + j;
    int length = kMinMatch;
    for (int m = 0; m < found; ++m) {
      const Match match = matches_[static_cast<std::size_t>(m)];
      const std::uint32_t base = price + kDistanceCost[match.distance];
      const std::uint32_t tag = std::uint32_t{match.distance} << 16;
      // Branch-free, so that the compiler may do several lengths at once.
      for (; length <= match.length; ++length) {
        const std::uint32_t cost = base + length_cost[length];
        const bool better = cost < prices[length];
        prices[length] = better ? cost : prices[length];
        steps_to[length] = better ? (tag | static_cast<std::uint32_t>(length)) : steps_to[length];
      }
    }
  }

  // Walk back from the end, then take the steps in order.
  const std::size_t first = steps.size();
  for (int k = end; k > 0;) {
    const std::uint32_t s = step_[static_cast<std::size_t>(k)];
    const Step step{static_cast<std::uint16_t>(s & 0xFFFF), static_cast<std::uint16_t>(s >> 16)};
    steps.push_back(step);
    k -= step.length;
  }
  std::reverse(steps.begin() + static_cast<std::ptrdiff_t>(first), steps.end());
  std::size_t pos = at;
  for (std::size_t s = first; s < steps.size(); ++s) {
    model_.Update(SymbolOf(input_, pos, steps[s]));
    pos += steps[s].length;
  }
  if (taken.length == 0) return pos;
  const Step step{taken.length, taken.distance};
  model_.Update(SymbolOf(input_, pos, step));
  steps.push_back(step);
  for (int k = 1; k < taken.length; ++k) finder_.Skip();
  return pos + taken.length;
}

// Writes steps with the real code, which the decoder will hold at each step.
class SymbolWriter {
 public:
  explicit SymbolWriter(std::vector<std::uint8_t>& out) : bits_(out) {}

  void Write(std::span<const std::uint8_t> input, std::size_t at, std::span<const Step> steps) {
    for (const Step step : steps) {
      Symbol(SymbolOf(input, at, step));
      if (step.length > 1) {
        const unsigned p = static_cast<unsigned>(step.distance - 1);
        const unsigned upper = p >> 6;
        bits_.Put(kPositionCode.code[upper], kPositionCode.length[upper]);
        bits_.Put(p & 63, 6);
      }
      at += step.length;
    }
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

std::vector<Step> ParseSegment(std::span<const std::uint8_t> input, std::size_t begin,
                               std::size_t end) {
  return SegmentParser(input, begin, end).Run();
}

// Parses the segments on `threads` worker threads, each taking the next
// segment as soon as it is free, and hands them to `write` in order on this
// thread. The workers never wait for the writer, except when they are
// `kAhead` segments ahead of it (which bounds the memory the parsed steps
// take), so both cores stay busy while segments are written: the writer's
// share of the work runs beside the parse, not between rounds of it.
template <typename Write>
void ParseAhead(std::span<const std::uint8_t> input, std::size_t segment, std::size_t segments,
                unsigned threads, const Write& write) {
  const std::size_t ahead = 2 * static_cast<std::size_t>(threads) + 1;
  std::vector<std::optional<std::vector<Step>>> parsed(segments);
  std::mutex lock;
  std::condition_variable changed;
  std::size_t next = 0;     // the next segment a worker takes
  std::size_t written = 0;  // segments handed to the writer
  bool stop = false;
  std::exception_ptr failure;

  const auto worker = [&] {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      changed.wait(hold, [&] { return stop || next >= segments || next < written + ahead; });
      if (stop || next >= segments) return;
      const std::size_t i = next++;
      hold.unlock();
      std::optional<std::vector<Step>> steps;
      std::exception_ptr error;
      try {
        steps = ParseSegment(input, i * segment, std::min(input.size(), (i + 1) * segment));
      } catch (...) {
        error = std::current_exception();
      }
      hold.lock();
      if (error) {
        if (!failure) failure = error;
        stop = true;
      } else {
        parsed[i] = std::move(steps);
      }
      changed.notify_all();
    }
  };

  std::vector<std::thread> pool;
  struct Join {
    std::vector<std::thread>& pool;
    std::mutex& lock;
    std::condition_variable& changed;
    bool& stop;
    ~Join() {
      {
        const std::lock_guard<std::mutex> hold(lock);
        stop = true;
      }
      changed.notify_all();
      for (std::thread& t : pool) t.join();
    }
  } join{pool, lock, changed, stop};
  // A thread that cannot be started leaves its share to the others; with
  // none, this thread parses each segment itself when its turn comes.
  for (unsigned t = 0; t < threads; ++t) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }

  for (std::size_t i = 0; i < segments; ++i) {
    std::vector<Step> steps;
    {
      std::unique_lock<std::mutex> hold(lock);
      if (pool.empty() && next == i) {
        ++next;
        hold.unlock();
        steps = ParseSegment(input, i * segment, std::min(input.size(), (i + 1) * segment));
      } else {
        changed.wait(hold, [&] { return parsed[i].has_value() || failure != nullptr; });
        if (failure) std::rethrow_exception(failure);
        steps = std::move(*parsed[i]);
        parsed[i].reset();
      }
    }
    write(i, steps);
    {
      const std::lock_guard<std::mutex> hold(lock);
      written = i + 1;
    }
    changed.notify_all();
  }
}

}  // namespace

std::vector<std::uint8_t> EncodeContainer(std::span<const std::uint8_t> input,
                                          const EncodeProgress& progress) {
  return EncodeContainerWith(input, EncoderOptions{}, progress);
}

std::vector<std::uint8_t> EncodeContainerWith(std::span<const std::uint8_t> input,
                                              const EncoderOptions& options,
                                              const EncodeProgress& progress) {
  if (input.size() > kMaxDecodedSize) {
    throw std::length_error("input of " + std::to_string(input.size()) +
                            " bytes is too large: a container holds at most " +
                            std::to_string(kMaxDecodedSize) + " bytes (2 GiB - 1)");
  }
  const auto header = MakeContainerHeader(static_cast<std::uint32_t>(input.size()));
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.reserve(kContainerHeaderSize + input.size() / 2 + 64);

  const std::size_t segment = std::max<std::size_t>(options.segment_size, 1);
  const std::size_t segments = (input.size() + segment - 1) / segment;
  // A worker for each segment at most; with one segment or none, nothing
  // runs beside the writer.
  const auto workers =
      static_cast<unsigned>(segments > 1 ? std::min<std::size_t>(options.workers, segments) : 0);

  SymbolWriter writer(out);
  auto write = [&](std::size_t index, const std::vector<Step>& steps) {
    const std::size_t begin = index * segment;
    writer.Write(input, begin, steps);
    if (progress) progress(std::min(input.size(), begin + segment));
  };
  if (workers == 0) {
    for (std::size_t i = 0; i < segments; ++i)
      write(i, ParseSegment(input, i * segment, std::min(input.size(), (i + 1) * segment)));
  } else {
    ParseAhead(input, segment, segments, workers, write);
  }
  writer.Finish();
  if (progress && segments == 0) progress(0);
  return out;
}
