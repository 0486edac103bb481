#include "certs/x509.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <vector>

#include "certs/der.h"
#include "certs/scratch_pool.h"
#include "certs/x509_extensions.h"

namespace certs {

namespace internal {

using der::Reader;

// RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
//
// AttributeTypeAndValue ::= SEQUENCE {
//   type     AttributeType,
//   value    AttributeValue }
//
// AttributeType ::= OBJECT IDENTIFIER
// AttributeValue ::= ANY -- DEFINED BY AttributeType
//
// in is the contents of the SET. Except for NameRead::Structure every value
// must be one of the string types decodeString knows, and the decoded
// attributes are appended to *out.
bool parseRelativeDistinguishedName(der::Bytes in, NameRead mode, std::vector<NameAttribute>* out) {
  Reader rdn(in);
  if (rdn.empty()) return false;  // SIZE (1..MAX)
  while (!rdn.empty()) {
    Reader atv;
    if (!rdn.readElement(der::kSequence, &atv)) return false;
    der::Bytes type, value;
    uint8_t valueTag;
    //   type     AttributeType,
    if (!atv.readOid(&type)) return false;
    //   value    AttributeValue }
    if (!atv.readAny(&valueTag, &value)) return false;
    if (!atv.empty()) return false;
    if (mode == NameRead::Structure) continue;
    std::string text;
    if (!der::decodeString(valueTag, value, &text)) return false;
    std::string dotted;
    if (!der::oidToString(type, &dotted)) {
      if (mode == NameRead::Subject) return false;
      continue;
    }
    out->push_back({std::move(dotted), std::move(text)});
  }
  return true;
}

// Name ::= CHOICE { rdnSequence  RDNSequence }
//
// RDNSequence ::= SEQUENCE OF RelativeDistinguishedName
//
// in is the contents of the RDNSequence. An empty SET, which the syntax
// does not allow, is accepted as the major libraries do: it holds no
// attribute and adds nothing.
bool parseName(der::Bytes in, NameRead mode, std::vector<NameAttribute>* out) {
  Reader rdns(in);
  while (!rdns.empty()) {
    der::Bytes rdn;
    if (!rdns.readElement(der::kSet, &rdn)) return false;
    if (rdn.empty()) continue;
    if (!parseRelativeDistinguishedName(rdn, mode, out)) return false;
  }
  return true;
}

}  // namespace internal

namespace {

using der::Reader;
using internal::equals;
using internal::NameRead;
using internal::readWholeSequence;

// Object identifiers.
constexpr const inventory::Oid& kOidDsa = inventory::namedOid("id-dsa");
constexpr const inventory::Oid& kOidEcPublicKey = inventory::namedOid("id-ecPublicKey");
constexpr const inventory::Oid& kOidEd25519 = inventory::namedOid("id-Ed25519");
constexpr const inventory::Oid& kOidP224 = inventory::namedOid("secp224r1");
constexpr const inventory::Oid& kOidP256 = inventory::namedOid("prime256v1");
constexpr const inventory::Oid& kOidP384 = inventory::namedOid("secp384r1");
constexpr const inventory::Oid& kOidP521 = inventory::namedOid("secp521r1");
constexpr const inventory::Oid& kOidRsaEncryption = inventory::namedOid("rsaEncryption");
constexpr const inventory::Oid& kOidRsaPss = inventory::namedOid("id-RSASSA-PSS");

// The contents of a positive INTEGER without its sign byte; false when the
// value is zero or negative.
bool positiveMagnitude(der::Bytes value, bool negative, der::Bytes* magnitude) {
  if (negative) return false;
  if (value[0] == 0) value = value.subspan(1);
  if (value.empty()) return false;  // zero
  *magnitude = value;
  return true;
}

// The position of the highest set bit of a big-endian number.
int bitLength(der::Bytes magnitude) {
  size_t i = 0;
  while (i < magnitude.size() && magnitude[i] == 0) ++i;
  if (i == magnitude.size()) return 0;
  int bits = int(magnitude.size() - i) * 8;
  for (unsigned top = magnitude[i]; !(top & 0x80); top <<= 1) --bits;
  return bits;
}

bool readPositiveInteger(Reader* in, der::Bytes* magnitude) {
  der::Bytes value;
  bool negative;
  return in->readInteger(&value, &negative) && positiveMagnitude(value, negative, magnitude);
}

// AlgorithmIdentifier  ::=  SEQUENCE  {
//      algorithm               OBJECT IDENTIFIER,
//      parameters              ANY DEFINED BY algorithm OPTIONAL  }
bool parseAlgorithmIdentifier(der::Bytes in, der::Bytes* oid, der::Bytes* params, bool* hasParams) {
  Reader seq(in);
  //      algorithm               OBJECT IDENTIFIER,
  if (!seq.readOid(oid)) return false;
  //      parameters              ANY DEFINED BY algorithm OPTIONAL  }
  *hasParams = !seq.empty();
  if (*hasParams) {
    uint8_t tag;
    der::Bytes contents;
    if (!seq.readAny(&tag, &contents, params)) return false;
  }
  return seq.empty();
}

// Validity ::= SEQUENCE {
//      notBefore      Time,
//      notAfter       Time  }
bool parseValidity(der::Bytes in, int64_t* notBefore, int64_t* notAfter) {
  Reader seq(in);
  //      notBefore      Time,
  if (!seq.readTime(notBefore)) return false;
  //      notAfter       Time  }
  if (!seq.readTime(notAfter)) return false;
  return seq.empty();
}

// The curves accepted for elliptic-curve keys, with the size of one
// coordinate in bytes.
struct NamedCurve {
  Curve curve;
  size_t coordinateSize;
};

bool lookupCurve(der::Bytes oid, NamedCurve* out) {
  if (equals(oid, kOidP256)) {
    *out = {Curve::P256, 32};
  } else if (equals(oid, kOidP384)) {
    *out = {Curve::P384, 48};
  } else if (equals(oid, kOidP521)) {
    *out = {Curve::P521, 66};
  } else if (equals(oid, kOidP224)) {
    *out = {Curve::P224, 28};
  } else {
    return false;
  }
  return true;
}

// The group of a named curve, made once per process (setting one up is far
// more work than checking a point on it); never freed.
const EC_GROUP* curveGroup(Curve curve) {
  static const EC_GROUP* const p224 = EC_GROUP_new_by_curve_name(NID_secp224r1);
  static const EC_GROUP* const p256 = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  static const EC_GROUP* const p384 = EC_GROUP_new_by_curve_name(NID_secp384r1);
  static const EC_GROUP* const p521 = EC_GROUP_new_by_curve_name(NID_secp521r1);
  switch (curve) {
    case Curve::P224:
      return p224;
    case Curve::P256:
      return p256;
    case Curve::P384:
      return p384;
    case Curve::P521:
      return p521;
    default:
      return nullptr;
  }
}

// Whether an uncompressed point (0x04 || X || Y) lies on the curve, X and Y
// reduced. EC_POINT_oct2point refuses coordinates not below the field's
// prime, and sets the point through EC_POINT_set_affine_coordinates, which
// refuses a point that is not on the curve: a second check would repeat the
// same field arithmetic.
bool pointOnCurve(const NamedCurve& curve, der::Bytes point) {
  const EC_GROUP* group = curveGroup(curve.curve);
  if (!group) return false;
  // A scratch context and a point of each curve, kept for reuse: making
  // them afresh for every key costs more than the check itself.
  struct Scratch {
    BN_CTX* ctx = BN_CTX_new();
    EC_POINT* points[4] = {};
  };
  const auto lease = ScratchPool<Scratch>::instance().lend();
  Scratch& scratch = *lease;
  if (!scratch.ctx) return false;
  EC_POINT*& p = scratch.points[static_cast<int>(curve.curve) - static_cast<int>(Curve::P224)];
  if (!p) p = EC_POINT_new(group);
  if (!p) return false;
  const bool ok = EC_POINT_oct2point(group, p, point.data(), point.size(), scratch.ctx) == 1;
  // A refused point leaves reasons on the thread's error queue; they are
  // not for whoever looks at the queue next.
  if (!ok) ERR_clear_error();
  return ok;
}

// RSAPublicKey ::= SEQUENCE {
//     modulus           INTEGER,  -- n
//     publicExponent    INTEGER   -- e
// }
bool parseRsaPublicKey(der::Bytes in, int* modulusBits) {
  Reader seq;
  if (!readWholeSequence(in, &seq)) return false;
  der::Bytes modulus, exponent;
  //     modulus           INTEGER,  -- n
  if (!readPositiveInteger(&seq, &modulus)) return false;
  //     publicExponent    INTEGER   -- e
  if (!readPositiveInteger(&seq, &exponent)) return false;
  if (bitLength(exponent) > 63) return false;
  if (!seq.empty()) return false;
  *modulusBits = bitLength(modulus);
  return true;
}

// Dss-Parms  ::=  SEQUENCE  {
//     p             INTEGER,
//     q             INTEGER,
//     g             INTEGER  }
bool parseDssParms(der::Bytes in) {
  Reader seq;
  if (!readWholeSequence(in, &seq)) return false;
  der::Bytes p, q, g;
  //     p             INTEGER,
  if (!readPositiveInteger(&seq, &p)) return false;
  //     q             INTEGER,
  if (!readPositiveInteger(&seq, &q)) return false;
  //     g             INTEGER  }
  if (!readPositiveInteger(&seq, &g)) return false;
  return seq.empty();
}

// SubjectPublicKeyInfo  ::=  SEQUENCE  {
//      algorithm            AlgorithmIdentifier,
//      subjectPublicKey     BIT STRING  }
bool parseSubjectPublicKeyInfo(der::Bytes in, Certificate* cert) {
  Reader seq(in);
  der::Bytes algorithm, oid, params, key;
  bool hasParams;
  int unusedBits;
  //      algorithm            AlgorithmIdentifier,
  if (!seq.readElement(der::kSequence, &algorithm)) return false;
  if (!parseAlgorithmIdentifier(algorithm, &oid, &params, &hasParams)) return false;
  //      subjectPublicKey     BIT STRING  }
  if (!seq.readBitString(&key, &unusedBits)) return false;
  if (!seq.empty()) return false;
  // The known key encodings are a whole number of bytes; a key of another
  // algorithm may use any number of bits.
  const bool wholeBytes = unusedBits == 0;
  if (!der::oidToString(oid, &cert->publicKeyAlgorithmOid)) cert->publicKeyAlgorithmOid.clear();

  if (equals(oid, kOidRsaEncryption)) {
    // The parameters are NULL.
    static const uint8_t kNull[] = {der::kNull, 0x00};
    if (!hasParams || !equals(params, kNull) || !wholeBytes) return false;
    if (!parseRsaPublicKey(key, &cert->rsaModulusBits)) return false;
    cert->algorithmCode = kAlgorithmRSA;
    cert->keyType = KeyType::RSA;
  } else if (equals(oid, kOidRsaPss)) {
    // Accepted whatever its key holds, as any algorithm the reader does not
    // know; only the size is taken from a key that reads.
    int bits = 0;
    if (wholeBytes && parseRsaPublicKey(key, &bits)) cert->rsaPssModulusBits = bits;
  } else if (equals(oid, kOidEcPublicKey)) {
    // ECParameters ::= CHOICE {
    //   namedCurve         OBJECT IDENTIFIER
    //   -- implicitCurve   NULL
    //   -- specifiedCurve  SpecifiedECDomain
    // }
    // Only named curves are accepted, and only the four below.
    if (!hasParams || !wholeBytes) return false;
    Reader paramsReader(params);
    der::Bytes curveOid;
    if (!paramsReader.readOid(&curveOid) || !paramsReader.empty()) return false;
    NamedCurve curve;
    if (!lookupCurve(curveOid, &curve)) return false;
    // ECPoint ::= OCTET STRING, here uncompressed: 0x04 || X || Y.
    if (key.size() != 1 + 2 * curve.coordinateSize || key[0] != 0x04) return false;
    if (!pointOnCurve(curve, key)) return false;
    cert->algorithmCode = kAlgorithmECDSA;
    cert->keyType = KeyType::ECDSA;
    cert->curve = curve.curve;
    if (!der::oidToString(curveOid, &cert->namedCurveOid)) return false;
  } else if (equals(oid, kOidEd25519)) {
    // The parameters are absent; the key is the 32-byte encoded point.
    if (hasParams || key.size() != 32 || !wholeBytes) return false;
    cert->algorithmCode = kAlgorithmEd25519;
    cert->keyType = KeyType::Ed25519;
  } else if (equals(oid, kOidDsa)) {
    // The parameters are Dss-Parms, or absent when inherited from the
    // issuer's key.
    if (hasParams && !parseDssParms(params)) return false;
    if (!wholeBytes) return false;
    // DSAPublicKey ::= INTEGER -- public key, Y
    Reader keyReader(key);
    der::Bytes y;
    if (!readPositiveInteger(&keyReader, &y) || !keyReader.empty()) return false;
    cert->algorithmCode = kAlgorithmDSA;
  } else {
    // Another algorithm: recorded by its code alone.
    cert->algorithmCode = kAlgorithmUnknown;
  }
  return true;
}

// TBSCertificate  ::=  SEQUENCE  {
//      version         [0]  EXPLICIT Version DEFAULT v1,
//      serialNumber         CertificateSerialNumber,
//      signature            AlgorithmIdentifier,
//      issuer               Name,
//      validity             Validity,
//      subject              Name,
//      subjectPublicKeyInfo SubjectPublicKeyInfo,
//      issuerUniqueID  [1]  IMPLICIT UniqueIdentifier OPTIONAL,
//                           -- If present, version MUST be v2 or v3
//      subjectUniqueID [2]  IMPLICIT UniqueIdentifier OPTIONAL,
//                           -- If present, version MUST be v2 or v3
//      extensions      [3]  EXPLICIT Extensions OPTIONAL
//                           -- If present, version MUST be v3
//      }
//
// Version  ::=  INTEGER  {  v1(0), v2(1), v3(2)  }
// CertificateSerialNumber  ::=  INTEGER
// UniqueIdentifier  ::=  BIT STRING
Refusal parseTbsCertificate(der::Bytes in, der::Bytes outerSignature, Certificate* cert,
                            der::Bytes* publicKeyInfo) {
  Reader tbs(in);

  //      version         [0]  EXPLICIT Version DEFAULT v1,
  uint64_t version = 0;
  Reader versionReader;
  bool hasVersion;
  if (tbs.peek(der::contextTag(0))) return Refusal::BadVersion;  // [0] IMPLICIT
  if (!tbs.readOptional(der::contextConstructed(0), &versionReader, &hasVersion))
    return Refusal::BadVersion;
  if (hasVersion) {
    // An explicit v1 is tolerated: encoders that write it are common.
    if (!versionReader.readUint64(&version) || !versionReader.empty()) return Refusal::BadVersion;
    if (version > 2) return Refusal::BadVersion;
  }

  //      serialNumber         CertificateSerialNumber,
  der::Bytes serial;
  bool negative;
  if (!tbs.readInteger(&serial, &negative)) return Refusal::BadSerialNumber;
  if (negative) return Refusal::BadSerialNumber;
  cert->serialNumber.assign(serial.begin(), serial.end());

  //      signature            AlgorithmIdentifier,
  der::Bytes signature;
  if (!tbs.readRawElement(der::kSequence, &signature)) return Refusal::BadSignatureAlgorithm;
  // It repeats the Certificate's signatureAlgorithm, byte for byte.
  if (!std::ranges::equal(signature, outerSignature)) return Refusal::BadSignatureAlgorithm;

  //      issuer               Name,
  der::Bytes issuer;
  if (!tbs.readElement(der::kSequence, &issuer)) return Refusal::BadName;
  if (!internal::parseName(issuer, NameRead::Issuer, &cert->issuer)) return Refusal::BadName;

  //      validity             Validity,
  der::Bytes validity;
  if (!tbs.readElement(der::kSequence, &validity)) return Refusal::BadValidity;
  if (!parseValidity(validity, &cert->notBefore, &cert->notAfter)) return Refusal::BadValidity;

  //      subject              Name,
  der::Bytes subject;
  if (!tbs.readElement(der::kSequence, &subject)) return Refusal::BadName;
  if (!internal::parseName(subject, NameRead::Subject, &cert->subject)) return Refusal::BadName;

  //      subjectPublicKeyInfo SubjectPublicKeyInfo,
  der::Bytes spki;
  if (!tbs.readRawElement(der::kSequence, publicKeyInfo) ||
      !Reader(*publicKeyInfo).readElement(der::kSequence, &spki))
    return Refusal::BadPublicKey;
  if (!parseSubjectPublicKeyInfo(spki, cert)) return Refusal::BadPublicKey;

  //      issuerUniqueID  [1]  IMPLICIT UniqueIdentifier OPTIONAL,
  //      subjectUniqueID [2]  IMPLICIT UniqueIdentifier OPTIONAL,
  for (int n : {1, 2}) {
    if (!tbs.peek(der::contextTag(n))) continue;
    if (version < 1) return Refusal::BadVersion;
    der::Bytes bits;
    int unusedBits;
    if (!tbs.readBitString(der::contextTag(n), &bits, &unusedBits))
      return Refusal::BadUniqueIdentifier;
  }

  //      extensions      [3]  EXPLICIT Extensions OPTIONAL
  Reader extensionsReader;
  bool hasExtensions;
  if (!tbs.readOptional(der::contextConstructed(3), &extensionsReader, &hasExtensions))
    return Refusal::BadExtension;
  if (hasExtensions) {
    if (version != 2) return Refusal::BadVersion;
    der::Bytes extensions;
    if (!extensionsReader.readRawElement(der::kSequence, &extensions)) return Refusal::BadExtension;
    if (!extensionsReader.empty()) return Refusal::BadExtension;
    if (Refusal why = internal::parseExtensions(extensions, cert); why != Refusal::None) return why;
  }

  // There is no extension point at the end of TBSCertificate.
  return tbs.empty() ? Refusal::None : Refusal::Malformed;
}

// Certificate  ::=  SEQUENCE  {
//      tbsCertificate       TBSCertificate,
//      signatureAlgorithm   AlgorithmIdentifier,
//      signatureValue       BIT STRING  }
Refusal readCertificate(Bytes input, Certificate* cert) {
  Reader outer(input);
  Reader seq;
  if (!outer.readElement(der::kSequence, &seq)) return Refusal::Malformed;
  // Nothing may follow the certificate.
  if (!outer.empty()) return Refusal::TrailingData;

  //      tbsCertificate       TBSCertificate,
  der::Bytes tbs;
  if (!seq.readElement(der::kSequence, &tbs)) return Refusal::Malformed;

  //      signatureAlgorithm   AlgorithmIdentifier,
  der::Bytes signatureAlgorithm, algorithmContents, oid, params;
  bool hasParams;
  if (!seq.readRawElement(der::kSequence, &signatureAlgorithm))
    return Refusal::BadSignatureAlgorithm;
  if (!Reader(signatureAlgorithm).readElement(der::kSequence, &algorithmContents) ||
      !parseAlgorithmIdentifier(algorithmContents, &oid, &params, &hasParams))
    return Refusal::BadSignatureAlgorithm;
  if (!der::oidToString(oid, &cert->signatureAlgorithmOid)) cert->signatureAlgorithmOid.clear();

  //      signatureValue       BIT STRING  }
  der::Bytes signature;
  int unusedBits;
  if (!seq.readBitString(&signature, &unusedBits)) return Refusal::BadSignatureValue;

  // There is no extension point at the end of Certificate.
  if (!seq.empty()) return Refusal::Malformed;

  der::Bytes publicKeyInfo;
  if (Refusal why = parseTbsCertificate(tbs, signatureAlgorithm, cert, &publicKeyInfo);
      why != Refusal::None)
    return why;
  // publicKeyInfo is a part of input, which der copies.
  cert->publicKeyInfoOffset = static_cast<size_t>(publicKeyInfo.data() - input.data());
  cert->publicKeyInfoSize = publicKeyInfo.size();

  for (const NameAttribute& attribute : cert->subject) {
    if (attribute.oid == inventory::namedOid("commonName").Dotted)
      cert->commonName = attribute.value;
  }
  cert->der.assign(input.begin(), input.end());
  return Refusal::None;
}

// Every field as a fresh Certificate has it, the buffers keeping their room
// for the next certificate read into the same one.
void reset(Certificate* cert) {
  cert->der.clear();
  cert->serialNumber.clear();
  cert->issuer.clear();
  cert->subject.clear();
  cert->commonName.clear();
  cert->notBefore = 0;
  cert->notAfter = 0;
  cert->signatureAlgorithmOid.clear();
  cert->publicKeyAlgorithmOid.clear();
  cert->algorithmCode = kAlgorithmUnknown;
  cert->keyType = KeyType::None;
  cert->rsaModulusBits = 0;
  cert->rsaPssModulusBits = 0;
  cert->curve = Curve::None;
  cert->namedCurveOid.clear();
  cert->basicConstraintsCa = false;
  cert->subjectKeyId.clear();
  cert->authorityKeyId.clear();
  cert->publicKeyInfoOffset = 0;
  cert->publicKeyInfoSize = 0;
}

}  // namespace

Bytes publicKeyInfo(const Certificate& cert) {
  Bytes der = asBytes(cert.der);
  if (cert.publicKeyInfoOffset > der.size() ||
      cert.publicKeyInfoSize > der.size() - cert.publicKeyInfoOffset)
    return {};
  return der.subspan(cert.publicKeyInfoOffset, cert.publicKeyInfoSize);
}

bool parseCertificate(Bytes input, Certificate* cert, Refusal* why) {
  reset(cert);
  const Refusal refusal = readCertificate(input, cert);
  if (why) *why = refusal;
  return refusal == Refusal::None;
}

}  // namespace certs
