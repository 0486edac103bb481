#include "certs/x509.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <vector>

#include "certs/der.h"

namespace certs {

namespace {

using der::Reader;

// Object identifiers, as DER contents octets.
constexpr uint8_t kOidRsaEncryption[] = {0x2a, 0x86, 0x48, 0x86, 0xf7,
                                         0x0d, 0x01, 0x01, 0x01};  // 1.2.840.113549.1.1.1
constexpr uint8_t kOidEcPublicKey[] = {0x2a, 0x86, 0x48, 0xce,
                                       0x3d, 0x02, 0x01};                  // 1.2.840.10045.2.1
constexpr uint8_t kOidEd25519[] = {0x2b, 0x65, 0x70};                      // 1.3.101.112
constexpr uint8_t kOidDsa[] = {0x2a, 0x86, 0x48, 0xce, 0x38, 0x04, 0x01};  // 1.2.840.10040.4.1
constexpr uint8_t kOidP224[] = {0x2b, 0x81, 0x04, 0x00, 0x21};             // 1.3.132.0.33
constexpr uint8_t kOidP256[] = {0x2a, 0x86, 0x48, 0xce,
                                0x3d, 0x03, 0x01, 0x07};        // 1.2.840.10045.3.1.7
constexpr uint8_t kOidP384[] = {0x2b, 0x81, 0x04, 0x00, 0x22};  // 1.3.132.0.34
constexpr uint8_t kOidP521[] = {0x2b, 0x81, 0x04, 0x00, 0x23};  // 1.3.132.0.35
// Extensions under 2.5.29 (id-ce) differ in their last byte.
constexpr uint8_t kOidIdCe[] = {0x55, 0x1d};
constexpr uint8_t kIdCeSubjectKeyIdentifier = 14;
constexpr uint8_t kIdCeKeyUsage = 15;
constexpr uint8_t kIdCeSubjectAltName = 17;
constexpr uint8_t kIdCeIssuerAltName = 18;
constexpr uint8_t kIdCeBasicConstraints = 19;
constexpr uint8_t kIdCeNameConstraints = 30;
constexpr uint8_t kIdCeCrlDistributionPoints = 31;
constexpr uint8_t kIdCeCertificatePolicies = 32;
constexpr uint8_t kIdCePolicyMappings = 33;
constexpr uint8_t kIdCeAuthorityKeyIdentifier = 35;
constexpr uint8_t kIdCePolicyConstraints = 36;
constexpr uint8_t kIdCeExtKeyUsage = 37;
constexpr uint8_t kIdCeInhibitAnyPolicy = 54;
// 1.3.6.1.5.5.7.1.1 and 1.3.6.1.5.5.7.1.11 (id-pe-authorityInfoAccess and
// id-pe-subjectInfoAccess), which share their syntax.
constexpr uint8_t kOidAuthorityInfoAccess[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};
constexpr uint8_t kOidSubjectInfoAccess[] = {0x2b, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x0b};

template <size_t N>
bool equals(der::Bytes a, const uint8_t (&b)[N]) {
  return a.size() == N && std::equal(a.begin(), a.end(), b);
}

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

// How much of a Name to read: only its structure (names inside extensions),
// or its attributes too. A subject attribute whose type is too long to
// write out makes the name fail; in the issuer such an attribute is left
// out, as the issuer's text is not part of the record.
enum class NameRead { Structure, Issuer, Subject };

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
// in is the contents of the RDNSequence.
bool parseName(der::Bytes in, NameRead mode, std::vector<NameAttribute>* out) {
  Reader rdns(in);
  while (!rdns.empty()) {
    der::Bytes rdn;
    if (!rdns.readElement(der::kSet, &rdn)) return false;
    if (!parseRelativeDistinguishedName(rdn, mode, out)) return false;
  }
  return true;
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

bool isIa5(der::Bytes s) {
  return std::all_of(s.begin(), s.end(), [](uint8_t b) { return b < 0x80; });
}

// Reads exactly one element of any type from in, which must then be empty.
bool parseSingleElement(der::Bytes in) {
  Reader r(in);
  uint8_t tag;
  der::Bytes contents;
  return r.readAny(&tag, &contents) && r.empty();
}

// GeneralName ::= CHOICE {
//      otherName                       [0]     OtherName,
//      rfc822Name                      [1]     IA5String,
//      dNSName                         [2]     IA5String,
//      x400Address                     [3]     ORAddress,
//      directoryName                   [4]     Name,
//      ediPartyName                    [5]     EDIPartyName,
//      uniformResourceIdentifier       [6]     IA5String,
//      iPAddress                       [7]     OCTET STRING,
//      registeredID                    [8]     OBJECT IDENTIFIER }
//
// (IMPLICIT tags, except where the type is itself a CHOICE: Name.)
bool parseGeneralName(Reader* in) {
  uint8_t tag;
  der::Bytes contents;
  if (!in->readAny(&tag, &contents)) return false;
  switch (tag) {
    case der::contextConstructed(0): {
      // OtherName ::= SEQUENCE {
      //      type-id    OBJECT IDENTIFIER,
      //      value      [0] EXPLICIT ANY DEFINED BY type-id }
      Reader other(contents);
      der::Bytes typeId, value;
      if (!other.readOid(&typeId)) return false;
      if (!other.readElement(der::contextConstructed(0), &value)) return false;
      return parseSingleElement(value) && other.empty();
    }
    case der::contextTag(1):
    case der::contextTag(2):
    case der::contextTag(6):
      return isIa5(contents);
    case der::contextConstructed(3):
      // ORAddress is not read further than its being constructed.
      return true;
    case der::contextConstructed(4): {
      Reader name(contents);
      der::Bytes rdns;
      if (!name.readElement(der::kSequence, &rdns) || !name.empty()) return false;
      return parseName(rdns, NameRead::Structure, nullptr);
    }
    case der::contextConstructed(5): {
      // EDIPartyName ::= SEQUENCE {
      //      nameAssigner            [0]     DirectoryString OPTIONAL,
      //      partyName               [1]     DirectoryString }
      Reader edi(contents);
      der::Bytes assigner, party;
      bool hasAssigner;
      if (!edi.readOptional(der::contextConstructed(0), &assigner, &hasAssigner)) return false;
      if (hasAssigner && !parseSingleElement(assigner)) return false;
      if (!edi.readElement(der::contextConstructed(1), &party)) return false;
      return parseSingleElement(party) && edi.empty();
    }
    case der::contextTag(7):
      return true;
    case der::contextTag(8):
      return der::parseOid(contents);
    default:
      return false;
  }
}

// GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName
//
// in is the contents of the SEQUENCE (or of its IMPLICIT tag).
bool parseGeneralNames(der::Bytes in) {
  Reader names(in);
  if (names.empty()) return false;
  while (!names.empty()) {
    if (!parseGeneralName(&names)) return false;
  }
  return true;
}

// Reads a SEQUENCE that is the whole of in and hands back its contents.
bool readWholeSequence(der::Bytes in, Reader* contents) {
  Reader outer(in);
  return outer.readElement(der::kSequence, contents) && outer.empty();
}

// KeyUsage ::= BIT STRING
bool parseKeyUsage(der::Bytes in) {
  Reader r(in);
  der::Bytes bits;
  int unused;
  return r.readBitString(&bits, &unused) && r.empty();
}

// BasicConstraints ::= SEQUENCE {
//      cA                      BOOLEAN DEFAULT FALSE,
//      pathLenConstraint       INTEGER (0..MAX) OPTIONAL }
bool parseBasicConstraints(der::Bytes in) {
  Reader seq;
  if (!readWholeSequence(in, &seq)) return false;
  bool ca;
  //      cA                      BOOLEAN DEFAULT FALSE,
  if (!seq.readDefaultFalseBoolean(&ca)) return false;
  //      pathLenConstraint       INTEGER (0..MAX) OPTIONAL }
  if (seq.peek(der::kInteger)) {
    uint64_t pathLen;
    if (!seq.readUint64(&pathLen)) return false;
  }
  return seq.empty();
}

// SubjectAltName ::= GeneralNames (IssuerAltName likewise)
bool parseAltName(der::Bytes in) {
  Reader outer(in);
  der::Bytes names;
  return outer.readElement(der::kSequence, &names) && outer.empty() && parseGeneralNames(names);
}

// GeneralSubtrees ::= SEQUENCE SIZE (1..MAX) OF GeneralSubtree
//
// GeneralSubtree ::= SEQUENCE {
//      base                    GeneralName,
//      minimum         [0]     BaseDistance DEFAULT 0,
//      maximum         [1]     BaseDistance OPTIONAL }
//
// BaseDistance ::= INTEGER (0..MAX)
bool parseGeneralSubtrees(der::Bytes in) {
  Reader subtrees(in);
  if (subtrees.empty()) return false;
  while (!subtrees.empty()) {
    Reader subtree;
    if (!subtrees.readElement(der::kSequence, &subtree)) return false;
    //      base                    GeneralName,
    if (!parseGeneralName(&subtree)) return false;
    //      minimum         [0]     BaseDistance DEFAULT 0,
    if (subtree.peek(der::contextTag(0))) {
      uint64_t minimum;
      if (!subtree.readUint64(der::contextTag(0), &minimum)) return false;
      if (minimum == 0) return false;  // the default value must be omitted
    }
    //      maximum         [1]     BaseDistance OPTIONAL }
    if (subtree.peek(der::contextTag(1))) {
      uint64_t maximum;
      if (!subtree.readUint64(der::contextTag(1), &maximum)) return false;
    }
    if (!subtree.empty()) return false;
  }
  return true;
}

// NameConstraints ::= SEQUENCE {
//      permittedSubtrees       [0]     GeneralSubtrees OPTIONAL,
//      excludedSubtrees        [1]     GeneralSubtrees OPTIONAL }
bool parseNameConstraints(der::Bytes in) {
  Reader seq;
  if (!readWholeSequence(in, &seq)) return false;
  der::Bytes permitted, excluded;
  bool hasPermitted, hasExcluded;
  //      permittedSubtrees       [0]     GeneralSubtrees OPTIONAL,
  if (!seq.readOptional(der::contextConstructed(0), &permitted, &hasPermitted)) return false;
  if (hasPermitted && !parseGeneralSubtrees(permitted)) return false;
  //      excludedSubtrees        [1]     GeneralSubtrees OPTIONAL }
  if (!seq.readOptional(der::contextConstructed(1), &excluded, &hasExcluded)) return false;
  if (hasExcluded && !parseGeneralSubtrees(excluded)) return false;
  // An empty sequence constrains nothing and is not to be issued.
  if (!hasPermitted && !hasExcluded) return false;
  return seq.empty();
}

// CRLDistributionPoints ::= SEQUENCE SIZE (1..MAX) OF DistributionPoint
//
// DistributionPoint ::= SEQUENCE {
//      distributionPoint       [0]     DistributionPointName OPTIONAL,
//      reasons                 [1]     ReasonFlags OPTIONAL,
//      cRLIssuer               [2]     GeneralNames OPTIONAL }
//
// DistributionPointName ::= CHOICE {
//      fullName                [0]     GeneralNames,
//      nameRelativeToCRLIssuer [1]     RelativeDistinguishedName }
//
// ReasonFlags ::= BIT STRING
bool parseCrlDistributionPoints(der::Bytes in) {
  Reader points;
  if (!readWholeSequence(in, &points)) return false;
  if (points.empty()) return false;
  while (!points.empty()) {
    Reader point;
    if (!points.readElement(der::kSequence, &point)) return false;
    bool hasName, hasReasons, hasIssuer;
    der::Bytes name, reasons, issuer;
    //      distributionPoint       [0]     DistributionPointName OPTIONAL,
    if (!point.readOptional(der::contextConstructed(0), &name, &hasName)) return false;
    if (hasName) {
      Reader choice(name);
      uint8_t tag;
      der::Bytes contents;
      if (!choice.readAny(&tag, &contents) || !choice.empty()) return false;
      if (tag == der::contextConstructed(0)) {
        if (!parseGeneralNames(contents)) return false;
      } else if (tag == der::contextConstructed(1)) {
        if (!parseRelativeDistinguishedName(contents, NameRead::Structure, nullptr)) return false;
      } else {
        return false;
      }
    }
    //      reasons                 [1]     ReasonFlags OPTIONAL,
    if (!point.readOptional(der::contextTag(1), &reasons, &hasReasons)) return false;
    if (hasReasons) {
      der::Bytes bits;
      int unused;
      if (!der::parseBitString(reasons, &bits, &unused)) return false;
    }
    //      cRLIssuer               [2]     GeneralNames OPTIONAL }
    if (!point.readOptional(der::contextConstructed(2), &issuer, &hasIssuer)) return false;
    if (hasIssuer && !parseGeneralNames(issuer)) return false;
    if (!point.empty()) return false;
    // A point names where the list is, who issues it, or both.
    if (!hasName && !hasIssuer) return false;
  }
  return true;
}

// AuthorityKeyIdentifier ::= SEQUENCE {
//      keyIdentifier             [0] KeyIdentifier           OPTIONAL,
//      authorityCertIssuer       [1] GeneralNames            OPTIONAL,
//      authorityCertSerialNumber [2] CertificateSerialNumber OPTIONAL  }
//
// KeyIdentifier ::= OCTET STRING
bool parseAuthorityKeyIdentifier(der::Bytes in) {
  Reader seq;
  if (!readWholeSequence(in, &seq)) return false;
  der::Bytes keyId, issuer;
  bool hasKeyId, hasIssuer;
  //      keyIdentifier             [0] KeyIdentifier           OPTIONAL,
  if (!seq.readOptional(der::contextTag(0), &keyId, &hasKeyId)) return false;
  //      authorityCertIssuer       [1] GeneralNames            OPTIONAL,
  if (!seq.readOptional(der::contextConstructed(1), &issuer, &hasIssuer)) return false;
  if (hasIssuer && !parseGeneralNames(issuer)) return false;
  //      authorityCertSerialNumber [2] CertificateSerialNumber OPTIONAL  }
  if (seq.peek(der::contextTag(2))) {
    der::Bytes serial;
    bool negative;
    if (!seq.readInteger(der::contextTag(2), &serial, &negative)) return false;
  }
  return seq.empty();
}

// SubjectKeyIdentifier ::= KeyIdentifier
bool parseSubjectKeyIdentifier(der::Bytes in) {
  Reader r(in);
  der::Bytes keyId;
  return r.readElement(der::kOctetString, &keyId) && r.empty();
}

// ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId
//
// KeyPurposeId ::= OBJECT IDENTIFIER
bool parseExtKeyUsage(der::Bytes in) {
  Reader seq;
  if (!readWholeSequence(in, &seq)) return false;
  if (seq.empty()) return false;
  while (!seq.empty()) {
    der::Bytes purpose;
    if (!seq.readOid(&purpose)) return false;
  }
  return true;
}

// certificatePolicies ::= SEQUENCE SIZE (1..MAX) OF PolicyInformation
//
// PolicyInformation ::= SEQUENCE {
//      policyIdentifier   CertPolicyId,
//      policyQualifiers   SEQUENCE SIZE (1..MAX) OF
//                              PolicyQualifierInfo OPTIONAL }
//
// PolicyQualifierInfo ::= SEQUENCE {
//      policyQualifierId  PolicyQualifierId,
//      qualifier          ANY DEFINED BY policyQualifierId }
bool parseCertificatePolicies(der::Bytes in) {
  Reader policies;
  if (!readWholeSequence(in, &policies)) return false;
  if (policies.empty()) return false;
  while (!policies.empty()) {
    Reader info;
    if (!policies.readElement(der::kSequence, &info)) return false;
    der::Bytes policyId;
    //      policyIdentifier   CertPolicyId,
    if (!info.readOid(&policyId)) return false;
    //      policyQualifiers   SEQUENCE SIZE (1..MAX) OF PolicyQualifierInfo OPTIONAL }
    Reader qualifiers;
    bool hasQualifiers;
    if (!info.readOptional(der::kSequence, &qualifiers, &hasQualifiers)) return false;
    if (hasQualifiers) {
      if (qualifiers.empty()) return false;
      while (!qualifiers.empty()) {
        Reader qualifier;
        der::Bytes qualifierId, value;
        uint8_t tag;
        if (!qualifiers.readElement(der::kSequence, &qualifier)) return false;
        //      policyQualifierId  PolicyQualifierId,
        if (!qualifier.readOid(&qualifierId)) return false;
        //      qualifier          ANY DEFINED BY policyQualifierId }
        if (!qualifier.readAny(&tag, &value) || !qualifier.empty()) return false;
      }
    }
    if (!info.empty()) return false;
  }
  return true;
}

// PolicyConstraints ::= SEQUENCE {
//      requireExplicitPolicy           [0] SkipCerts OPTIONAL,
//      inhibitPolicyMapping            [1] SkipCerts OPTIONAL }
//
// SkipCerts ::= INTEGER (0..MAX)
bool parsePolicyConstraints(der::Bytes in) {
  Reader seq;
  if (!readWholeSequence(in, &seq)) return false;
  uint64_t skip;
  //      requireExplicitPolicy           [0] SkipCerts OPTIONAL,
  if (seq.peek(der::contextTag(0)) && !seq.readUint64(der::contextTag(0), &skip)) return false;
  //      inhibitPolicyMapping            [1] SkipCerts OPTIONAL }
  if (seq.peek(der::contextTag(1)) && !seq.readUint64(der::contextTag(1), &skip)) return false;
  return seq.empty();
}

// PolicyMappings ::= SEQUENCE SIZE (1..MAX) OF SEQUENCE {
//      issuerDomainPolicy      CertPolicyId,
//      subjectDomainPolicy     CertPolicyId }
bool parsePolicyMappings(der::Bytes in) {
  Reader mappings;
  if (!readWholeSequence(in, &mappings)) return false;
  if (mappings.empty()) return false;
  while (!mappings.empty()) {
    Reader mapping;
    der::Bytes issuerPolicy, subjectPolicy;
    if (!mappings.readElement(der::kSequence, &mapping)) return false;
    //      issuerDomainPolicy      CertPolicyId,
    if (!mapping.readOid(&issuerPolicy)) return false;
    //      subjectDomainPolicy     CertPolicyId }
    if (!mapping.readOid(&subjectPolicy)) return false;
    if (!mapping.empty()) return false;
  }
  return true;
}

// InhibitAnyPolicy ::= SkipCerts
bool parseInhibitAnyPolicy(der::Bytes in) {
  Reader r(in);
  uint64_t skip;
  return r.readUint64(&skip) && r.empty();
}

// AuthorityInfoAccessSyntax  ::=
//         SEQUENCE SIZE (1..MAX) OF AccessDescription
//
// AccessDescription  ::=  SEQUENCE {
//         accessMethod          OBJECT IDENTIFIER,
//         accessLocation        GeneralName  }
bool parseInfoAccess(der::Bytes in) {
  Reader seq;
  if (!readWholeSequence(in, &seq)) return false;
  if (seq.empty()) return false;
  while (!seq.empty()) {
    Reader description;
    der::Bytes method;
    if (!seq.readElement(der::kSequence, &description)) return false;
    //         accessMethod          OBJECT IDENTIFIER,
    if (!description.readOid(&method)) return false;
    //         accessLocation        GeneralName  }
    if (!parseGeneralName(&description)) return false;
    if (!description.empty()) return false;
  }
  return true;
}

// Checks the value of the extensions this reader knows; any other
// extension is accepted as it is.
bool parseExtensionValue(der::Bytes oid, der::Bytes value) {
  if (equals(oid, kOidAuthorityInfoAccess) || equals(oid, kOidSubjectInfoAccess))
    return parseInfoAccess(value);
  if (oid.size() != 3 || oid[0] != kOidIdCe[0] || oid[1] != kOidIdCe[1]) return true;
  switch (oid[2]) {
    case kIdCeSubjectKeyIdentifier:
      return parseSubjectKeyIdentifier(value);
    case kIdCeKeyUsage:
      return parseKeyUsage(value);
    case kIdCeSubjectAltName:
    case kIdCeIssuerAltName:
      return parseAltName(value);
    case kIdCeBasicConstraints:
      return parseBasicConstraints(value);
    case kIdCeNameConstraints:
      return parseNameConstraints(value);
    case kIdCeCrlDistributionPoints:
      return parseCrlDistributionPoints(value);
    case kIdCeCertificatePolicies:
      return parseCertificatePolicies(value);
    case kIdCePolicyMappings:
      return parsePolicyMappings(value);
    case kIdCeAuthorityKeyIdentifier:
      return parseAuthorityKeyIdentifier(value);
    case kIdCePolicyConstraints:
      return parsePolicyConstraints(value);
    case kIdCeExtKeyUsage:
      return parseExtKeyUsage(value);
    case kIdCeInhibitAnyPolicy:
      return parseInhibitAnyPolicy(value);
    default:
      return true;
  }
}

// Extensions  ::=  SEQUENCE SIZE (1..MAX) OF Extension
//
// Extension  ::=  SEQUENCE  {
//      extnID      OBJECT IDENTIFIER,
//      critical    BOOLEAN DEFAULT FALSE,
//      extnValue   OCTET STRING
//                  -- contains the DER encoding of an ASN.1 value
//                  -- corresponding to the extension type identified
//                  -- by extnID
//      }
bool parseExtensions(der::Bytes in) {
  Reader extensions;
  if (!readWholeSequence(in, &extensions)) return false;
  if (extensions.empty()) return false;
  std::vector<der::Bytes> seen;
  while (!extensions.empty()) {
    Reader extension;
    if (!extensions.readElement(der::kSequence, &extension)) return false;
    der::Bytes oid, value;
    bool critical;
    //      extnID      OBJECT IDENTIFIER,
    if (!extension.readOid(&oid)) return false;
    //      critical    BOOLEAN DEFAULT FALSE,
    if (!extension.readDefaultFalseBoolean(&critical)) return false;
    //      extnValue   OCTET STRING
    if (!extension.readElement(der::kOctetString, &value)) return false;
    if (!extension.empty()) return false;

    seen.push_back(oid);
    if (!parseExtensionValue(oid, value)) return false;
  }
  // No extension may appear twice. Sorted, so that many extensions cost
  // no more than sorting them.
  auto less = [](der::Bytes a, der::Bytes b) { return std::ranges::lexicographical_compare(a, b); };
  auto same = [](der::Bytes a, der::Bytes b) { return std::ranges::equal(a, b); };
  std::ranges::sort(seen, less);
  return std::ranges::adjacent_find(seen, same) == seen.end();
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
// reduced.
bool pointOnCurve(const NamedCurve& curve, der::Bytes point) {
  const EC_GROUP* group = curveGroup(curve.curve);
  if (!group) return false;
  EC_POINT* p = EC_POINT_new(group);
  if (!p) return false;
  const bool ok = EC_POINT_oct2point(group, p, point.data(), point.size(), nullptr) == 1 &&
                  EC_POINT_is_on_curve(group, p, nullptr) == 1;
  EC_POINT_free(p);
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
  // Every key encoding is a whole number of bytes.
  if (unusedBits != 0) return false;
  if (!der::oidToString(oid, &cert->publicKeyAlgorithmOid)) cert->publicKeyAlgorithmOid.clear();

  if (equals(oid, kOidRsaEncryption)) {
    // The parameters are NULL.
    static const uint8_t kNull[] = {der::kNull, 0x00};
    if (!hasParams || !equals(params, kNull)) return false;
    if (!parseRsaPublicKey(key, &cert->rsaModulusBits)) return false;
    cert->algorithmCode = kAlgorithmRSA;
    cert->keyType = KeyType::RSA;
  } else if (equals(oid, kOidEcPublicKey)) {
    // ECParameters ::= CHOICE {
    //   namedCurve         OBJECT IDENTIFIER
    //   -- implicitCurve   NULL
    //   -- specifiedCurve  SpecifiedECDomain
    // }
    // Only named curves are accepted, and only the four below.
    if (!hasParams) return false;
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
    if (hasParams || key.size() != 32) return false;
    cert->algorithmCode = kAlgorithmEd25519;
    cert->keyType = KeyType::Ed25519;
  } else if (equals(oid, kOidDsa)) {
    // The parameters are Dss-Parms, or absent when inherited from the
    // issuer's key.
    if (hasParams && !parseDssParms(params)) return false;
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
bool parseTbsCertificate(der::Bytes in, der::Bytes outerSignature, Certificate* cert) {
  Reader tbs(in);

  //      version         [0]  EXPLICIT Version DEFAULT v1,
  uint64_t version = 0;
  Reader versionReader;
  bool hasVersion;
  if (!tbs.readOptional(der::contextConstructed(0), &versionReader, &hasVersion)) return false;
  if (hasVersion) {
    // An explicit v1 is tolerated: encoders that write it are common.
    if (!versionReader.readUint64(&version) || !versionReader.empty()) return false;
    if (version > 2) return false;
  }

  //      serialNumber         CertificateSerialNumber,
  der::Bytes serial;
  bool negative;
  if (!tbs.readInteger(&serial, &negative)) return false;
  if (negative) return false;
  cert->serialNumber.assign(serial.begin(), serial.end());

  //      signature            AlgorithmIdentifier,
  der::Bytes signature;
  if (!tbs.readRawElement(der::kSequence, &signature)) return false;
  // It repeats the Certificate's signatureAlgorithm, byte for byte.
  if (!std::ranges::equal(signature, outerSignature)) return false;

  //      issuer               Name,
  der::Bytes issuer;
  if (!tbs.readElement(der::kSequence, &issuer)) return false;
  if (!parseName(issuer, NameRead::Issuer, &cert->issuer)) return false;

  //      validity             Validity,
  der::Bytes validity;
  if (!tbs.readElement(der::kSequence, &validity)) return false;
  if (!parseValidity(validity, &cert->notBefore, &cert->notAfter)) return false;

  //      subject              Name,
  der::Bytes subject;
  if (!tbs.readElement(der::kSequence, &subject)) return false;
  if (!parseName(subject, NameRead::Subject, &cert->subject)) return false;

  //      subjectPublicKeyInfo SubjectPublicKeyInfo,
  der::Bytes spki;
  if (!tbs.readElement(der::kSequence, &spki)) return false;
  if (!parseSubjectPublicKeyInfo(spki, cert)) return false;

  //      issuerUniqueID  [1]  IMPLICIT UniqueIdentifier OPTIONAL,
  //      subjectUniqueID [2]  IMPLICIT UniqueIdentifier OPTIONAL,
  for (int n : {1, 2}) {
    if (!tbs.peek(der::contextTag(n))) continue;
    if (version < 1) return false;
    der::Bytes bits;
    int unusedBits;
    if (!tbs.readBitString(der::contextTag(n), &bits, &unusedBits)) return false;
  }

  //      extensions      [3]  EXPLICIT Extensions OPTIONAL
  Reader extensionsReader;
  bool hasExtensions;
  if (!tbs.readOptional(der::contextConstructed(3), &extensionsReader, &hasExtensions))
    return false;
  if (hasExtensions) {
    if (version != 2) return false;
    der::Bytes extensions;
    if (!extensionsReader.readRawElement(der::kSequence, &extensions)) return false;
    if (!extensionsReader.empty()) return false;
    if (!parseExtensions(extensions)) return false;
  }

  // There is no extension point at the end of TBSCertificate.
  return tbs.empty();
}

}  // namespace

// Certificate  ::=  SEQUENCE  {
//      tbsCertificate       TBSCertificate,
//      signatureAlgorithm   AlgorithmIdentifier,
//      signatureValue       BIT STRING  }
bool parseCertificate(Bytes input, Certificate* cert) {
  *cert = Certificate();
  Reader outer(input);
  Reader seq;
  if (!outer.readElement(der::kSequence, &seq)) return false;
  // Nothing may follow the certificate.
  if (!outer.empty()) return false;

  //      tbsCertificate       TBSCertificate,
  der::Bytes tbs;
  if (!seq.readElement(der::kSequence, &tbs)) return false;

  //      signatureAlgorithm   AlgorithmIdentifier,
  der::Bytes signatureAlgorithm, algorithmContents, oid, params;
  bool hasParams;
  if (!seq.readRawElement(der::kSequence, &signatureAlgorithm)) return false;
  if (!Reader(signatureAlgorithm).readElement(der::kSequence, &algorithmContents)) return false;
  if (!parseAlgorithmIdentifier(algorithmContents, &oid, &params, &hasParams)) return false;
  if (!der::oidToString(oid, &cert->signatureAlgorithmOid)) cert->signatureAlgorithmOid.clear();

  //      signatureValue       BIT STRING  }
  der::Bytes signature;
  int unusedBits;
  if (!seq.readBitString(&signature, &unusedBits)) return false;

  // There is no extension point at the end of Certificate.
  if (!seq.empty()) return false;

  if (!parseTbsCertificate(tbs, signatureAlgorithm, cert)) return false;

  for (const NameAttribute& attribute : cert->subject) {
    if (attribute.oid == "2.5.4.3") cert->commonName = attribute.value;
  }
  cert->der.assign(input.begin(), input.end());
  return true;
}

}  // namespace certs
