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
  if (declared < 0)
    v.Kind = VerdictKind::kSizeRefused;
  else if (stopped || end.CutShort())
    v.Kind = VerdictKind::kCutShort;
  else if (produced != static_cast<std::uint64_t>(declared))
    v.Kind = VerdictKind::kTooLong;
  return v;
}

namespace {

std::string Bytes(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

std::string DecodeVerdict::Text(const std::string& name) const {
  const std::uint64_t declared = Declared > 0 ? static_cast<std::uint64_t>(Declared) : 0;
  switch (Kind) {
    case VerdictKind::kGood:
      return "good";
    case VerdictKind::kHeaderRefused:
      return HeaderRefusalMessage(Header, name);
    case VerdictKind::kSizeRefused:
      return "declares a negative size (" + std::to_string(Declared) + "): it decodes to nothing";
    case VerdictKind::kCutShort:
      if (Rule == PastEnd::kZeroBits)
        return "the stream is cut short; the missing bits were decoded as zeros, as the launcher does";
      return "the stream is cut short: it ends after " + std::to_string(Produced) + " of the " +
             Bytes(declared) + " it declares (" + Bytes(declared - Produced) + " missing)";
    case VerdictKind::kTooLong:
      return "decodes to " + std::to_string(Produced) + " bytes, " + std::to_string(Produced - declared) +
             " more than the declared " + std::to_string(Declared);
  }
  return {};
}
