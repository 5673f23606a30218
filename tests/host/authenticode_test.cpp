// The signature reader of hzl list and verify: the DER reader on good and
// broken encodings, names and strings as people see them (and never as
// terminal controls), Authenticode signatures built here piece by piece with
// one piece changed at a time, the certificate table's place in a file, and
// what hzl list and verify say of a signed launcher.
// Signatures made by osslsigncode are read in the Windows tree's signing
// test; here every case is small and exact.
#include "tools/hzl/authenticode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/host/hzl_run_support.h"
#include "tests/host/launcher_like.h"
#include "tests/host/pe_image_builder.h"
#include "tests/host/test_support.h"
#include "tools/hzl/der.h"

using namespace payload_test;
using ::testing::HasSubstr;

namespace {

using Bytes = std::vector<std::uint8_t>;

// --- A small DER writer for the cases -------------------------------------

Bytes Tlv(std::uint8_t tag, const Bytes& content) {
  // Writes tag, length and content in DER. The length takes the short form below 128 and otherwise
  // the long form, so 300 bytes of content get the header 82 01 2C after the tag.
  Bytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    Bytes length;
    // Inserting each lower byte's successor in front gives big-endian order, and stopping at zero
    // leaves no leading zero octet, as DER demands. For 300 this yields 2C, then 01 2C.
    for (std::size_t v = n; v; v >>= 8) length.insert(length.begin(), static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// Joins encodings without a header of their own, for fields that get their enclosing tag later or
// from the caller.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Seq(std::initializer_list<Bytes> parts) {
  return Tlv(der::kSequence, Cat(parts));
}
// The elements stay in the order given; nothing is sorted here.
Bytes Set(std::initializer_list<Bytes> parts) {
  return Tlv(der::kSet, Cat(parts));
}
// Explicit tagging keeps the inner value's own tag and length inside the context tag. Where a
// field is tagged implicitly, the cases call Tlv with the context tag and bare content instead.
Bytes Explicit(unsigned n, const Bytes& inner) {
  return Tlv(der::ContextConstructed(n), inner);
}
Bytes Str(std::uint8_t tag, const std::string& text) {
  return Tlv(tag, Bytes(text.begin(), text.end()));
}
// The bytes are written as they stand, so the caller supplies big-endian two's complement, with a
// leading zero if a positive number has its top bit set.
Bytes Int(Bytes value) {
  return Tlv(der::kInteger, value);
}

// Encodes a dotted decimal identifier. It needs at least two arcs, since the first two are read
// without a check, and std::stoull throws on an arc that does not start with a number.
Bytes Oid(const std::string& dotted) {
  std::vector<std::uint64_t> arcs;
  for (std::size_t at = 0;;) {
    const std::size_t dot = dotted.find('.', at);
    // For the last arc dot is npos, and the huge count that results makes substr run to the end of
    // the string.
    arcs.push_back(std::stoull(dotted.substr(at, dot - at)));
    if (dot == std::string::npos) break;
    at = dot + 1;
  }
  // The first two arcs share one number, 40 * X + Y.
  std::vector<std::uint64_t> numbers{arcs[0] * 40 + arcs[1]};
  // The remaining arcs each stand for themselves, so 1.2.840 becomes the two numbers 42 and 840.
  numbers.insert(numbers.end(), arcs.begin() + 2, arcs.end());
  Bytes content;
  for (std::uint64_t n : numbers) {
    // Base 128, lowest group first and higher groups put in front. Only the last byte has its top
    // bit clear, which marks the end of the number: 840 is 6 * 128 + 72, hence 86 48.
    Bytes groups{static_cast<std::uint8_t>(n & 0x7F)};
    for (n >>= 7; n; n >>= 7)
      groups.insert(groups.begin(), static_cast<std::uint8_t>(0x80 | (n & 0x7F)));
    content.insert(content.end(), groups.begin(), groups.end());
  }
  return Tlv(der::kObjectIdentifier, content);
}

const char kSha256[] = "2.16.840.1.101.3.4.2.1";
const char kSignedData[] = "1.2.840.113549.1.7.2";
const char kIndirectData[] = "1.3.6.1.4.1.311.2.1.4";

// One relative distinguished name with a single attribute. A name part with several attributes has
// to be put together by hand from Set and Seq.
Bytes Attribute(const std::string& type, const Bytes& value) {
  return Set({Seq({Oid(type), value})});
}
Bytes Name(std::initializer_list<Bytes> rdns) {
  return Seq(rdns);
}
Bytes Algorithm(const std::string& oid) {
  return Seq({Oid(oid), Tlv(der::kNull, {})});
}

// Lays out an X.509 version 3 certificate (the version field holds 2) with the fields in their
// standard order. Key and signature are filler, so it can be found and its names read, but no
// cryptographic check could succeed on it.
Bytes Certificate(const Bytes& serial, const Bytes& issuer, const Bytes& subject) {
  const Bytes validity =
      Seq({Str(der::kUtcTime, "260101000000Z"), Str(der::kUtcTime, "270101000000Z")});
  // The first content byte of a BIT STRING counts the unused bits, so the 0 belongs to the format
  // and is not part of the filler.
  const Bytes key = Seq({Algorithm("1.2.840.113549.1.1.1"), Tlv(der::kBitString, {0, 1, 2, 3})});
  const Bytes tbs = Seq({Explicit(0, Int({2})), Int(serial), Algorithm("1.2.840.113549.1.1.11"),
                         issuer, validity, subject, key});
  return Seq({tbs, Algorithm("1.2.840.113549.1.1.11"), Tlv(der::kBitString, {0, 9, 9})});
}

// One Authenticode signature, piece by piece; each case changes one piece.
struct SignatureParts {
  // The default values together make a signature that reads without error; a case that changes one
  // field can therefore put the outcome down to that field.
  std::string ContentType = kSignedData;
  std::string SignedContentType = kIndirectData;
  std::string DigestOid = kSha256;
  // Encoded from country down to common name. The reader shows names in the reverse order, so the
  // tests expect CN first and C last.
  Bytes Subject = Name({Attribute("2.5.4.6", Str(der::kPrintableString, "DE")),
                        Attribute("2.5.4.10", Str(der::kUtf8String, "Kestrune GmbH")),
                        Attribute("2.5.4.3", Str(der::kUtf8String, "Velmora Release"))});
  Bytes Issuer = Name({Attribute("2.5.4.3", Str(der::kUtf8String, "Test CA"))});
  Bytes Serial = {0x01, 0x23};
  // Setting this changes only the serial number in the signer info. The certificate keeps Serial,
  // so the two no longer match.
  std::optional<Bytes> SignerSerial;  // default: Serial
  bool WithCertificate = true;
  bool WithSigner = true;
  bool SignerByKeyIdentifier = false;
  // Left empty, the whole [1] field is omitted. Otherwise it holds the attributes one after
  // another, without an enclosing SET tag, because BuildSignature adds the context tag.
  std::optional<Bytes> Unauthenticated;  // the content of [1]
};

// Builds from the inside out: the indirect data with its digest, the certificates, the signer
// info, then the SignedData around them and the outer ContentInfo.
Bytes BuildSignature(const SignatureParts& s) {
  // The digest is 32 filler bytes whatever DigestOid says, and it matches no real file.
  const Bytes digest = Seq({Algorithm(s.DigestOid), Tlv(der::kOctetString, Bytes(32, 0xAB))});
  const Bytes content = Seq(
      {Oid(s.SignedContentType), Explicit(0, Seq({Seq({Oid("1.3.6.1.4.1.311.2.1.15")}), digest}))});
  // Another certificate first: the signer's is found by issuer and serial.
  const Bytes other =
      Certificate({0x05}, s.Issuer, Name({Attribute("2.5.4.3", Str(der::kUtf8String, "Other"))}));
  // The other certificate has the same issuer and differs in its serial number, 05 against 0123 by
  // default. A lookup by issuer alone would stop at it and report "Other" as the signer.
  Bytes certificates = other;
  if (s.WithCertificate) {
    const Bytes mine = Certificate(s.Serial, s.Issuer, s.Subject);
    certificates.insert(certificates.end(), mine.begin(), mine.end());
  }
  // A signer may be named by key identifier, under the primitive tag [0], or by issuer and serial
  // number. The serial falls back to the certificate's own unless a case overrides it.
  const Bytes id = s.SignerByKeyIdentifier
                       ? Tlv(0x80, {1, 2, 3, 4})
                       : Seq({s.Issuer, Int(s.SignerSerial.value_or(s.Serial))});
  // The fields are joined without their SEQUENCE header because the optional [1] has to come last
  // inside the same sequence. The header is added once the length is final.
  Bytes signer_fields = Cat({Int({1}), id, Algorithm(s.DigestOid),
                             Algorithm("1.2.840.113549.1.1.1"), Tlv(der::kOctetString, {7, 7, 7})});
  if (s.Unauthenticated)
    signer_fields = Cat({signer_fields, Tlv(der::ContextConstructed(1), *s.Unauthenticated)});
  const Bytes signer = Tlv(der::kSequence, signer_fields);
  const Bytes signers = s.WithSigner ? Set({signer}) : Set({});
  // The certificates are implicitly tagged: [0] takes the place of the SET tag, so they follow it
  // directly. Wrapping them with Explicit would add a level that the format does not have.
  const Bytes signed_data = Seq({Int({1}), Set({Algorithm(s.DigestOid)}), content,
                                 Tlv(der::ContextConstructed(0), certificates), signers});
  return Seq({Oid(s.ContentType), Explicit(0, signed_data)});
}

// A WIN_CERTIFICATE entry around `content`, padded to 8 bytes.
Bytes Entry(const Bytes& content, std::uint16_t revision = 0x0200, std::uint16_t type = 2) {
  // Room for the fixed header comes first, since the three fields are then written in place at
  // offsets 0, 4 and 6.
  Bytes out(8);
  // The declared length covers header and content but not the padding. With 3 bytes of content it
  // is 11, while the entry takes up 16 bytes and a following entry starts at offset 16.
  PutLe32(out, 0, static_cast<std::uint32_t>(8 + content.size()));
  PutLe16(out, 4, revision);
  PutLe16(out, 6, type);
  out.insert(out.end(), content.begin(), content.end());
  out.resize((out.size() + 7) / 8 * 8);
  return out;
}

// Takes the parts through the whole path, from encoding and table entry to the reader. A
// SignatureFormatError passes through to the caller, which the damage cases rely on.
SignatureInfo Read(const SignatureParts& parts) {
  return ReadCertificateTable(Entry(BuildSignature(parts)));
}

// --- The DER reader --------------------------------------------------------

TEST(DerReader, ReadsNestedValuesAndLongLengths) {
  // 300 bytes is too long for a one-byte length, which forces the long form with two length
  // octets.
  const Bytes inner(300, 0x41);
  const Bytes bytes = Seq({Int({5}), Tlv(der::kOctetString, inner), Str(der::kUtf8String, "x")});
  DerReader top(bytes, "the case");
  DerReader seq(top.Expect(der::kSequence, "outer"), "the outer sequence");
  // Checks that nothing is left beside the outer sequence, whose content the second reader walks.
  top.ExpectEnd("the outer sequence");
  EXPECT_EQ(seq.Expect(der::kInteger, "number").Content.size(), 1u);
  // The next value is an OCTET STRING, so asking for a SET must return nothing and leave the
  // reader where it is. Reading the octets afterwards proves that nothing was skipped.
  EXPECT_FALSE(seq.ReadOptional(der::kSet, "a set").has_value());
  const DerValue octets = seq.Expect(der::kOctetString, "octets");
  EXPECT_EQ(octets.Content.size(), 300u);
  EXPECT_EQ(octets.Encoding.size(), 304u);  // tag, 0x82, two length octets
  EXPECT_EQ(DisplayString(seq.Read("text")), "x");
  EXPECT_TRUE(seq.AtEnd());
  // At the end there is no tag to look at, so even peeking must throw.
  EXPECT_THAT([&] { seq.PeekTag(); }, ::testing::Throws<DerError>());
}

TEST(DerReader, NamesTheTagItExpected) {
  const Bytes bytes = Int({1});
  DerReader r(bytes, "the case");
  try {
    r.Expect(der::kSequence, "signer info");
    FAIL() << "no DerError";
  } catch (const DerError& e) {
    // The message has to carry the reader's label, the field's name, the offset and both tags,
    // since that is all a user gets for finding the damage.
    EXPECT_THAT(e.what(),
                HasSubstr("the case: signer info at offset 0: tag 0x02 where 0x30 was expected"));
  }
}

// The label becomes part of the test's name, so within a suite it must be unique and limited to
// characters that GoogleTest accepts there. The message need only occur somewhere in the error
// text.
struct BrokenDer {
  const char* label;
  Bytes bytes;
  const char* message;
};

class BrokenEncoding : public ::testing::TestWithParam<BrokenDer> {};

TEST_P(BrokenEncoding, IsRefusedWithItsCause) {
  const BrokenDer& c = GetParam();
  DerReader r(c.bytes, "the case");
  try {
    r.Read("value");
    FAIL() << "no DerError";
  } catch (const DerError& e) {
    EXPECT_THAT(e.what(), HasSubstr(c.message));
  }
}

// Each encoding breaks one rule of the header. In 1F the five low bits are all set, which
// announces a longer tag; 80 is the indefinite length, which BER allows and DER does not. 81 05
// and 82 00 90 hold lengths that 05 and 81 90 would express. In the last case a check that added
// the 6 header bytes to FFFFFFFF in 32 bits would wrap round to 5 and let the length pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenEncoding,
    ::testing::Values(
        BrokenDer{"Empty", {}, "cut short (0 bytes left)"},
        BrokenDer{"TagAlone", {0x30}, "cut short (1 bytes left)"},
        BrokenDer{"HighTagNumber", {0x1F, 0x81, 0x00}, "a tag number above 30"},
        BrokenDer{"IndefiniteLength", {0x30, 0x80, 0x00, 0x00}, "an indefinite length"},
        BrokenDer{"FiveLengthOctets", {0x04, 0x85, 0, 0, 0, 0, 1, 0}, "a length of 5 octets"},
        BrokenDer{"LengthCutShort", {0x04, 0x82, 0x01}, "cut short in its length"},
        BrokenDer{"LongFormForAShortLength",
                  {0x04, 0x81, 0x05, 1, 2, 3, 4, 5},
                  "longer than it needs to be"},
        BrokenDer{"LengthWithALeadingZero", {0x04, 0x82, 0x00, 0x90}, "longer than it needs to be"},
        BrokenDer{"ContentPastTheEnd",
                  {0x04, 0x05, 1, 2},
                  "declares 5 bytes of content, but only 2 are left"},
        BrokenDer{
            "FourGigabytes", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0}, "declares 4294967295 bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

struct OidCase {
  const char* label;
  Bytes content;
  const char* text;  // nullptr: refused
};

class OidDecoding : public ::testing::TestWithParam<OidCase> {};

// A null text selects the refusal branch, so one table holds both the good and the bad encodings.
TEST_P(OidDecoding, GivesTheDottedFormOrRefuses) {
  const OidCase& c = GetParam();
  if (c.text) {
    EXPECT_EQ(OidText(c.content), c.text);
  } else {
    EXPECT_THROW(OidText(c.content), DerError);
  }
}

// The first number is split back into two arcs: 2A is 42, hence 1.2. For 88 37 it is 8 * 128 + 55
// = 1079, and as the first arc is at most 2, taking off 80 gives 2.999. An arc starting with 80
// has an empty leading group, and one ending on a byte with its top bit set lacks its last group.
INSTANTIATE_TEST_SUITE_P(
    Cases, OidDecoding,
    ::testing::Values(OidCase{"SignedData",
                              {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02},
                              "1.2.840.113549.1.7.2"},
                      OidCase{"CommonName", {0x55, 0x04, 0x03}, "2.5.4.3"},
                      OidCase{"FirstArcTwoAboveForty", {0x88, 0x37}, "2.999"},
                      OidCase{"Empty", {}, nullptr},
                      OidCase{"PaddedArc", {0x2A, 0x80, 0x01}, nullptr},
                      OidCase{"LastArcCutShort", {0x2A, 0x86}, nullptr},
                      OidCase{"ArcPast64Bits",
                              {0x2A, 0x81, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
                              nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

struct StringCase {
  const char* label;
  std::uint8_t tag;
  Bytes content;
  std::string shown;
};

class StringDisplay : public ::testing::TestWithParam<StringCase> {};

// The content goes through Tlv and the reader first, because the tag decides which character
// encoding DisplayString applies.
TEST_P(StringDisplay, ShowsCharactersAndNeverControls) {
  const StringCase& c = GetParam();
  const Bytes encoding = Tlv(c.tag, c.content);
  DerReader r(encoding, "the case");
  EXPECT_EQ(DisplayString(r.Read("string")), c.shown);
}

// EF BF BD is U+FFFD, the replacement character. The overlong C0 AF and the encoded surrogate ED
// A0 80 yield one for each byte. Control characters come out as visible text such as \x1B, so a
// name cannot steer the terminal. The pair D83D DE00 gives 10000 + (3D << 10) + 200 = 1F600 in
// hexadecimal, the same character that the UniversalString case spells directly. Some literals are
// split before "d" because it would otherwise be taken as another digit of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, StringDisplay,
    ::testing::Values(
        StringCase{"Utf8",
                   der::kUtf8String,
                   {'S', 0xC3, 0xBC, 'd'},
                   "S\xC3\xBC"
                   "d"},
        StringCase{"Utf8CutShort", der::kUtf8String, {'S', 0xC3}, "S\xEF\xBF\xBD"},
        StringCase{"Utf8Overlong", der::kUtf8String, {0xC0, 0xAF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        StringCase{"Utf8Surrogate",
                   der::kUtf8String,
                   {0xED, 0xA0, 0x80},
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        StringCase{"Utf8Escape", der::kUtf8String, {'a', 0x1B, '[', '2', 'J'}, "a\\x1B[2J"},
        StringCase{"Utf8C1Control", der::kUtf8String, {0xC2, 0x9B, 'm'}, "\\x9Bm"},
        StringCase{"Bmp",
                   der::kBmpString,
                   {0x00, 'S', 0x00, 0xFC, 0x00, 'd'},
                   "S\xC3\xBC"
                   "d"},
        StringCase{
            "BmpSurrogatePair", der::kBmpString, {0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
        StringCase{"BmpOddLength", der::kBmpString, {0x00, 'A', 0x00}, "A\xEF\xBF\xBD"},
        StringCase{"Universal",
                   der::kUniversalString,
                   {0, 0, 0, 'A', 0, 1, 0xF6, 0x00},
                   "A\xF0\x9F\x98\x80"},
        StringCase{"TeletexAsLatin1", der::kTeletexString, {'M', 0xFC, 'n'}, "M\xC3\xBCn"},
        StringCase{"PrintableWithNewline", der::kPrintableString, {'A', '\n', 'B'}, "A\\x0AB"}),
    [](const auto& info) { return std::string(info.param.label); });

// --- Signatures ------------------------------------------------------------

TEST(ReadCertificateTable, NamesTheSignerItsIssuerAndTheDigest) {
  // Empty braces give the default parts, so this is the undamaged signature that the other cases
  // depart from.
  const SignatureInfo info = Read({});
  EXPECT_EQ(info.Signer, "CN=Velmora Release, O=Kestrune GmbH, C=DE");
  EXPECT_EQ(info.Issuer, "CN=Test CA");
  EXPECT_EQ(info.DigestAlgorithm, "SHA-256");
  EXPECT_FALSE(info.TimeStamp.has_value());
  EXPECT_EQ(DescribeSignature(info),
            "signed by CN=Velmora Release, O=Kestrune GmbH, C=DE (issued by CN=Test CA); "
            "Authenticode with "
            "SHA-256, not time-stamped");
}

TEST(ReadCertificateTable, WritesNamesAsDistinguishedNamesAreWritten) {
  SignatureParts parts;
  // The parts of the name are shown last to first, but two attributes within one part keep their
  // order and are joined by " + ". A comma or plus inside a value is escaped. An attribute of
  // unknown type is shown by its identifier and the hex of its whole encoding, tag and length
  // included: 04 02 CA FE. The BMPString needs its explicit length of 6, as it begins with a zero
  // byte.
  parts.Subject =
      Name({Set({Seq({Oid("2.5.4.10"), Str(der::kUtf8String, "Smith, Jones + Co")}),
                 Seq({Oid("2.5.4.11"), Str(der::kUtf8String, "R&D")})}),
            Attribute("1.2.3.4", Tlv(der::kOctetString, {0xCA, 0xFE})),
            Attribute("2.5.4.3", Str(der::kBmpString, std::string("\0S\0\xFC\0d", 6)))});
  EXPECT_EQ(Read(parts).Signer,
            "CN=S\xC3\xBC"
            "d, 1.2.3.4=#0402CAFE, O=Smith\\, Jones \\+ Co + OU=R&D");
}

TEST(ReadCertificateTable, ADigestOtherThanSha256IsNamed) {
  SignatureParts parts;
  // A known digest identifier is shown by name and an unknown one in dotted form, without an
  // error. The digest bytes stay the same, so the name can only come from the identifier.
  parts.DigestOid = "1.3.14.3.2.26";
  EXPECT_EQ(Read(parts).DigestAlgorithm, "SHA-1");
  parts.DigestOid = "1.2.3.4.5";
  EXPECT_EQ(Read(parts).DigestAlgorithm, "1.2.3.4.5");
}

// A time stamp token is a SignedData of its own, whose content is the TSTInfo wrapped in an OCTET
// STRING. The time is the fifth field, after version, policy, imprint and serial number. The
// caller passes it complete with its tag.
Bytes Rfc3161Token(const Bytes& time) {
  const Bytes tst_info =
      Seq({Int({1}), Oid("1.2.3.4.1"), Seq({Algorithm(kSha256), Tlv(der::kOctetString, {1})}),
           Int({9}), time});
  const Bytes encapsulated =
      Seq({Oid("1.2.840.113549.1.9.16.1.4"), Explicit(0, Tlv(der::kOctetString, tst_info))});
  return Seq(
      {Oid(kSignedData), Explicit(0, Seq({Int({3}), Set({Algorithm(kSha256)}), encapsulated}))});
}

// The older form of time stamp is a bare signer info rather than a SignedData. Its time is the
// signing-time attribute among the authenticated attributes under [0].
Bytes CounterSignature(const Bytes& time) {
  const Bytes attributes =
      Tlv(der::ContextConstructed(0), Seq({Oid("1.2.840.113549.1.9.5"), Set({time})}));
  return Seq({Int({1}), Seq({Name({}), Int({1})}), Algorithm(kSha256), attributes,
              Algorithm("1.2.840.113549.1.1.1"), Tlv(der::kOctetString, {1})});
}

// An empty time means that the reader must report no time stamp at all, not an error.
struct TimeStampCase {
  const char* label;
  Bytes unauthenticated;
  std::optional<std::string> time;
  std::size_t nested;
};

class TimeStamps : public ::testing::TestWithParam<TimeStampCase> {};

TEST_P(TimeStamps, AreReadFromTheUnauthenticatedAttributes) {
  const TimeStampCase& c = GetParam();
  SignatureParts parts;
  parts.Unauthenticated = c.unauthenticated;
  const SignatureInfo info = Read(parts);
  EXPECT_EQ(info.TimeStamp, c.time);
  EXPECT_EQ(info.NestedSignatures, c.nested);
}

// UTCTime has two-digit years: from 50 on they belong to the 1900s and below that to the 2000s, so
// 99 is 1999 and 49 is 2049. Fractions of a second are dropped. A time with an offset instead of Z
// is passed on unconverted. Nested signatures are counted by the members of the attribute's SET,
// which is why stubs holding just an identifier are enough. An unknown attribute is passed over.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeStamps,
    ::testing::Values(
        TimeStampCase{"Rfc3161",
                      Seq({Oid("1.3.6.1.4.1.311.3.3.1"),
                           Set({Rfc3161Token(Str(der::kGeneralizedTime, "20261216090333Z"))})}),
                      "2026-12-16 09:03:33 UTC", 0},
        TimeStampCase{"Rfc3161WithFractions",
                      Seq({Oid("1.3.6.1.4.1.311.3.3.1"),
                           Set({Rfc3161Token(Str(der::kGeneralizedTime, "20261216090333.25Z"))})}),
                      "2026-12-16 09:03:33 UTC", 0},
        TimeStampCase{"CounterSignatureIn1999",
                      Seq({Oid("1.2.840.113549.1.9.6"),
                           Set({CounterSignature(Str(der::kUtcTime, "991231235959Z"))})}),
                      "1999-12-31 23:59:59 UTC", 0},
        TimeStampCase{"CounterSignatureIn2049",
                      Seq({Oid("1.2.840.113549.1.9.6"),
                           Set({CounterSignature(Str(der::kUtcTime, "491231235959Z"))})}),
                      "2049-12-31 23:59:59 UTC", 0},
        TimeStampCase{
            "LocalTimeShownAsItStands",
            Seq({Oid("1.2.840.113549.1.9.6"),
                 Set({CounterSignature(Str(der::kGeneralizedTime, "20261216090333+0100"))})}),
            "20261216090333+0100", 0},
        TimeStampCase{"NestedSignatures",
                      Seq({Oid("1.3.6.1.4.1.311.2.4.1"),
                           Set({Seq({Oid(kSignedData)}), Seq({Oid(kSignedData)})})}),
                      std::nullopt, 2},
        TimeStampCase{"UnknownAttribute", Seq({Oid("1.2.3"), Set({Int({1})})}), std::nullopt, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// The function pointer accepts the lambdas in the table because they capture nothing.
struct DamageCase {
  const char* label;
  void (*damage)(SignatureParts&);
  const char* message;
};

class DamagedSignature : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedSignature, IsRefusedWithItsCause) {
  const DamageCase& c = GetParam();
  SignatureParts parts;
  // The damage is applied to fresh default parts, so no case can influence another.
  c.damage(parts);
  try {
    Read(parts);
    FAIL() << "no SignatureFormatError";
  } catch (const SignatureFormatError& e) {
    EXPECT_THAT(e.what(), HasSubstr(c.message));
  }
}

// The two certificate cases reach the same refusal from opposite sides: in one the certificate is
// gone, in the other it is there but the signer asks for serial 7F. The messages quote the serial
// the signer asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedSignature,
    ::testing::Values(
        DamageCase{"NotSignedData",
                   [](SignatureParts& s) { s.ContentType = "1.2.840.113549.1.7.1"; },
                   "holds content of type 1.2.840.113549.1.7.1, not PKCS #7 SignedData"},
        DamageCase{"SignsSomethingElse",
                   [](SignatureParts& s) { s.SignedContentType = "1.2.840.113549.1.7.1"; },
                   "not the digest of an executable"},
        DamageCase{"SignerCertificateMissing", [](SignatureParts& s) { s.WithCertificate = false; },
                   "the signer's certificate (issuer CN=Test CA, serial number 0123) is not in the "
                   "signature"},
        DamageCase{"SignerNamesAnotherSerial",
                   [](SignatureParts& s) { s.SignerSerial = Bytes{0x7F}; },
                   "serial number 7F) is not in the signature"},
        DamageCase{"SignerByKeyIdentifier",
                   [](SignatureParts& s) { s.SignerByKeyIdentifier = true; }, "by key identifier"},
        DamageCase{"NoSigner", [](SignatureParts& s) { s.WithSigner = false; }, "names no signer"},
        DamageCase{
            "BrokenTimeStamp",
            [](SignatureParts& s) {
              // The token holds nothing but a wrong type, so the message also shows that the type
              // is judged first. A broken time stamp makes the whole signature unreadable instead
              // of counting as none.
              s.Unauthenticated = Seq({Oid("1.3.6.1.4.1.311.3.3.1"), Set({Seq({Oid("1.2.3")})})});
            },
            "the time stamp token holds content of type 1.2.3"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReadCertificateTable, EveryCutOfASignatureIsRefused) {
  const Bytes whole = BuildSignature({});
  // Starts with an empty content and stops one byte short of the whole, which would be accepted.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    // Entry pads the cut with zeros, but the length it declares leaves them out, so the reader can
    // tell where the cut is.
    EXPECT_THROW(ReadCertificateTable(Entry(cut)), SignatureFormatError)
        << "cut to " << size << " bytes";
  }
}

struct TableCase {
  const char* label;
  Bytes table;
  const char* message;
};

class DamagedTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(DamagedTable, IsRefusedWithItsCause) {
  try {
    ReadCertificateTable(GetParam().table);
    FAIL() << "no SignatureFormatError";
  } catch (const SignatureFormatError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
  }
}

// Overwrites the length field of a finished copy and leaves the bytes alone, so that the declared
// and the actual size disagree.
Bytes WithLength(Bytes entry, std::uint32_t length) {
  PutLe32(entry, 0, length);
  return entry;
}

// A length of 4 could not even hold the 8-byte header, and 100000 reaches beyond the table.
// Revision 0x0300 appears in decimal, as 768. An entry of type 1 is well formed but no
// Authenticode signature, so a table with only that ends like an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedTable,
    ::testing::Values(
        TableCase{"Empty", {}, "holds no Authenticode signature"},
        TableCase{"HeaderCutShort", {16, 0, 0, 0, 0}, "entry at offset 0 is cut short (5 bytes)"},
        TableCase{"LengthBelowTheHeader", WithLength(Entry({}), 4), "declares 4 bytes"},
        TableCase{"LengthPastTheTable", WithLength(Entry(BuildSignature({})), 100000),
                  "declares 100000 bytes"},
        TableCase{"UnknownRevision", Entry(BuildSignature({}), 0x0300), "unknown revision 768"},
        TableCase{"OnlyAnX509Entry", Entry(BuildSignature({}), 0x0200, 1),
                  "holds no Authenticode signature"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ReadCertificateTable, SkipsEntriesOfOtherTypes) {
  // Three bytes of content make this entry end off the 8-byte grid. The second is found only if
  // the reader rounds the declared 11 up to 16.
  Bytes table = Entry({1, 2, 3}, 0x0200, 1);
  const Bytes second = Entry(BuildSignature({}));
  table.insert(table.end(), second.begin(), second.end());
  EXPECT_EQ(ReadCertificateTable(table).Issuer, "CN=Test CA");
}

// --- The table's place in the file ----------------------------------------

struct SignedImage {
  Bytes File;
  std::size_t SecurityEntry = 0;  // file offset of the data directories' entry 4
};

// `image` (a PE32 image) with `table` appended at an 8-byte boundary, as
// the certificate table, and `trailing` bytes after it.
SignedImage WithTable(Bytes image, const Bytes& table, std::size_t trailing = 0) {
  // The PE header's offset stands at 3C; 4 bytes of signature and 20 of file header precede the
  // optional header. This must be worked out before the image is moved from.
  const std::size_t optional_header = Le32At(image, 0x3C) + 4 + 20;
  // In a PE32 optional header the data directories start at byte 96 and take 8 bytes each. With
  // the PE header at 80 hex, entry 4 lies at 128 + 24 + 96 + 32 = 280.
  SignedImage s{std::move(image), optional_header + 96 + 4 * 8};
  // Rounds up to the next multiple of 8, so a file of 1001 bytes gets its table at 1008 and the
  // gap is filled with zeros.
  const std::size_t at = (s.File.size() + 7) / 8 * 8;
  s.File.resize(at);
  s.File.insert(s.File.end(), table.begin(), table.end());
  s.File.resize(s.File.size() + trailing, 0xEE);
  // Unlike the other directories, this one holds a file offset and not an address in memory. The
  // size leaves out the trailing bytes, which is what makes them stand outside the table.
  PutLe32(s.File, s.SecurityEntry, static_cast<std::uint32_t>(at));
  PutLe32(s.File, s.SecurityEntry + 4, static_cast<std::uint32_t>(table.size()));
  return s;
}

SignedImage ImageWithTable(const Bytes& table, std::size_t trailing = 0) {
  return WithTable(BuildTestImage({NamedResource("FILE", "TEST1", 0, {1, 2, 3})}).Bytes, table,
                   trailing);
}

TEST(ExamineSignature, AnImageWithoutATableIsNotSigned) {
  const TestImage img = BuildTestImage({NamedResource("FILE", "TEST1", 0, {1})});
  // No table means neither a signature nor a problem; callers can tell unsigned from damaged by
  // the empty problem list.
  const SignatureReport report = ExamineSignature(img.Bytes);
  EXPECT_FALSE(report.Info.has_value());
  EXPECT_TRUE(report.Problems.empty());
}

TEST(ExamineSignature, ReadsTheTableAtTheEndOfTheFile) {
  const SignedImage s = ImageWithTable(Entry(BuildSignature({})));
  const SignatureReport report = ExamineSignature(s.File);
  ASSERT_TRUE(report.Info.has_value());
  EXPECT_EQ(report.Info->Signer, "CN=Velmora Release, O=Kestrune GmbH, C=DE");
  EXPECT_TRUE(report.Problems.empty());
}

TEST(ExamineSignature, BytesAfterTheTableAreAProblem) {
  const SignedImage s = ImageWithTable(Entry(BuildSignature({})), 24);
  const SignatureReport report = ExamineSignature(s.File);
  // The signature is still read and reported, alongside the problem.
  EXPECT_TRUE(report.Info.has_value());
  EXPECT_THAT(report.Problems,
              ::testing::ElementsAre(HasSubstr(
                  "24 bytes follow the certificate table, and no signature covers them")));
}

TEST(ExamineSignature, ATableOutsideTheFileIsAProblem) {
  SignedImage s = ImageWithTable(Entry(BuildSignature({})));
  // One more byte than the file holds, the smallest overrun there is.
  PutLe32(s.File, s.SecurityEntry + 4, Le32At(s.File, s.SecurityEntry + 4) + 1);
  SignatureReport report = ExamineSignature(s.File);
  EXPECT_FALSE(report.Info.has_value());
  EXPECT_THAT(report.Problems, ::testing::ElementsAre(HasSubstr("does not lie in the file")));
  // Close to 4 GiB, offset plus size no longer fits into 32 bits. A sum that wrapped would look
  // like a place inside the file.
  PutLe32(s.File, s.SecurityEntry, 0xFFFFFFF0u);
  report = ExamineSignature(s.File);
  EXPECT_THAT(report.Problems, ::testing::ElementsAre(HasSubstr("does not lie in the file")));
  // An offset without a size is a half-filled entry and must be reported, not taken for an
  // unsigned file.
  PutLe32(s.File, s.SecurityEntry + 4, 0);
  report = ExamineSignature(s.File);
  EXPECT_THAT(report.Problems,
              ::testing::ElementsAre(HasSubstr("gives the file offset 4294967280 but no size")));
}

TEST(ExamineSignature, ADamagedSignatureIsAProblem) {
  SignatureParts parts;
  parts.WithCertificate = false;
  // The table itself is in place here, so the problem has to come from reading its content.
  const SignedImage s = ImageWithTable(Entry(BuildSignature(parts)));
  const SignatureReport report = ExamineSignature(s.File);
  EXPECT_FALSE(report.Info.has_value());
  EXPECT_THAT(report.Problems, ::testing::ElementsAre(HasSubstr("is not in the signature")));
}

// --- hzl list and verify on a signed launcher -------------------------------

class SignedLauncherCli : public ::testing::Test {
 protected:
  // Returns the full path because the expected messages begin with it.
  std::string Write(const std::string& name, const Bytes& data) {
    const std::string path = scratch_.path().string() + "/" + name;
    WriteFileBytes(path, data);
    return path;
  }

  ScratchDir scratch_;
};

TEST_F(SignedLauncherCli, VerifyChecksEverythingAndNamesTheSigner) {
  const std::string signer =
      "signed by CN=Velmora Release, O=Kestrune GmbH, C=DE (issued by CN=Test CA); Authenticode "
      "with SHA-256, "
      "not time-stamped";
  // The launcher-like image has to pass every other check as well, or the exit status 0 below
  // could not be expected.
  const std::string exe =
      Write("signed.exe", WithTable(LauncherLikeImage(), Entry(BuildSignature({}))).File);
  const HzlRun verify = RunHzl({"verify", exe});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_THAT(verify.out, HasSubstr(exe + ": good: manifest, string table and 24 payload rows"));
  // The filler signature would fail any cryptographic check, so success here depends on verify
  // only reading it, as the message says.
  EXPECT_THAT(verify.out, HasSubstr(exe + ": " + signer + " (read, not checked"));
  // With -q a good file leaves standard output empty.
  EXPECT_EQ(RunHzl({"verify", "-q", exe}).out, "");
  const HzlRun list = RunHzl({"list", exe});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, HasSubstr("24 of 24 rows"));
  // The line break pins the end of the line: list adds no remark after the signer, whereas verify
  // does.
  EXPECT_THAT(list.out, HasSubstr("signature: " + signer + "\n"));
}

TEST_F(SignedLauncherCli, AnUnsignedLauncherSaysSo) {
  const std::string exe = Write("unsigned.exe", LauncherLikeImage());
  // A missing signature is stated as a plain fact on standard output, not on the error stream.
  EXPECT_THAT(RunHzl({"verify", exe}).out, HasSubstr(exe + ": not signed\n"));
  EXPECT_THAT(RunHzl({"list", exe}).out, HasSubstr("signature: none\n"));
}

TEST_F(SignedLauncherCli, ADamagedSignatureFailsVerifyAndIsShownByList) {
  SignatureParts parts;
  parts.WithCertificate = false;
  const std::string damaged =
      Write("damaged.exe", WithTable(LauncherLikeImage(), Entry(BuildSignature(parts))).File);
  // The same damage is treated differently by the two commands: verify fails with status 1 and
  // writes to the error stream, while list shows it in its normal output and ends with 0.
  const HzlRun verify = RunHzl({"verify", damaged});
  EXPECT_EQ(verify.status, 1);
  EXPECT_THAT(verify.err,
              HasSubstr("hzl: verify: " + damaged + ": signature: the signer's certificate"));
  const HzlRun list = RunHzl({"list", damaged});
  EXPECT_EQ(list.status, 0);
  EXPECT_THAT(list.out, HasSubstr("signature: damaged: the signer's certificate"));

  // This signature reads without error. The 16 bytes behind the table are enough to make verify
  // fail.
  const std::string trailing =
      Write("trailing.exe", WithTable(LauncherLikeImage(), Entry(BuildSignature({})), 16).File);
  const HzlRun after = RunHzl({"verify", trailing});
  EXPECT_EQ(after.status, 1);
  EXPECT_THAT(after.err,
              HasSubstr(trailing + ": signature: 16 bytes follow the certificate table"));
}

}  // namespace
