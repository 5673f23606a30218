// What the decoder asks of its byte source and byte sink (lzh/decoder.h):
// one byte at a time, and optionally whole runs of bytes lent in memory; and
// what a source knows of the end of its input.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>

// The byte source: gives the next byte of the stream and true, or false when
// it has none (the decoder then takes the byte 0 and goes on). Asked for one
// byte at a time, in stream order.
template <typename S>
concept ByteSource = requires(S& s, std::uint8_t& byte) {
  { s.ReadByte(byte) } -> std::convertible_to<bool>;
};

// The byte sink: takes every decoded byte, one at a time, in output order.
template <typename S>
concept ByteSink = requires(S& s, std::uint8_t byte) { s.WriteByte(byte); };

// What a source holds in memory: bytes[next] is the byte that ReadByte would
// hand out next, bytes[end - 1] the last one it holds; the bytes before next
// were handed out already but are still there.
struct LentInput {
  const std::uint8_t* Bytes;
  std::size_t Next;
  std::size_t End;
};

// The room a sink has for the next bytes: `Size` bytes from `Room` on.
struct LentOutput {
  std::uint8_t* Room;
  std::size_t Size;
};

// A source that lends what it holds: the decoder then takes the stream's bits
// straight from memory, several bytes at a time, and tells the source with
// HandedOut(next) how far it got, as if ReadByte had handed out every byte
// before `next` (never past `End`). It does so only where ReadByte would not
// have had to fetch more, so the source sees the same calls on its own input
// in the same order; byte by byte it goes on where the lent bytes run out.
template <typename S>
concept LendingSource = ByteSource<S> && requires(S& s, std::size_t next) {
  { s.Lend() } -> std::same_as<LentInput>;
  s.HandedOut(next);
};

// A sink that lends its room: the decoder writes into it and then says with
// Filled(n) that the first n bytes are the output's next, as if WriteByte had
// taken them one by one. Lend must not do anything that WriteByte would not do
// (no write to a file); the decoder calls Filled before any other call.
template <typename S>
concept LendingSink = ByteSink<S> && requires(S& s, std::size_t n) {
  { s.Lend() } -> std::same_as<LentOutput>;
  s.Filled(n);
};

// The source of a whole container, as the decode call (decode.h) reads it:
// first the header's fields with ReadHeader, which copies the next bytes of
// the input to `to`, `count` of them unless the input ends (or can't be read)
// first, and says how many; then the stream behind them, as a ByteSource.
template <typename S>
concept ContainerSource = ByteSource<S> && requires(S& s, std::uint8_t* to, std::size_t count) {
  { s.ReadHeader(to, count) } -> std::same_as<std::size_t>;
};

// ---------------------------------------------------------------------------
// The end of the input.

// What the decode does when the decoder asks for a byte that a complete
// stream does not have: the caller's rule (decode.h: DecodePolicy).
enum class PastEnd {
  kZeroBits,  // answers "no byte", and the decoder goes on with zero bits, as
              // the launcher does
  kStop,      // stops the decode there (StreamCutShort)
};

// Thrown under PastEnd::kStop at the first request that only a stream cut
// short gets; the decode call (decode.h) catches it and gives the verdict.
class StreamCutShort : public std::exception {
 public:
  const char* what() const noexcept override { return "stopped at the end of the input"; }
};

// The requests that found the end of the input, and the one rule that tells a
// stream cut short from a complete one. The decoder's refill keeps 9 to 16
// bits in hand, so it asks for exactly one byte beyond the byte that holds
// the last bit it uses: a complete stream, ending with that byte, is asked
// for one byte beyond its end. A second such request means that the decoder
// needs bits that the input does not have.
class InputEnd {
 public:
  explicit InputEnd(PastEnd rule) noexcept : rule_(rule) {}

  // A request found the end; under kStop, the first one that a complete
  // stream never gets throws StreamCutShort.
  void Reached() {
    ++requests_;
    if (rule_ == PastEnd::kStop && CutShort()) throw StreamCutShort();
  }

  PastEnd Rule() const noexcept { return rule_; }
  bool CutShort() const noexcept { return requests_ > kRequestsOfAWholeStream; }

 private:
  static constexpr std::uint64_t kRequestsOfAWholeStream = 1;
  PastEnd rule_;
  std::uint64_t requests_ = 0;
};
