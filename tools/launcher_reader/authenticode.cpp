/*
 * Finds the Authenticode signature in an executable's bytes and reports who signed it, with which
 * digest algorithm and when it was time-stamped. ExamineSignature drives the work:
 * FindCertificateTable locates the table, ReadCertificateTable walks its entries, and
 * ReadAuthenticode takes the PKCS #7 value apart with nested DerReaders. DER fields are
 * positional, so many reads only step past a field to reach the next, and their order must stay as
 * it is. The DerValues passed around point into the caller's bytes, which must outlive them. The
 * result tells what the signature states; no digest is computed here.
 */
#include "tools/launcher_reader/authenticode.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "base/little_endian.h"
#include "tools/launcher_reader/der.h"
#include "tools/launcher_reader/pe_layout.h"
#include "tools/launcher_reader/pe_resources.h"

namespace {

// WIN_CERTIFICATE: dwLength (the whole entry), wRevision, wCertificateType;
// entries follow each other at 8-byte boundaries.
constexpr std::size_t kWinCertificateHeaderSize = 8;
constexpr std::size_t kWinCertificateAlignment = 8;
constexpr std::uint16_t kWinCertRevision1 = 0x0100;
constexpr std::uint16_t kWinCertRevision2 = 0x0200;
constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;

// Object identifiers, in the dotted form of OidText.
constexpr std::string_view kSignedDataOid = "1.2.840.113549.1.7.2";
constexpr std::string_view kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr std::string_view kCounterSignatureOid = "1.2.840.113549.1.9.6";
constexpr std::string_view kSigningTimeOid = "1.2.840.113549.1.9.5";
constexpr std::string_view kRfc3161TimeStampOid = "1.3.6.1.4.1.311.3.3.1";
constexpr std::string_view kTstInfoOid = "1.2.840.113549.1.9.16.1.4";
constexpr std::string_view kNestedSignatureOid = "1.3.6.1.4.1.311.2.4.1";

struct Named {
  std::string_view Oid;
  std::string_view Name;
};

constexpr std::array kDigestNames{
    Named{"2.16.840.1.101.3.4.2.1", "SHA-256"}, Named{"2.16.840.1.101.3.4.2.2", "SHA-384"},
    Named{"2.16.840.1.101.3.4.2.3", "SHA-512"}, Named{"1.3.14.3.2.26", "SHA-1"},
    Named{"1.2.840.113549.2.5", "MD5"},
};

// The short names that certificates' subjects use.
constexpr std::array kAttributeNames{
    Named{"2.5.4.3", "CN"},
    Named{"2.5.4.4", "SN"},
    Named{"2.5.4.5", "serialNumber"},
    Named{"2.5.4.6", "C"},
    Named{"2.5.4.7", "L"},
    Named{"2.5.4.8", "ST"},
    Named{"2.5.4.9", "STREET"},
    Named{"2.5.4.10", "O"},
    Named{"2.5.4.11", "OU"},
    Named{"2.5.4.12", "title"},
    Named{"2.5.4.15", "businessCategory"},
    Named{"2.5.4.17", "postalCode"},
    Named{"2.5.4.42", "GN"},
    Named{"2.5.4.97", "organizationIdentifier"},
    Named{"1.2.840.113549.1.9.1", "emailAddress"},
    Named{"0.9.2342.19200300.100.1.25", "DC"},
    Named{"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
    Named{"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"},
    Named{"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"},
};

template <std::size_t N>
std::string Lookup(const std::array<Named, N>& table, const std::string& oid) {
  for (const Named& n : table)
    if (n.Oid == oid) return std::string(n.Name);
  return oid;
}

// Two uppercase digits per byte with no separator: the bytes 0x0A 0xF0 give "0AF0".
std::string HexDigits(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Reads the next value and moves `r` past it; a value with another tag ends in DerError.
std::string Oid(DerReader& r, std::string_view field) {
  return OidText(r.Expect(der::kObjectIdentifier, field).Content);
}

// Decides in ValueText between readable text and hexadecimal, so a tag added here must be one that
// DisplayString can turn into text.
bool IsStringTag(std::uint8_t tag) {
  switch (tag) {
    case der::kUtf8String:
    case 0x12:  // NumericString
    case der::kPrintableString:
    case der::kTeletexString:
    case der::kIa5String:
    case 0x1A:  // VisibleString
    case der::kUniversalString:
    case der::kBmpString:
      return true;
    default:
      return false;
  }
}

// An attribute's value as a distinguished name writes it: the characters
// that separate the parts escaped, a value that is no string as '#' and the
// hexadecimal of its encoding.
std::string ValueText(const DerValue& value) {
  if (!IsStringTag(value.Tag)) return "#" + HexDigits(value.Encoding);
  std::string out;
  for (const char c : DisplayString(value)) {
    // Without the escape, an organization called "A, B" would look like two parts of the name; it
    // becomes "A\, B". Going byte by byte is enough for UTF-8, whose multi-byte characters contain
    // no ASCII bytes.
    if (c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';')
      out += '\\';
    out += c;
  }
  return out;
}

// A Name, most specific part first, as people read it:
// "CN=Velmora Release, O=Kestrune GmbH, C=DE".
std::string NameText(const DerValue& name) {
  DerReader rdns(name, "a name");
  std::vector<std::string> parts;
  while (!rdns.AtEnd()) {
    DerReader set(rdns.Expect(der::kSet, "relative distinguished name"), "a part of a name");
    std::string part;
    while (!set.AtEnd()) {
      DerReader attribute(set.Expect(der::kSequence, "attribute"), "an attribute of a name");
      const std::string type = Lookup(kAttributeNames, Oid(attribute, "attribute type"));
      const DerValue value = attribute.Read("attribute value");
      // One set may hold several attributes; they stay together as a single part, as in "CN=x +
      // serialNumber=5".
      if (!part.empty()) part += " + ";
      part += type + "=" + ValueText(value);
    }
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return "(an empty name)";
  std::string text;
  // Certificates usually encode the country first and the common name last, so walking backwards
  // puts CN in front. The separator is left out while the text is still empty.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) text += (text.empty() ? "" : ", ") + *it;
  return text;
}

// "2026-12-16 09:03:33 UTC" from a UTCTime or GeneralizedTime in UTC; any
// other form is shown as it stands.
std::string TimeText(const DerValue& value) {
  const std::string_view s(reinterpret_cast<const char*>(value.Content.data()),
                           value.Content.size());
  const auto digits = [&](std::size_t from, std::size_t count) {
    // The size is tested first, so the iterators never run past the end of a short value.
    return s.size() >= from + count && std::all_of(s.begin() + from, s.begin() + from + count,
                                                   [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string year;
  std::string_view rest;
  // The 13 characters are YYMMDDHHMMSSZ: "261216090333Z" gives the year 2026 and leaves
  // "1216090333" in `rest`.
  if (value.Tag == der::kUtcTime && s.size() == 13 && digits(0, 12) && s[12] == 'Z') {
    // Two-digit years: 50 to 99 are the 1900s.
    year = (s[0] >= '5' ? "19" : "20") + std::string(s.substr(0, 2));
    rest = s.substr(2, 10);
  } else if (value.Tag == der::kGeneralizedTime && s.size() >= 15 && digits(0, 14) &&
             s.back() == 'Z') {
    // Fourteen digits and a closing Z are required, but more may stand between them: the fraction
    // in "20261216090333.5Z" is accepted and left out of the text.
    year = std::string(s.substr(0, 4));
    rest = s.substr(4, 10);
  } else {
    return DisplayString(value);
  }
  // In both forms `rest` is ten digits by now, two each for month, day, hour, minute and second.
  return year + "-" + std::string(rest.substr(0, 2)) + "-" + std::string(rest.substr(2, 2)) + " " +
         std::string(rest.substr(4, 2)) + ":" + std::string(rest.substr(6, 2)) + ":" +
         std::string(rest.substr(8, 2)) + " UTC";
}

DerValue ExpectTime(DerReader& r, std::string_view field) {
  // Peeking consumes nothing, so the read that follows starts at this same value. At the end of
  // the range PeekTag throws, so an empty set of values is an error too.
  const std::uint8_t tag = r.PeekTag();
  if (tag != der::kUtcTime && tag != der::kGeneralizedTime)
    return r.Expect(der::kGeneralizedTime, field);  // throws, naming what was expected
  return r.Read(field);
}

// The time of a legacy counter-signature: a SignerInfo whose authenticated
// attributes hold the signing time.
std::optional<std::string> CounterSignatureTime(const DerValue& signer_info) {
  DerReader si(signer_info, "the time stamp's counter-signature");
  si.Expect(der::kInteger, "version");
  // Taken whatever its tag, because only the time is wanted here. The main signer's identifier is
  // checked more closely, as its certificate is looked up by it.
  si.Read("signer identifier");
  si.Expect(der::kSequence, "digest algorithm");
  const std::optional<DerValue> attributes =
      si.ReadOptional(der::ContextConstructed(0), "authenticated attributes");
  // Nothing is returned both here and when the attributes lack a signing time;
  // ReadUnauthenticatedAttributes turns that into words.
  if (!attributes) return std::nullopt;
  DerReader list(*attributes, "the counter-signature's attributes");
  while (!list.AtEnd()) {
    DerReader attribute(list.Expect(der::kSequence, "attribute"),
                        "an attribute of the counter-signature");
    const std::string type = Oid(attribute, "attribute type");
    DerReader values(attribute.Expect(der::kSet, "attribute values"), "the values of " + type);
    // The first signing time ends the search, and attributes after it are not read.
    if (type == kSigningTimeOid) return TimeText(ExpectTime(values, "signing time"));
  }
  return std::nullopt;
}

// A ContentInfo that holds SignedData; returns a reader on the SignedData.
DerReader OpenSignedData(const DerValue& content_info, const std::string& what) {
  // Steps through the object identifier, the [0] wrapper and the SEQUENCE inside it. The type is
  // checked before the wrapper is opened, so a wrong kind of content is reported by its
  // identifier. The reader returned stands at the version field, which both callers read next.
  DerReader ci(content_info, what);
  const std::string type = Oid(ci, "content type");
  if (type != kSignedDataOid)
    throw SignatureFormatError(what + " holds content of type " + type +
                               ", not PKCS #7 SignedData");
  DerReader content(ci.Expect(der::ContextConstructed(0), "content"), what + "'s content");
  return DerReader(content.Expect(der::kSequence, "SignedData"), what + "'s SignedData");
}

// The time of an RFC 3161 time stamp token: the genTime of its TSTInfo.
std::string Rfc3161Time(const DerValue& token) {
  DerReader signed_data = OpenSignedData(token, "the time stamp token");
  signed_data.Expect(der::kInteger, "version");
  signed_data.Expect(der::kSet, "digest algorithms");
  DerReader encapsulated(signed_data.Expect(der::kSequence, "encapsulated content"),
                         "the time stamp token's content");
  const std::string type = Oid(encapsulated, "content type");
  if (type != kTstInfoOid)
    throw SignatureFormatError("the time stamp token holds content of type " + type +
                               ", not TSTInfo");
  DerReader wrapper(encapsulated.Expect(der::ContextConstructed(0), "content"),
                    "the time stamp token's content");
  // The octet string's content is DER in its own right, so it gets a reader of its own, from which
  // the TSTInfo sequence is taken.
  DerReader octets(wrapper.Expect(der::kOctetString, "TSTInfo"), "the time stamp token's TSTInfo");
  DerReader info(octets.Expect(der::kSequence, "TSTInfo"), "the time stamp's TSTInfo");
  info.Expect(der::kInteger, "version");
  info.Expect(der::kObjectIdentifier, "policy");
  info.Expect(der::kSequence, "message imprint");
  info.Expect(der::kInteger, "serial number");
  // The time is the fifth field, after the four stepped over above. Only GeneralizedTime is
  // accepted here, unlike the signing time of a counter-signature, which may also be a UTCTime.
  return TimeText(info.Expect(der::kGeneralizedTime, "time"));
}

// Time stamps are found here because they are made over a finished signature and added afterwards,
// outside what the signer signed. Both kinds set the same TimeStamp, so the last one read stands.
// Attributes of other types are skipped, but must still have the form of an identifier and a set.
void ReadUnauthenticatedAttributes(const DerValue& attributes, SignatureInfo& info) {
  DerReader list(attributes, "the signer's unauthenticated attributes");
  while (!list.AtEnd()) {
    DerReader attribute(list.Expect(der::kSequence, "attribute"), "an unauthenticated attribute");
    const std::string type = Oid(attribute, "attribute type");
    DerReader values(attribute.Expect(der::kSet, "attribute values"), "the values of " + type);
    if (type == kCounterSignatureOid) {
      // The fallback text keeps TimeStamp set, so that DescribeSignature does not call a
      // counter-signed file "not time-stamped".
      info.TimeStamp = CounterSignatureTime(values.Expect(der::kSequence, "counter-signature"))
                           .value_or("at a time it does not state");
    } else if (type == kRfc3161TimeStampOid) {
      info.TimeStamp = Rfc3161Time(values.Expect(der::kSequence, "time stamp token"));
    } else if (type == kNestedSignatureOid) {
      // Nested signatures are counted without being opened: an attribute with two values adds 2.
      for (; !values.AtEnd(); ++info.NestedSignatures) values.Read("nested signature");
    }
  }
}

// The parts of a certificate that match it to the signer and name it. They are views into the
// signature's bytes, not copies.
struct CertificateNames {
  DerValue Serial;
  DerValue Issuer;
  DerValue Subject;
};

CertificateNames ReadCertificateNames(const DerValue& certificate) {
  DerReader c(certificate, "a certificate of the signature");
  DerReader tbs(c.Expect(der::kSequence, "certificate"), "a certificate of the signature");
  // Version 1 certificates leave this field out, so the serial number may come first.
  tbs.ReadOptional(der::ContextConstructed(0), "version");
  CertificateNames names;
  names.Serial = tbs.Expect(der::kInteger, "serial number");
  tbs.Expect(der::kSequence, "signature algorithm");
  names.Issuer = tbs.Expect(der::kSequence, "issuer");
  tbs.Expect(der::kSequence, "validity");
  // Nothing after the subject is needed, so the key and the extensions remain unread.
  names.Subject = tbs.Expect(der::kSequence, "subject");
  return names;
}

bool Same(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // This form of std::equal compares the lengths as well, so a serial number that is only the
  // beginning of another does not match.
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

SignatureInfo ReadAuthenticode(std::span<const std::uint8_t> bytes) {
  DerReader outer(bytes, "the signature");
  // The entry may be padded after the encoding; what counts is the one value.
  DerReader signed_data =
      OpenSignedData(outer.Expect(der::kSequence, "ContentInfo"), "the signature");
  signed_data.Expect(der::kInteger, "version");
  signed_data.Expect(der::kSet, "digest algorithms");

  SignatureInfo info;
  DerReader content(signed_data.Expect(der::kSequence, "content"), "the signed content");
  const std::string type = Oid(content, "content type");
  if (type != kSpcIndirectDataOid)
    throw SignatureFormatError("the signature signs content of type " + type +
                               ", not the digest of an executable (SpcIndirectDataContent)");
  DerReader wrapper(content.Expect(der::ContextConstructed(0), "content"), "the signed content");
  DerReader indirect(wrapper.Expect(der::kSequence, "SpcIndirectDataContent"), "the signed digest");
  // Describes the kind of file that was signed; it is only stepped over to reach the digest.
  indirect.Expect(der::kSequence, "data");
  DerReader digest(indirect.Expect(der::kSequence, "digest"), "the signed digest");
  DerReader algorithm(digest.Expect(der::kSequence, "digest algorithm"), "the digest's algorithm");
  info.DigestAlgorithm = Lookup(kDigestNames, Oid(algorithm, "algorithm"));
  // The digest must be present, but its value is not kept.
  digest.Expect(der::kOctetString, "digest");

  std::vector<DerValue> certificates;
  // SignedData puts the certificates before the signers, so they are gathered first and searched
  // once the signer's issuer and serial number are known.
  if (const auto set = signed_data.ReadOptional(der::ContextConstructed(0), "certificates")) {
    DerReader list(*set, "the signature's certificates");
    while (!list.AtEnd()) {
      const DerValue certificate = list.Read("certificate");
      // Other choices (attribute certificates and the like) name no signer.
      if (certificate.Tag == der::kSequence) certificates.push_back(certificate);
    }
  }
  signed_data.ReadOptional(der::ContextConstructed(1), "CRLs");
  DerReader signers(signed_data.Expect(der::kSet, "signer infos"), "the signature's signers");
  if (signers.AtEnd()) throw SignatureFormatError("the signature names no signer");
  // Only the first signer is read; further ones in the set are neither reported nor refused.
  DerReader signer(signers.Expect(der::kSequence, "signer info"), "the signer info");
  signer.Expect(der::kInteger, "version");
  // A signer identifier is either a SEQUENCE of issuer and serial number or a tagged key
  // identifier. Testing the tag first gives the second form a message of its own in place of a
  // general DerError.
  if (signer.PeekTag() != der::kSequence)
    throw SignatureFormatError(
        "the signer names its certificate by key identifier, where Authenticode names it by issuer "
        "and serial "
        "number");
  DerReader id(signer.Expect(der::kSequence, "issuer and serial number"),
               "the signer's certificate name");
  const DerValue issuer = id.Expect(der::kSequence, "issuer");
  const DerValue serial = id.Expect(der::kInteger, "serial number");
  signer.Expect(der::kSequence, "digest algorithm");
  signer.ReadOptional(der::ContextConstructed(0), "authenticated attributes");
  signer.Expect(der::kSequence, "signature algorithm");
  signer.Expect(der::kOctetString, "signature");
  if (const auto attributes =
          signer.ReadOptional(der::ContextConstructed(1), "unauthenticated attributes"))
    ReadUnauthenticatedAttributes(*attributes, info);

  for (const DerValue& certificate : certificates) {
    const CertificateNames names = ReadCertificateNames(certificate);
    // A serial number is unique only within its issuer, so both must agree. The issuer is compared
    // as encoded bytes, so the same text in another string type does not match.
    if (Same(names.Serial.Content, serial.Content) &&
        Same(names.Issuer.Encoding, issuer.Encoding)) {
      info.Signer = NameText(names.Subject);
      info.Issuer = NameText(names.Issuer);
      return info;
    }
  }
  // Reached as well when the signature carries no certificates at all.
  throw SignatureFormatError("the signer's certificate (issuer " + NameText(issuer) +
                             ", serial number " + HexDigits(serial.Content) +
                             ") is not in the signature");
}

}  // namespace

std::optional<CertificateTableLocation> FindCertificateTable(std::span<const std::uint8_t> image) {
  // Unlike other data directories, this one holds a file offset and not a virtual address, so it
  // can be compared with the file's size directly. An entry of two zeros means that the file is
  // unsigned, which is no error.
  const std::optional<DataDirectory> entry = ReadDataDirectory(image, pe_layout::kCertificateDirectory);
  if (!entry || (entry->Address == 0 && entry->Size == 0)) return std::nullopt;
  if (entry->Size == 0)
    throw SignatureFormatError("the certificate table's entry gives the file offset " +
                               std::to_string(entry->Address) + " but no size");
  // The first test keeps the subtraction in the second from wrapping. In a file of 1000 bytes,
  // offset 900 with size 200 is refused, as only 100 bytes are left.
  if (entry->Address > image.size() || entry->Size > image.size() - entry->Address)
    throw SignatureFormatError("the certificate table (file offset " +
                               std::to_string(entry->Address) + ", " + std::to_string(entry->Size) +
                               " bytes) does not lie in the file (" + std::to_string(image.size()) +
                               " bytes)");
  // The last value is what remains behind the table: 1000 bytes with a table of 150 at offset 800
  // leave 50.
  return CertificateTableLocation{entry->Address, entry->Size,
                                  image.size() - entry->Address - entry->Size};
}

// Returns the first PKCS #7 entry and does not look at those after it; entries of other types are
// passed over by their length.
SignatureInfo ReadCertificateTable(std::span<const std::uint8_t> table) {
  std::uint64_t offset = 0;
  while (offset < table.size()) {
    const std::uint64_t left = table.size() - offset;
    const std::string where = "the certificate table's entry at offset " + std::to_string(offset);
    // The eight header bytes must be there before the length and types are read from them.
    if (left < kWinCertificateHeaderSize)
      throw SignatureFormatError(where + " is cut short (" + std::to_string(left) + " bytes)");
    const std::uint8_t* header = table.data() + offset;
    const std::uint32_t length = ReadLe32(header);
    const std::uint16_t revision = ReadLe16(header + 4);
    const std::uint16_t type = ReadLe16(header + 6);
    // The lower bound also guarantees that the offset grows with every pass, so the loop ends; a
    // length of 0 would hold it in place.
    if (length < kWinCertificateHeaderSize || length > left)
      throw SignatureFormatError(where + " declares " + std::to_string(length) +
                                 " bytes, where the table has " + std::to_string(left) + " left");
    if (type == kWinCertTypePkcsSignedData) {
      if (revision != kWinCertRevision1 && revision != kWinCertRevision2)
        throw SignatureFormatError(where + " has the unknown revision " + std::to_string(revision));
      try {
        return ReadAuthenticode(
            table.subspan(static_cast<std::size_t>(offset) + kWinCertificateHeaderSize,
                          length - kWinCertificateHeaderSize));
      } catch (const DerError& e) {
        // Gives callers one exception type for a malformed signature, with the reader's message
        // kept.
        throw SignatureFormatError(e.what());
      }
    }
    // Rounds up to the next boundary: a length of 13 moves the offset by 16. The sum is made in 64
    // bits, so a length near the 32-bit limit cannot wrap. Where the last entry is not padded, the
    // offset passes the table's end and the loop stops.
    offset += (std::uint64_t{length} + kWinCertificateAlignment - 1) / kWinCertificateAlignment *
              kWinCertificateAlignment;
  }
  throw SignatureFormatError(
      "the certificate table holds no Authenticode signature (a PKCS #7 entry)");
}

std::string DescribeSignature(const SignatureInfo& info) {
  std::string text = "signed by " + info.Signer;
  // A self-issued certificate has the same name twice, so the issuer is then left out.
  if (info.Issuer != info.Signer) text += " (issued by " + info.Issuer + ")";
  text += "; Authenticode with " + info.DigestAlgorithm;
  text += info.TimeStamp ? ", time-stamped " + *info.TimeStamp : ", not time-stamped";
  // Zero nested signatures add nothing, one gives "1 nested signature" and two give "2 nested
  // signatures".
  if (info.NestedSignatures)
    text += ", and " + std::to_string(info.NestedSignatures) + " nested signature" +
            (info.NestedSignatures == 1 ? "" : "s");
  return text;
}

// Turns the exceptions of the steps below into entries of Problems, so one bad file does not stop
// the caller. An unsigned image returns the report untouched, while a malformed signature gives a
// problem and no Info.
SignatureReport ExamineSignature(std::span<const std::uint8_t> image) {
  SignatureReport report;
  try {
    const std::optional<CertificateTableLocation> table = FindCertificateTable(image);
    if (!table) return report;
    report.Info = ReadCertificateTable(image.subspan(table->Offset, table->Size));
    // Info is already filled in at this point, so a report can carry both a readable signature and
    // this problem.
    if (table->BytesAfter)
      report.Problems.push_back(
          std::to_string(table->BytesAfter) +
          " bytes follow the certificate table, and no signature covers them");
  } catch (const std::runtime_error& e) {  // SignatureFormatError, PeFormatError
    report.Problems.push_back(e.what());
  }
  return report;
}
