// A strict X.509 v1-v3 certificate reader. It reads what the asset builder
// and the agent's own CBOM need, and refuses anything that is not
// well-formed DER of the shapes it knows, saying why; see parseCertificate.
// x509.cpp reads the certificate, TBS, SubjectPublicKeyInfo and names;
// x509_extensions.cpp the syntax of the extensions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace certs {

using Bytes = std::span<const uint8_t>;

inline Bytes asBytes(std::string_view s) {
  return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Public-key algorithm codes of a certificate.
enum AlgorithmCode : int {
  kAlgorithmUnknown = 0,
  kAlgorithmRSA = 1,
  kAlgorithmDSA = 2,
  kAlgorithmECDSA = 3,
  kAlgorithmEd25519 = 4,
};

enum class KeyType { None, RSA, ECDSA, Ed25519 };

enum class Curve { None, P224, P256, P384, P521 };

// One attribute of a distinguished name. Values are decoded to UTF-8
// (BMPString converted, TeletexString bytes kept as they are).
struct NameAttribute {
  std::string oid;    // dotted decimal, e.g. "2.5.4.3"
  std::string value;  // UTF-8 (TeletexString: raw bytes)
  bool operator==(const NameAttribute&) const = default;
};

// Object identifiers are dotted decimal text. One whose sub-identifiers are
// too long to write out (see der::oidToString) is left empty in the OID
// fields, and an issuer attribute of such a type is left out of issuer;
// neither makes the certificate fail.
struct Certificate {
  std::string der;                     // the complete DER encoding
  std::string serialNumber;            // contents octets of the INTEGER, sign byte included
  std::vector<NameAttribute> issuer;   // every attribute, in certificate order
  std::vector<NameAttribute> subject;  // every attribute, in certificate order
  std::string commonName;              // value of the last 2.5.4.3, or empty
  int64_t notBefore = 0;               // seconds since 1970-01-01T00:00:00Z
  int64_t notAfter = 0;                // seconds since 1970-01-01T00:00:00Z
  std::string signatureAlgorithmOid;   // e.g. "1.2.840.10045.4.3.2"
  std::string publicKeyAlgorithmOid;   // of the SubjectPublicKeyInfo
  int algorithmCode = kAlgorithmUnknown;
  KeyType keyType = KeyType::None;
  int rsaModulusBits = 0;  // position of the modulus's highest set bit
  // An RSASSA-PSS key (1.2.840.113549.1.1.10) is of no known type here, but
  // its size is kept: the modulus's, when the key reads as an RSAPublicKey,
  // else 0.
  int rsaPssModulusBits = 0;
  Curve curve = Curve::None;  // for KeyType::ECDSA
  std::string namedCurveOid;  // for KeyType::ECDSA, e.g. "1.2.840.10045.3.1.7"
  // What the extensions say of the certificate's place in a chain: the cA
  // flag of basicConstraints (false without the extension), and the key
  // identifiers as their OCTET STRING contents (empty when absent; the
  // authority's is its keyIdentifier field).
  bool basicConstraintsCa = false;
  std::string subjectKeyId;
  std::string authorityKeyId;
  // Where the SubjectPublicKeyInfo element, tag and length included, lies
  // in der (see publicKeyInfo).
  size_t publicKeyInfoOffset = 0;
  size_t publicKeyInfoSize = 0;
  bool operator==(const Certificate&) const = default;
};

// The whole encoding of the certificate's SubjectPublicKeyInfo, as a view
// into cert.der; empty for a Certificate that parseCertificate did not fill.
Bytes publicKeyInfo(const Certificate& cert);

// Why parseCertificate refused a certificate: the part of it that is not
// well-formed. A field whose encoding is broken counts against that field.
enum class Refusal {
  None,                   // not refused
  Malformed,              // the Certificate or TBSCertificate structure: an
                          // element missing, out of place or left over
  TrailingData,           // bytes after the certificate
  BadVersion,             // not v1-v3, not EXPLICIT, or a field the version
                          // does not allow (unique IDs, extensions)
  BadSerialNumber,        // negative or not a DER INTEGER
  BadSignatureAlgorithm,  // a malformed AlgorithmIdentifier, or the two differ
  BadSignatureValue,      // not a DER BIT STRING
  BadName,                // issuer or subject
  BadValidity,            // Validity or one of its times
  BadPublicKey,           // SubjectPublicKeyInfo, or a known key that does not parse
  BadUniqueIdentifier,    // issuerUniqueID or subjectUniqueID
  BadExtension,           // the extensions field, an Extension or a checked value
  DuplicateExtension,     // one extension OID twice
};

// Parses one DER certificate into *cert, which may hold an earlier one: on
// success it holds this one alone, as a fresh Certificate would (buffers
// are reused). Returns false, leaving *cert unspecified, for
// anything that is not a well-formed certificate: trailing bytes, BER forms,
// a negative serial number, a version other than v1-v3, mismatched signature
// algorithms, an unsupported name string type, a subject attribute type
// with a sub-identifier too long to write out, malformed times, duplicate
// extensions, a malformed Extension, a malformed value of an extension it
// checks (subject alternative name, with an iPAddress of 4 or 16 bytes; key
// usage; extended key usage; basic constraints; name constraints, with an
// iPAddress of 8 or 32 bytes; certificate policies; authority and subject
// key identifiers; CRL distribution points; authority information access),
// and a public key of a known algorithm that does not parse (elliptic-curve
// keys on curves other than P-224, P-256, P-384 and P-521, explicit
// parameters and compressed points included, and a key BIT STRING with
// unused bits). A key of an unknown algorithm is accepted with code 0,
// whatever its bits. Accepted although not DER: an encoded FALSE for the
// cA flag and for an extension's critical flag, and an empty RDN SET in a
// name, which adds no attribute. The values of other extensions are not
// read. *why (when given) gets the reason, Refusal::None on success.
[[nodiscard]] bool parseCertificate(Bytes der, Certificate* cert, Refusal* why = nullptr);

}  // namespace certs
