// The tools' one UTF-8 decoder and one surrogate pairing, as the resource
// reader and writer and the DER reader use them: the strict form names the
// byte at fault, the DER display shows U+FFFD for each byte that starts no
// character, and UTF-16 reads the same in either byte order.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tests/host/test_support.h"
#include "tools/launcher_reader/der.h"
#include "tools/launcher_reader/pe_resources.h"
#include "tools/launcher_reader/utf8.h"

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::u16string strict;  // as UTF-16, when it is UTF-8
  std::string fault;      // what the strict decoder says, when it is not
  std::string shown;      // what the DER display shows
};

void PrintTo(const Utf8Case& c, std::ostream* out) { *out << c.name; }

class Utf8Decoding : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, StrictNamesTheByteAndTheDisplayReplacesIt) {
  const Utf8Case& c = GetParam();
  if (c.fault.empty()) {
    EXPECT_EQ(Utf8ToUtf16(c.bytes, "the name"), c.strict);
  } else {
    try {
      Utf8ToUtf16(c.bytes, "the name");
      ADD_FAILURE() << "taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "the name is not UTF-8: " + c.fault);
    }
  }
  Bytes encoding{der::kUtf8String, static_cast<std::uint8_t>(c.bytes.size())};
  encoding.insert(encoding.end(), c.bytes.begin(), c.bytes.end());
  DerReader r(encoding, "the case");
  EXPECT_EQ(DisplayString(r.Read("string")), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decoding,
    testing::Values(
        Utf8Case{"TwoByteCharacter", "A\xC3\xBC", u"A\u00FC", "", "A\xC3\xBC"},
        Utf8Case{"FourByteCharacter", "\xF0\x9F\x98\x80", u"\U0001F600", "", "\xF0\x9F\x98\x80"},
        Utf8Case{"NoStart", "ab\x80", u"", "byte 2 cannot start a character", "ab" + kReplacement},
        Utf8Case{"CutShort", "a\xE2\x82", u"", "the character at byte 1 is cut short",
                 "a" + kReplacement + kReplacement},
        Utf8Case{"NoContinuation", "\xC3" "A", u"", "byte 1 is not a continuation byte", kReplacement + "A"},
        Utf8Case{"Overlong", "\xC0\xAF", u"", "the character at byte 0 is overlong, a surrogate or past U+10FFFF",
                 kReplacement + kReplacement},
        Utf8Case{"Surrogate", "x\xED\xA0\x80", u"",
                 "the character at byte 1 is overlong, a surrogate or past U+10FFFF",
                 "x" + kReplacement + kReplacement + kReplacement},
        Utf8Case{"PastTheLastCodePoint", "\xF4\x90\x80\x80", u"",
                 "the character at byte 0 is overlong, a surrogate or past U+10FFFF",
                 kReplacement + kReplacement + kReplacement + kReplacement}),
    [](const auto& info) { return std::string(info.param.name); });

struct Utf16Case {
  const char* name;
  std::u16string units;
  std::string text;
};

void PrintTo(const Utf16Case& c, std::ostream* out) { *out << c.name; }

class SurrogatePairing : public testing::TestWithParam<Utf16Case> {};

// A resource name (UTF-16LE) and a BMPString (UTF-16BE) pair surrogates alike.
TEST_P(SurrogatePairing, IsTheSameInEitherByteOrder) {
  const Utf16Case& c = GetParam();
  Bytes little, big{der::kBmpString, static_cast<std::uint8_t>(2 * c.units.size())};
  for (const char16_t u : c.units) {
    little.push_back(static_cast<std::uint8_t>(u & 0xFF));
    little.push_back(static_cast<std::uint8_t>(u >> 8));
    big.push_back(static_cast<std::uint8_t>(u >> 8));
    big.push_back(static_cast<std::uint8_t>(u & 0xFF));
  }
  EXPECT_EQ(Utf16ToUtf8(little), c.text);
  DerReader r(big, "the case");
  EXPECT_EQ(DisplayString(r.Read("string")), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SurrogatePairing,
    testing::Values(Utf16Case{"Pair", u"a\xD83D\xDE00", "a\xF0\x9F\x98\x80"},
                    Utf16Case{"HighWithoutLow", std::u16string{0xD83D, u'A'}, kReplacement + "A"},
                    Utf16Case{"LowAlone", std::u16string{0xDE00, u'A'}, kReplacement + "A"},
                    Utf16Case{"HighAtTheEnd", std::u16string{u'A', 0xD83D}, "A" + kReplacement},
                    Utf16Case{"TwoHighs", std::u16string{0xD83D, 0xD83D, 0xDE00},
                              kReplacement + "\xF0\x9F\x98\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
