// The LZ/adaptive-Huffman decoder of the "!HZL" stream.
//
// LZSS over a 4096-byte ring window: every step is one literal byte or a copy
// of 3 to 60 bytes from earlier output. Literals and copy lengths share one
// alphabet of 314 symbols whose Huffman code adapts after every symbol; a
// copy's position has a fixed prefix code for its upper six bits followed by
// its lower six bits as they stand.
//
// The decoder pulls the stream one byte at a time from a source and hands out
// every decoded byte one at a time to a sink; it knows nothing of files or
// buffering. It is not re-entrant: one decode runs at a time.
#pragma once

#include <cstdint>

// Moves up to `count` bytes between `buffer` and wherever the procedure reads
// or writes; `actual` receives the number moved. The decoder calls both of its
// procedures with a count of 1 only.
using BlockProc = void (*)(void* buffer, std::uint16_t count, std::uint16_t& actual);

inline constexpr int kWindowSize = 4096;  // ring window; positions AND 4095
inline constexpr int kWindowMask = kWindowSize - 1;
inline constexpr int kMaxMatch = 60;       // longest copy
inline constexpr int kMinMatch = 3;        // shortest copy
inline constexpr int kLiteralCount = 256;  // symbols 0..255 are bytes
inline constexpr int kSymbolCount = kLiteralCount + kMaxMatch - kMinMatch + 1;
inline constexpr int kTreeSize = 2 * kSymbolCount - 1;  // nodes of the code tree
inline constexpr int kRootNode = kTreeSize - 1;
inline constexpr std::uint16_t kCountLimit = 0x8000;  // root count that triggers a rebuild
// The window starts with this many spaces, and writing starts right after
// them, so that the longest copy never reaches past them into unwritten bytes
// in the first steps.
inline constexpr int kInitialWritePos = kWindowSize - kMaxMatch;
inline constexpr std::uint8_t kWindowFill = 0x20;
// Symbol s >= kLiteralCount is a copy of s - kCopyLengthBias bytes.
inline constexpr int kCopyLengthBias = kLiteralCount - kMinMatch;
// Upper six bits of a position are coded, the lower six follow as they stand.
inline constexpr int kPositionLowBits = 6;

static_assert(kSymbolCount == 314);
static_assert(kTreeSize == 627 && kRootNode == 626);
static_assert(kInitialWritePos == 4036);
static_assert(kCopyLengthBias == 253);
static_assert((kWindowSize & kWindowMask) == 0, "the window size must be a power of two");

// Decodes until at least `size` bytes are produced (up to size + 59, as a copy
// is always written whole). A size of 0 or below produces nothing and calls
// neither procedure. A source that moves no byte supplies zero bits; damaged
// data is not detected. Raises ElzhException when the tables can't be
// obtained; an exception from the source or the sink passes through.
void LzhDecode(std::int32_t size, BlockProc source, BlockProc sink);
