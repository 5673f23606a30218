// What the decoder asks of its byte source and byte sink (lzh/decoder.h):
// one byte at a time, and optionally whole runs of bytes lent in memory.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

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
  const std::uint8_t* bytes;
  std::size_t next;
  std::size_t end;
};

// The room a sink has for the next bytes: `size` bytes from `room` on.
struct LentOutput {
  std::uint8_t* room;
  std::size_t size;
};

// A source that lends what it holds: the decoder then takes the stream's bits
// straight from memory, several bytes at a time, and tells the source with
// HandedOut(next) how far it got, as if ReadByte had handed out every byte
// before `next` (never past `end`). It does so only where ReadByte would not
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
