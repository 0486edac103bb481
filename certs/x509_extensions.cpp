#include "certs/x509_extensions.h"

#include <algorithm>
#include <vector>

#include "certs/der.h"

namespace certs::internal {

namespace {

using der::Reader;

// Extensions under 2.5.29 (id-ce) differ in their last byte.
constexpr uint8_t kOidIdCe[] = {0x55, 0x1d};
constexpr uint8_t kIdCeSubjectKeyIdentifier = 14;
constexpr uint8_t kIdCeKeyUsage = 15;
constexpr uint8_t kIdCeSubjectAltName = 17;
constexpr uint8_t kIdCeBasicConstraints = 19;
constexpr uint8_t kIdCeNameConstraints = 30;
constexpr uint8_t kIdCeCrlDistributionPoints = 31;
constexpr uint8_t kIdCeCertificatePolicies = 32;
constexpr uint8_t kIdCeAuthorityKeyIdentifier = 35;
constexpr uint8_t kIdCeExtKeyUsage = 37;

// Lists declared SEQUENCE SIZE (1..MAX) OF are read as SEQUENCE OF: an
// empty list breaks only that size constraint, is well-formed DER, and
// certificates still in use hold one (OpenSSL and Go read them too). An
// inventory must show such a certificate rather than hide it; what is
// inside a list is checked as before. The subtrees of name constraints are
// the exception: an empty list there would read as a constraint on nothing
// or on everything, and stays refused.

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

// What an iPAddress GeneralName holds: in a subject alternative name an
// IPv4 or IPv6 address (4 or 16 bytes), in name constraints an address and
// a mask (8 or 32 bytes). Elsewhere its length is not looked at.
enum class IpAddressForm { Unchecked, Address, AddressAndMask };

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
//
// ip says what an iPAddress holds where this name stands.
bool parseGeneralName(Reader* in, IpAddressForm ip) {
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
      switch (ip) {
        case IpAddressForm::Address:
          return contents.size() == 4 || contents.size() == 16;
        case IpAddressForm::AddressAndMask:
          return contents.size() == 8 || contents.size() == 32;
        case IpAddressForm::Unchecked:
          return true;
      }
      return false;
    case der::contextTag(8):
      return der::parseOid(contents);
    default:
      return false;
  }
}

// GeneralNames ::= SEQUENCE SIZE (1..MAX) OF GeneralName
//
// in is the contents of the SEQUENCE (or of its IMPLICIT tag), which may be
// empty.
bool parseGeneralNames(der::Bytes in, IpAddressForm ip) {
  Reader names(in);
  while (!names.empty()) {
    if (!parseGeneralName(&names, ip)) return false;
  }
  return true;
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
bool parseBasicConstraints(der::Bytes in, bool* ca) {
  Reader seq;
  if (!readWholeSequence(in, &seq)) return false;
  //      cA                      BOOLEAN DEFAULT FALSE,
  // An encoded FALSE is common enough in issued certificates to accept.
  if (!seq.readDefaultFalseBooleanTolerant(ca)) return false;
  //      pathLenConstraint       INTEGER (0..MAX) OPTIONAL }
  if (seq.peek(der::kInteger)) {
    uint64_t pathLen;
    if (!seq.readUint64(&pathLen)) return false;
  }
  return seq.empty();
}

// SubjectAltName ::= GeneralNames
bool parseSubjectAltName(der::Bytes in) {
  Reader outer(in);
  der::Bytes names;
  return outer.readElement(der::kSequence, &names) && outer.empty() &&
         parseGeneralNames(names, IpAddressForm::Address);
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
    if (!parseGeneralName(&subtree, IpAddressForm::AddressAndMask)) return false;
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
        if (!parseGeneralNames(contents, IpAddressForm::Unchecked)) return false;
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
    if (hasIssuer && !parseGeneralNames(issuer, IpAddressForm::Unchecked)) return false;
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
bool parseAuthorityKeyIdentifier(der::Bytes in, der::Bytes* keyId) {
  Reader seq;
  if (!readWholeSequence(in, &seq)) return false;
  der::Bytes issuer;
  bool hasKeyId, hasIssuer;
  //      keyIdentifier             [0] KeyIdentifier           OPTIONAL,
  if (!seq.readOptional(der::contextTag(0), keyId, &hasKeyId)) return false;
  //      authorityCertIssuer       [1] GeneralNames            OPTIONAL,
  if (!seq.readOptional(der::contextConstructed(1), &issuer, &hasIssuer)) return false;
  if (hasIssuer && !parseGeneralNames(issuer, IpAddressForm::Unchecked)) return false;
  //      authorityCertSerialNumber [2] CertificateSerialNumber OPTIONAL  }
  if (seq.peek(der::contextTag(2))) {
    der::Bytes serial;
    bool negative;
    if (!seq.readInteger(der::contextTag(2), &serial, &negative)) return false;
  }
  return seq.empty();
}

// SubjectKeyIdentifier ::= KeyIdentifier
bool parseSubjectKeyIdentifier(der::Bytes in, der::Bytes* keyId) {
  Reader r(in);
  return r.readElement(der::kOctetString, keyId) && r.empty();
}

// ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId
//
// KeyPurposeId ::= OBJECT IDENTIFIER
bool parseExtKeyUsage(der::Bytes in) {
  Reader seq;
  if (!readWholeSequence(in, &seq)) return false;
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

// AuthorityInfoAccessSyntax  ::=
//         SEQUENCE SIZE (1..MAX) OF AccessDescription
//
// AccessDescription  ::=  SEQUENCE {
//         accessMethod          OBJECT IDENTIFIER,
//         accessLocation        GeneralName  }
bool parseInfoAccess(der::Bytes in) {
  Reader seq;
  if (!readWholeSequence(in, &seq)) return false;
  while (!seq.empty()) {
    Reader description;
    der::Bytes method;
    if (!seq.readElement(der::kSequence, &description)) return false;
    //         accessMethod          OBJECT IDENTIFIER,
    if (!description.readOid(&method)) return false;
    //         accessLocation        GeneralName  }
    if (!parseGeneralName(&description, IpAddressForm::Unchecked)) return false;
    if (!description.empty()) return false;
  }
  return true;
}

}  // namespace

// Checks the value of the extensions whose syntax the record depends on or
// that name what the certificate may be used for. Any other extension (the
// issuer's alternative names, subject information access, the policy
// mapping and constraint extensions included) is taken as it is: refusing
// a certificate for what is not read would hide it from the inventory.
bool parseExtensionValue(der::Bytes oid, der::Bytes value, Certificate* cert) {
  if (equals(oid, inventory::namedOid("id-pe-authorityInfoAccess"))) return parseInfoAccess(value);
  if (oid.size() != 3 || oid[0] != kOidIdCe[0] || oid[1] != kOidIdCe[1]) return true;
  auto keep = [](der::Bytes id, std::string* out) {
    if (out) out->assign(id.begin(), id.end());
  };
  der::Bytes keyId;
  bool ca = false;
  switch (oid[2]) {
    case kIdCeSubjectKeyIdentifier:
      if (!parseSubjectKeyIdentifier(value, &keyId)) return false;
      keep(keyId, cert ? &cert->subjectKeyId : nullptr);
      return true;
    case kIdCeKeyUsage:
      return parseKeyUsage(value);
    case kIdCeSubjectAltName:
      return parseSubjectAltName(value);
    case kIdCeBasicConstraints:
      if (!parseBasicConstraints(value, &ca)) return false;
      if (cert) cert->basicConstraintsCa = ca;
      return true;
    case kIdCeNameConstraints:
      return parseNameConstraints(value);
    case kIdCeCrlDistributionPoints:
      return parseCrlDistributionPoints(value);
    case kIdCeCertificatePolicies:
      return parseCertificatePolicies(value);
    case kIdCeAuthorityKeyIdentifier:
      if (!parseAuthorityKeyIdentifier(value, &keyId)) return false;
      keep(keyId, cert ? &cert->authorityKeyId : nullptr);
      return true;
    case kIdCeExtKeyUsage:
      return parseExtKeyUsage(value);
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
//
// An empty Extensions SEQUENCE, like the empty lists above, is accepted.
Refusal parseExtensions(der::Bytes in, Certificate* cert) {
  Reader extensions;
  if (!readWholeSequence(in, &extensions)) return Refusal::BadExtension;
  std::vector<der::Bytes> seen;
  while (!extensions.empty()) {
    Reader extension;
    if (!extensions.readElement(der::kSequence, &extension)) return Refusal::BadExtension;
    der::Bytes oid, value;
    bool critical;
    //      extnID      OBJECT IDENTIFIER,
    if (!extension.readOid(&oid)) return Refusal::BadExtension;
    //      critical    BOOLEAN DEFAULT FALSE,
    // An encoded FALSE is common enough in issued certificates to accept.
    if (!extension.readDefaultFalseBooleanTolerant(&critical)) return Refusal::BadExtension;
    //      extnValue   OCTET STRING
    if (!extension.readElement(der::kOctetString, &value)) return Refusal::BadExtension;
    if (!extension.empty()) return Refusal::BadExtension;

    seen.push_back(oid);
    if (!parseExtensionValue(oid, value, cert)) return Refusal::BadExtension;
  }
  // No extension may appear twice. Sorted, so that many extensions cost
  // no more than sorting them.
  auto less = [](der::Bytes a, der::Bytes b) { return std::ranges::lexicographical_compare(a, b); };
  auto same = [](der::Bytes a, der::Bytes b) { return std::ranges::equal(a, b); };
  std::ranges::sort(seen, less);
  if (std::ranges::adjacent_find(seen, same) != seen.end()) return Refusal::DuplicateExtension;
  return Refusal::None;
}

}  // namespace certs::internal
