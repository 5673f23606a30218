// Reads the Authenticode signature of a Windows executable, on any machine
// and without a cryptographic library: where the certificate table lies,
// who signed, with which digest of the file, and whether a time stamp
// authority counter-signed. It does not check the signature: that takes the
// signer's public key and trust in a root, which osslsigncode gives
// (scripts/sign-launcher check).
//
// The certificate table is a list of WIN_CERTIFICATE entries at the end of
// the file; an Authenticode entry holds a PKCS #7 SignedData (DER) whose
// content is the file's digest, whose certificates include the signer's and
// whose one signer names that certificate by issuer and serial number.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

class SignatureFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SignatureInfo {
  // The signer's certificate: its subject and its issuer, most specific part
  // first ("CN=Velmora Release, O=Kestrune GmbH, C=DE").
  std::string Signer;
  std::string Issuer;
  // The algorithm of the file's digest ("SHA-256"; an unknown one as its
  // object identifier).
  std::string DigestAlgorithm;
  // When a time stamp authority counter-signed: its time, as
  // "2026-12-16 09:03:33 UTC".
  std::optional<std::string> TimeStamp;
  // Further signatures nested inside the first one.
  std::size_t NestedSignatures = 0;
};

// Where an image's certificate table lies in the file.
struct CertificateTableLocation {
  std::uint32_t Offset = 0;
  std::uint32_t Size = 0;
  // Bytes of the file after the table, which no signature covers.
  std::uint64_t BytesAfter = 0;
};

// The certificate table of the image, from the data directories' security
// entry, or nothing for an unsigned image. Throws PeFormatError for damaged
// headers and SignatureFormatError for a table that does not lie in the file.
std::optional<CertificateTableLocation> FindCertificateTable(std::span<const std::uint8_t> image);

// The first Authenticode signature of a certificate table. Throws
// SignatureFormatError, saying what is wrong and where, for anything else.
SignatureInfo ReadCertificateTable(std::span<const std::uint8_t> table);

// A one-line account for people: "signed by ... (Authenticode, SHA-256, ...)".
std::string DescribeSignature(const SignatureInfo& info);

// What hzl list and verify say of an image's signature: the signature, if
// there is one and it can be read, and every problem with it (a damaged
// table, bytes after it that no signature covers).
struct SignatureReport {
  std::optional<SignatureInfo> Info;
  std::vector<std::string> Problems;
};
SignatureReport ExamineSignature(std::span<const std::uint8_t> image);
