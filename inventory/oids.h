// The object identifiers the project names, each once, in both its forms:
// the DER contents octets the certificate reader compares and the dotted
// text the evidence, the classification and the CBOM write.
#pragma once

#include <string_view>

namespace inventory {

using namespace std::string_view_literals;

struct Oid {
  std::string_view Name;    // its name in the ASN.1 module that defines it
  std::string_view Der;     // contents octets, without tag and length
  std::string_view Dotted;  // "1.2.840.113549.1.1.1"
};

inline constexpr Oid kOids[] = {
    // Name attribute types.
    {"commonName", "\x55\x04\x03"sv, "2.5.4.3"},
    {"serialNumber", "\x55\x04\x05"sv, "2.5.4.5"},
    {"countryName", "\x55\x04\x06"sv, "2.5.4.6"},
    {"localityName", "\x55\x04\x07"sv, "2.5.4.7"},
    {"stateOrProvinceName", "\x55\x04\x08"sv, "2.5.4.8"},
    {"streetAddress", "\x55\x04\x09"sv, "2.5.4.9"},
    {"organizationName", "\x55\x04\x0a"sv, "2.5.4.10"},
    {"organizationalUnitName", "\x55\x04\x0b"sv, "2.5.4.11"},
    {"postalCode", "\x55\x04\x11"sv, "2.5.4.17"},
    {"emailAddress", "\x2a\x86\x48\x86\xf7\x0d\x01\x09\x01"sv, "1.2.840.113549.1.9.1"},
    {"domainComponent", "\x09\x92\x26\x89\x93\xf2\x2c\x64\x01\x19"sv, "0.9.2342.19200300.100.1.25"},
    {"uid", "\x09\x92\x26\x89\x93\xf2\x2c\x64\x01\x01"sv, "0.9.2342.19200300.100.1.1"},
    // Public-key algorithms.
    {"rsaEncryption", "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01"sv, "1.2.840.113549.1.1.1"},
    {"id-RSASSA-PSS", "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a"sv, "1.2.840.113549.1.1.10"},
    {"id-ecPublicKey", "\x2a\x86\x48\xce\x3d\x02\x01"sv, "1.2.840.10045.2.1"},
    {"id-ecDH", "\x2b\x81\x04\x01\x0c"sv, "1.3.132.1.12"},
    {"id-dsa", "\x2a\x86\x48\xce\x38\x04\x01"sv, "1.2.840.10040.4.1"},
    {"id-X25519", "\x2b\x65\x6e"sv, "1.3.101.110"},
    {"id-X448", "\x2b\x65\x6f"sv, "1.3.101.111"},
    {"id-Ed25519", "\x2b\x65\x70"sv, "1.3.101.112"},
    {"id-Ed448", "\x2b\x65\x71"sv, "1.3.101.113"},
    {"id-ml-dsa-44", "\x60\x86\x48\x01\x65\x03\x04\x03\x11"sv, "2.16.840.1.101.3.4.3.17"},
    {"id-ml-dsa-65", "\x60\x86\x48\x01\x65\x03\x04\x03\x12"sv, "2.16.840.1.101.3.4.3.18"},
    {"id-ml-dsa-87", "\x60\x86\x48\x01\x65\x03\x04\x03\x13"sv, "2.16.840.1.101.3.4.3.19"},
    {"id-slh-dsa-sha2-128s", "\x60\x86\x48\x01\x65\x03\x04\x03\x14"sv, "2.16.840.1.101.3.4.3.20"},
    {"id-slh-dsa-sha2-128f", "\x60\x86\x48\x01\x65\x03\x04\x03\x15"sv, "2.16.840.1.101.3.4.3.21"},
    {"id-slh-dsa-sha2-192s", "\x60\x86\x48\x01\x65\x03\x04\x03\x16"sv, "2.16.840.1.101.3.4.3.22"},
    {"id-slh-dsa-sha2-192f", "\x60\x86\x48\x01\x65\x03\x04\x03\x17"sv, "2.16.840.1.101.3.4.3.23"},
    {"id-slh-dsa-sha2-256s", "\x60\x86\x48\x01\x65\x03\x04\x03\x18"sv, "2.16.840.1.101.3.4.3.24"},
    {"id-slh-dsa-sha2-256f", "\x60\x86\x48\x01\x65\x03\x04\x03\x19"sv, "2.16.840.1.101.3.4.3.25"},
    {"id-slh-dsa-shake-128s", "\x60\x86\x48\x01\x65\x03\x04\x03\x1a"sv, "2.16.840.1.101.3.4.3.26"},
    {"id-slh-dsa-shake-128f", "\x60\x86\x48\x01\x65\x03\x04\x03\x1b"sv, "2.16.840.1.101.3.4.3.27"},
    {"id-slh-dsa-shake-192s", "\x60\x86\x48\x01\x65\x03\x04\x03\x1c"sv, "2.16.840.1.101.3.4.3.28"},
    {"id-slh-dsa-shake-192f", "\x60\x86\x48\x01\x65\x03\x04\x03\x1d"sv, "2.16.840.1.101.3.4.3.29"},
    {"id-slh-dsa-shake-256s", "\x60\x86\x48\x01\x65\x03\x04\x03\x1e"sv, "2.16.840.1.101.3.4.3.30"},
    {"id-slh-dsa-shake-256f", "\x60\x86\x48\x01\x65\x03\x04\x03\x1f"sv, "2.16.840.1.101.3.4.3.31"},
    {"id-alg-ml-kem-512", "\x60\x86\x48\x01\x65\x03\x04\x04\x01"sv, "2.16.840.1.101.3.4.4.1"},
    {"id-alg-ml-kem-768", "\x60\x86\x48\x01\x65\x03\x04\x04\x02"sv, "2.16.840.1.101.3.4.4.2"},
    {"id-alg-ml-kem-1024", "\x60\x86\x48\x01\x65\x03\x04\x04\x03"sv, "2.16.840.1.101.3.4.4.3"},
    // Named curves.
    {"secp224r1", "\x2b\x81\x04\x00\x21"sv, "1.3.132.0.33"},
    {"prime256v1", "\x2a\x86\x48\xce\x3d\x03\x01\x07"sv, "1.2.840.10045.3.1.7"},
    {"secp384r1", "\x2b\x81\x04\x00\x22"sv, "1.3.132.0.34"},
    {"secp521r1", "\x2b\x81\x04\x00\x23"sv, "1.3.132.0.35"},
    // Signature algorithms.
    {"md5WithRSAEncryption", "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x04"sv, "1.2.840.113549.1.1.4"},
    {"sha1WithRSAEncryption", "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x05"sv, "1.2.840.113549.1.1.5"},
    {"sha256WithRSAEncryption", "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b"sv, "1.2.840.113549.1.1.11"},
    {"sha384WithRSAEncryption", "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0c"sv, "1.2.840.113549.1.1.12"},
    {"sha512WithRSAEncryption", "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0d"sv, "1.2.840.113549.1.1.13"},
    {"sha224WithRSAEncryption", "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0e"sv, "1.2.840.113549.1.1.14"},
    {"ecdsa-with-SHA1", "\x2a\x86\x48\xce\x3d\x04\x01"sv, "1.2.840.10045.4.1"},
    {"ecdsa-with-SHA224", "\x2a\x86\x48\xce\x3d\x04\x03\x01"sv, "1.2.840.10045.4.3.1"},
    {"ecdsa-with-SHA256", "\x2a\x86\x48\xce\x3d\x04\x03\x02"sv, "1.2.840.10045.4.3.2"},
    {"ecdsa-with-SHA384", "\x2a\x86\x48\xce\x3d\x04\x03\x03"sv, "1.2.840.10045.4.3.3"},
    {"ecdsa-with-SHA512", "\x2a\x86\x48\xce\x3d\x04\x03\x04"sv, "1.2.840.10045.4.3.4"},
    {"id-dsa-with-sha1", "\x2a\x86\x48\xce\x38\x04\x03"sv, "1.2.840.10040.4.3"},
    {"id-dsa-with-sha224", "\x60\x86\x48\x01\x65\x03\x04\x03\x01"sv, "2.16.840.1.101.3.4.3.1"},
    {"id-dsa-with-sha256", "\x60\x86\x48\x01\x65\x03\x04\x03\x02"sv, "2.16.840.1.101.3.4.3.2"},
    // Hashes, MACs and ciphers.
    {"id-md5", "\x2a\x86\x48\x86\xf7\x0d\x02\x05"sv, "1.2.840.113549.2.5"},
    {"id-sha1", "\x2b\x0e\x03\x02\x1a"sv, "1.3.14.3.2.26"},
    {"id-sha224", "\x60\x86\x48\x01\x65\x03\x04\x02\x04"sv, "2.16.840.1.101.3.4.2.4"},
    {"id-sha256", "\x60\x86\x48\x01\x65\x03\x04\x02\x01"sv, "2.16.840.1.101.3.4.2.1"},
    {"id-sha384", "\x60\x86\x48\x01\x65\x03\x04\x02\x02"sv, "2.16.840.1.101.3.4.2.2"},
    {"id-sha512", "\x60\x86\x48\x01\x65\x03\x04\x02\x03"sv, "2.16.840.1.101.3.4.2.3"},
    {"hmacWithSHA1", "\x2a\x86\x48\x86\xf7\x0d\x02\x07"sv, "1.2.840.113549.2.7"},
    {"id-aes128-GCM", "\x60\x86\x48\x01\x65\x03\x04\x01\x06"sv, "2.16.840.1.101.3.4.1.6"},
    {"id-aes256-GCM", "\x60\x86\x48\x01\x65\x03\x04\x01\x2e"sv, "2.16.840.1.101.3.4.1.46"},
    {"id-aes128-CBC", "\x60\x86\x48\x01\x65\x03\x04\x01\x02"sv, "2.16.840.1.101.3.4.1.2"},
    {"id-aes256-CBC", "\x60\x86\x48\x01\x65\x03\x04\x01\x2a"sv, "2.16.840.1.101.3.4.1.42"},
    {"id-alg-AEADChaCha20Poly1305", "\x2a\x86\x48\x86\xf7\x0d\x01\x09\x10\x03\x12"sv,
     "1.2.840.113549.1.9.16.3.18"},
    // Certificate extensions read by their whole identifier.
    {"id-pe-authorityInfoAccess", "\x2b\x06\x01\x05\x05\x07\x01\x01"sv, "1.3.6.1.5.5.7.1.1"},
};

// Never defined: naming an identifier the table does not hold does not
// compile.
const Oid& identifierNotInTable();

// The identifier of the table by its name, found while compiling:
// namedOid("rsaEncryption").Der.
consteval const Oid& namedOid(std::string_view name) {
  for (const Oid& oid : kOids)
    if (oid.Name == name) return oid;
  return identifierNotInTable();
}

// How the agent's subject and issuer texts name an attribute type: not by
// a short name (the dotted type and the value's DER in hex), by its last
// non-empty value alone, or by all its values as one group.
enum class AgentNaming { None, LastValue, AllValues };

// The attribute types of distinguished names that are written by a short
// name: by the agent's texts, in the order of the table (its groups in that
// order), and by RFC 4514's string form of a name (its section 3's names).
struct AttributeName {
  const Oid* Type;
  std::string_view Name;
  AgentNaming Agent;
  bool Rfc4514;
};
inline constexpr AttributeName kAttributeNames[] = {
    {&namedOid("serialNumber"), "SERIALNUMBER", AgentNaming::LastValue, false},
    {&namedOid("commonName"), "CN", AgentNaming::LastValue, true},
    {&namedOid("organizationalUnitName"), "OU", AgentNaming::AllValues, true},
    {&namedOid("organizationName"), "O", AgentNaming::AllValues, true},
    {&namedOid("postalCode"), "POSTALCODE", AgentNaming::AllValues, false},
    {&namedOid("streetAddress"), "STREET", AgentNaming::AllValues, true},
    {&namedOid("localityName"), "L", AgentNaming::AllValues, true},
    {&namedOid("stateOrProvinceName"), "ST", AgentNaming::AllValues, true},
    {&namedOid("countryName"), "C", AgentNaming::AllValues, true},
    {&namedOid("domainComponent"), "DC", AgentNaming::None, true},
    {&namedOid("uid"), "UID", AgentNaming::None, true},
};

}  // namespace inventory
