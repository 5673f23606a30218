/*
 * Forms the driver's refusal messages and fills in the verdicts on a decode. Each verdict starts
 * from the defaults of DecodeVerdict and sets just the fields that its kind needs.
 */
#include "lzh/verdict.h"

std::string InputNotFoundMessage(const std::string& name) {
  return "Lzrw1 : Inputfile " + name + " not found !";
}

std::string HeaderRefusalMessage(HeaderStatus status, const std::string& name) {
  if (status == HeaderStatus::kNotContainer) return "Lzrw1 : " + name + " : NOT A COMPRESSED FILE !";
  // The driver reads the two fields straight from the file; a read that
  // fails or comes short fails its count check.
  return "Lzrw1 : ERROR READING FROM " + name + " !";
}

DecodeVerdict RefusedHeader(HeaderStatus status) {
  DecodeVerdict v;
  v.Kind = VerdictKind::kHeaderRefused;
  v.Header = status;
  return v;
}

DecodeVerdict JudgeDecode(std::int32_t declared, std::uint64_t produced, const InputEnd& end,
                          bool stopped) {
  DecodeVerdict v;
  v.Declared = declared;
  v.Produced = produced;
  v.Rule = end.Rule();
  // The order matters. A negative size comes first, as the cast below would turn -1 into 2^64 - 1.
  // A cut stream comes before the count, or one stopped at 40 of 100 bytes would be kTooLong.
  if (declared < 0)
    v.Kind = VerdictKind::kSizeRefused;
  else if (stopped || end.CutShort())
    v.Kind = VerdictKind::kCutShort;
  else if (produced != static_cast<std::uint64_t>(declared))
    v.Kind = VerdictKind::kTooLong;
  return v;
}

DecodeVerdict PassedLimit(std::int32_t declared, std::uint64_t produced, std::uint64_t limit) {
  DecodeVerdict v;
  v.Kind = VerdictKind::kPastLimit;
  v.Declared = declared;
  v.Produced = produced;
  v.Limit = limit;
  return v;
}
