// The words of the verdict, which only the tools print: apart from
// verdict.cpp, which the launcher's decode links, so that the launcher
// carries none of them.
#include "lzh/verdict.h"

std::string TooShortForHeaderText(std::uint64_t length) {
  return "not a container: " + std::to_string(length) + " bytes, shorter than the " +
         std::to_string(kContainerHeaderSize) + "-byte header";
}

namespace {

// The singular is for exactly 1, so zero gives "0 bytes".
std::string Bytes(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

std::string DecodeVerdict::Text(const std::string& name) const {
  // A negative size counts as 0 here, since the cast would wrap it to a huge number; the text for
  // kSizeRefused prints the signed field instead.
  const std::uint64_t declared = Declared > 0 ? static_cast<std::uint64_t>(Declared) : 0;
  switch (Kind) {
    case VerdictKind::kGood:
      return "good";
    case VerdictKind::kHeaderRefused:
      return HeaderRefusalMessage(Header, name);
    case VerdictKind::kSizeRefused:
      return "declares a negative size (" + std::to_string(Declared) + "): it decodes to nothing";
    case VerdictKind::kCutShort:
      // With zero bits the decode ran on past the end, so Produced doesn't tell where the stream
      // ended and no count is given.
      if (Rule == PastEnd::kZeroBits)
        return "the stream is cut short; the missing bits were decoded as zeros, as the launcher does";
      // With 100 declared and 40 produced: "ends after 40 of the 100 bytes it declares (60 bytes
      // missing)".
      return "the stream is cut short: it ends after " + std::to_string(Produced) + " of the " +
             Bytes(declared) + " it declares (" + Bytes(declared - Produced) + " missing)";
    case VerdictKind::kTooLong:
      return "decodes to " + std::to_string(Produced) + " bytes, " + std::to_string(Produced - declared) +
             " more than the declared " + std::to_string(Declared);
    case VerdictKind::kPastLimit:
      return "decodes to more than the " + Bytes(Limit) + " that it may write";
  }
  // Every VerdictKind has returned by here; only a value outside the enum gets the empty text.
  return {};
}
