// What the codec says of a container: the driver's words for a header it
// refuses, and the verdict on a decode with its text. Every tool that reports
// on a container (hzl test, unpack, extract, verify, the payload build) takes
// both from here.
#pragma once

#include <cstdint>
#include <string>

#include "lzh/byte_io.h"
#include "lzh/format.h"

// The message with which the launcher's driver gives up on an input that it
// can't open, `name` standing where the driver names it.
std::string InputNotFoundMessage(const std::string& name);

// The message with which the launcher's driver refuses a header (any status
// but kComplete), `name` standing where the driver names its input: a field
// that can't be read whole is "ERROR READING FROM", another signature "NOT A
// COMPRESSED FILE". The one place that forms it.
std::string HeaderRefusalMessage(HeaderStatus status, const std::string& name);

// The tools' words for bytes too few to hold a container's header: "not a
// container: N bytes, shorter than the 8-byte header".
std::string TooShortForHeaderText(std::uint64_t length);

enum class VerdictKind {
  kGood,           // decodes to exactly its declared size from the bytes it holds
  kHeaderRefused,  // the driver refuses the header (HeaderRefusalMessage)
  kSizeRefused,    // declares a negative size, which decodes to nothing
  kCutShort,       // the decoder needed bits beyond the end of the stream
  kTooLong,        // decodes to more bytes than it declares: damaged
  kPastLimit,      // would write more than the caller allows (DecodePolicy::Limit)
};

struct DecodeVerdict {
  VerdictKind Kind = VerdictKind::kGood;
  HeaderStatus Header = HeaderStatus::kComplete;
  std::int32_t Declared = 0;
  // The bytes decoded. For a stream cut short and stopped (PastEnd::kStop):
  // those decoded before the decoder needed the first missing bit.
  std::uint64_t Produced = 0;
  // The rule that the decode followed past the end: with kZeroBits a stream
  // cut short was decoded on with zero bits, as the launcher does.
  PastEnd Rule = PastEnd::kStop;
  // The most bytes that the decode could write (kPastLimit).
  std::uint64_t Limit = 0;

  bool Good() const noexcept { return Kind == VerdictKind::kGood; }
  // "good", or what is wrong. Only the header's refusal names the container,
  // as `name`; callers put their own name for it before the other texts.
  std::string Text(const std::string& name) const;
};

// The verdict on a header that was refused.
DecodeVerdict RefusedHeader(HeaderStatus status);

// The verdict on a decode of `declared` bytes that produced `produced` and
// whose input saw `end`; `stopped` when the input stopped it
// (StreamCutShort).
DecodeVerdict JudgeDecode(std::int32_t declared, std::uint64_t produced, const InputEnd& end,
                          bool stopped);

// The verdict on a decode that stopped after `produced` bytes because its
// output would have passed `limit`.
DecodeVerdict PassedLimit(std::int32_t declared, std::uint64_t produced, std::uint64_t limit);
