#include "cbom/classify.h"

#include <charconv>
#include <cstdio>

#include "inventory/oids.h"
#include "inventory/tls_names.h"

namespace cbom {
namespace {

// The dotted text of an identifier of the shared table, by its name.
consteval std::string_view oid(std::string_view name) { return inventory::namedOid(name).Dotted; }

// The one table. A row is found by its name (the agent's algorithm text, a
// suite part or a group name) or by its object identifier. Security levels
// follow the NIST SP 800-57 key-management tables of comparable strengths
// (classical, in bits)
// and the NIST post-quantum categories (quantum: 0 for everything Shor's
// algorithm breaks; AES-128 1, SHA-256 2, AES-192 3, SHA-384 4, AES-256 5).
// -1: not known, not written.
struct Row {
  std::string_view name;
  std::string_view family;
  std::string_view primitive;
  std::string_view parameterSet;
  std::string_view curve;
  std::string_view mode;
  std::string_view oid;
  int classical;
  int quantum;
};

constexpr std::string_view kRsaOid = oid("rsaEncryption");
constexpr std::string_view kRsaPssOid = oid("id-RSASSA-PSS");
constexpr std::string_view kEcKeyOid = oid("id-ecPublicKey");
constexpr std::string_view kEcdhOid = oid("id-ecDH");
constexpr int kSha1Level = 63;
constexpr int kMd5Level = 18;

constexpr Row kRows[] = {
    // Certificate keys, as the agent writes them ("RSA-<bits>" is a rule
    // below; "RSA" and "ECDSA" are what it writes for a key of that
    // algorithm whose size or curve it could not read).
    {"RSA-PKCS1-1.5", "RSASSA-PKCS1", "signature", "", "", "", kRsaOid, -1, 0},
    {"ECDSA", "ECDSA", "signature", "", "", "", kEcKeyOid, -1, 0},
    {"ECDSA-P-224", "ECDSA", "signature", "", "nist/P-224", "", kEcKeyOid, 112, 0},
    {"ECDSA-P-256", "ECDSA", "signature", "", "nist/P-256", "", kEcKeyOid, 128, 0},
    {"ECDSA-P-384", "ECDSA", "signature", "", "nist/P-384", "", kEcKeyOid, 192, 0},
    {"ECDSA-P-521", "ECDSA", "signature", "", "nist/P-521", "", kEcKeyOid, 256, 0},
    {"Ed25519", "EdDSA", "signature", "", "other/Ed25519", "", oid("id-Ed25519"), 128, 0},
    {"DSA", "DSA", "signature", "", "", "", oid("id-dsa"), -1, 0},
    // Keys the agent's evidence writes as "0", named by their identifiers.
    {"RSA-PSS", "RSASSA-PSS", "signature", "", "", "", kRsaPssOid, -1, 0},
    {"Ed448", "EdDSA", "signature", "", "other/Ed448", "", oid("id-Ed448"), 224, 0},
    {"x25519", "ECDH", "key-agree", "", "other/Curve25519", "", oid("id-X25519"), 128, 0},
    {"x448", "ECDH", "key-agree", "", "other/Curve448", "", oid("id-X448"), 224, 0},
    {"ML-DSA-44", "ML-DSA", "signature", "44", "", "", oid("id-ml-dsa-44"), 128, 2},
    {"ML-DSA-65", "ML-DSA", "signature", "65", "", "", oid("id-ml-dsa-65"), 192, 3},
    {"ML-DSA-87", "ML-DSA", "signature", "87", "", "", oid("id-ml-dsa-87"), 256, 5},
    {"SLH-DSA-SHA2-128s", "SLH-DSA", "signature", "SHA2-128s", "", "", oid("id-slh-dsa-sha2-128s"),
     128, 1},
    {"SLH-DSA-SHA2-128f", "SLH-DSA", "signature", "SHA2-128f", "", "", oid("id-slh-dsa-sha2-128f"),
     128, 1},
    {"SLH-DSA-SHA2-192s", "SLH-DSA", "signature", "SHA2-192s", "", "", oid("id-slh-dsa-sha2-192s"),
     192, 3},
    {"SLH-DSA-SHA2-192f", "SLH-DSA", "signature", "SHA2-192f", "", "", oid("id-slh-dsa-sha2-192f"),
     192, 3},
    {"SLH-DSA-SHA2-256s", "SLH-DSA", "signature", "SHA2-256s", "", "", oid("id-slh-dsa-sha2-256s"),
     256, 5},
    {"SLH-DSA-SHA2-256f", "SLH-DSA", "signature", "SHA2-256f", "", "", oid("id-slh-dsa-sha2-256f"),
     256, 5},
    {"SLH-DSA-SHAKE-128s", "SLH-DSA", "signature", "SHAKE-128s", "", "",
     oid("id-slh-dsa-shake-128s"), 128, 1},
    {"SLH-DSA-SHAKE-128f", "SLH-DSA", "signature", "SHAKE-128f", "", "",
     oid("id-slh-dsa-shake-128f"), 128, 1},
    {"SLH-DSA-SHAKE-192s", "SLH-DSA", "signature", "SHAKE-192s", "", "",
     oid("id-slh-dsa-shake-192s"), 192, 3},
    {"SLH-DSA-SHAKE-192f", "SLH-DSA", "signature", "SHAKE-192f", "", "",
     oid("id-slh-dsa-shake-192f"), 192, 3},
    {"SLH-DSA-SHAKE-256s", "SLH-DSA", "signature", "SHAKE-256s", "", "",
     oid("id-slh-dsa-shake-256s"), 256, 5},
    {"SLH-DSA-SHAKE-256f", "SLH-DSA", "signature", "SHAKE-256f", "", "",
     oid("id-slh-dsa-shake-256f"), 256, 5},
    {"ML-KEM-512", "ML-KEM", "kem", "512", "", "", oid("id-alg-ml-kem-512"), 128, 1},
    {"ML-KEM-768", "ML-KEM", "kem", "768", "", "", oid("id-alg-ml-kem-768"), 192, 3},
    {"ML-KEM-1024", "ML-KEM", "kem", "1024", "", "", oid("id-alg-ml-kem-1024"), 256, 5},
    // Certificate signature algorithms by their identifiers (RSA-PSS,
    // EdDSA, ML-DSA and SLH-DSA share the rows of their keys). The level
    // is the signing key's, so only the quantum level is known here.
    {"RSA-PKCS1-1.5-MD5", "RSASSA-PKCS1", "signature", "", "", "", oid("md5WithRSAEncryption"),
     kMd5Level, 0},
    {"RSA-PKCS1-1.5-SHA-1", "RSASSA-PKCS1", "signature", "", "", "", oid("sha1WithRSAEncryption"),
     kSha1Level, 0},
    {"RSA-PKCS1-1.5-SHA-256", "RSASSA-PKCS1", "signature", "", "", "",
     oid("sha256WithRSAEncryption"), -1, 0},
    {"RSA-PKCS1-1.5-SHA-384", "RSASSA-PKCS1", "signature", "", "", "",
     oid("sha384WithRSAEncryption"), -1, 0},
    {"RSA-PKCS1-1.5-SHA-512", "RSASSA-PKCS1", "signature", "", "", "",
     oid("sha512WithRSAEncryption"), -1, 0},
    {"RSA-PKCS1-1.5-SHA-224", "RSASSA-PKCS1", "signature", "", "", "",
     oid("sha224WithRSAEncryption"), -1, 0},
    {"ECDSA-SHA-1", "ECDSA", "signature", "", "", "", oid("ecdsa-with-SHA1"), kSha1Level, 0},
    {"ECDSA-SHA-224", "ECDSA", "signature", "", "", "", oid("ecdsa-with-SHA224"), -1, 0},
    {"ECDSA-SHA-256", "ECDSA", "signature", "", "", "", oid("ecdsa-with-SHA256"), -1, 0},
    {"ECDSA-SHA-384", "ECDSA", "signature", "", "", "", oid("ecdsa-with-SHA384"), -1, 0},
    {"ECDSA-SHA-512", "ECDSA", "signature", "", "", "", oid("ecdsa-with-SHA512"), -1, 0},
    {"DSA-SHA-1", "DSA", "signature", "", "", "", oid("id-dsa-with-sha1"), kSha1Level, 0},
    {"DSA-SHA-224", "DSA", "signature", "", "", "", oid("id-dsa-with-sha224"), -1, 0},
    {"DSA-SHA-256", "DSA", "signature", "", "", "", oid("id-dsa-with-sha256"), -1, 0},
    // The hashes those signatures are made over. SHA-1 and MD5 are
    // collision-broken: below category 1, and below the 80 bits SP 800-57
    // gives SHA-1 as the least (63: the cost of a chosen-prefix SHA-1
    // collision; 18: that of an MD5 collision).
    {"MD5", "MD5", "hash", "128", "", "", oid("id-md5"), kMd5Level, 0},
    {"SHA-1", "SHA-1", "hash", "160", "", "", oid("id-sha1"), kSha1Level, 0},
    {"SHA-224", "SHA-2", "hash", "224", "", "", oid("id-sha224"), 112, -1},
    {"SHA-512", "SHA-2", "hash", "512", "", "", oid("id-sha512"), 256, 4},
    // The parts of the TLS suites the agent offers (inventory/tls_names.h).
    {"ECDH", "ECDH", "key-agree", "", "", "", kEcdhOid, -1, 0},
    {"AES-128-GCM", "AES", "ae", "128", "", "gcm", oid("id-aes128-GCM"), 128, 1},
    {"AES-256-GCM", "AES", "ae", "256", "", "gcm", oid("id-aes256-GCM"), 256, 5},
    {"AES-128-CBC", "AES", "block-cipher", "128", "", "cbc", oid("id-aes128-CBC"), 128, 1},
    {"AES-256-CBC", "AES", "block-cipher", "256", "", "cbc", oid("id-aes256-CBC"), 256, 5},
    {"ChaCha20-Poly1305", "ChaCha20", "ae", "256", "", "", oid("id-alg-AEADChaCha20Poly1305"), 256,
     5},
    {"SHA-256", "SHA-2", "hash", "256", "", "", oid("id-sha256"), 128, 2},
    {"SHA-384", "SHA-2", "hash", "384", "", "", oid("id-sha384"), 192, 4},
    {"HMAC-SHA-1", "HMAC", "mac", "160", "", "", oid("hmacWithSHA1"), 128, 1},
    // TLS key-exchange groups (inventory/tls_names.h). The hybrid is a combiner of its two halves
    // (see kParts), as strong as its ML-KEM half.
    {"X25519MLKEM768", "", "combiner", "", "", "", "", 192, 3},
    {"ECDH-P-256", "ECDH", "key-agree", "", "nist/P-256", "", kEcdhOid, 128, 0},
    {"ECDH-P-384", "ECDH", "key-agree", "", "nist/P-384", "", kEcdhOid, 192, 0},
    {"ECDH-P-521", "ECDH", "key-agree", "", "nist/P-521", "", kEcdhOid, 256, 0},
};

QuantumStatus statusOf(int quantum) {
  if (quantum < 0) return QuantumStatus::Unknown;
  return quantum == 0 ? QuantumStatus::Vulnerable : QuantumStatus::Resistant;
}

AlgorithmInfo fromRow(const Row& row) {
  AlgorithmInfo info;
  info.Name = row.name;
  info.Family = row.family;
  info.Primitive = row.primitive;
  info.ParameterSet = row.parameterSet;
  info.EllipticCurve = row.curve;
  info.Mode = row.mode;
  info.Oid = row.oid;
  info.ClassicalLevel = row.classical;
  info.QuantumLevel = row.quantum;
  info.Status = statusOf(row.quantum);
  return info;
}

const Row* rowByName(std::string_view name) {
  for (const Row& row : kRows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

AlgorithmInfo unknownAlgorithm() {
  AlgorithmInfo info;
  info.Name = "unknown";
  info.Primitive = "unknown";
  return info;
}

// A key size as a decimal number of at most six digits without leading
// zeros; 0 when the text is not of that form.
unsigned keyBits(std::string_view digits) {
  if (digits.empty() || digits.size() > 6 || digits[0] == '0') return 0;
  unsigned bits = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return bits;
}

// The bits of "<prefix><bits>"; 0 when the text is not of that form.
unsigned bitsAfter(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) ? keyBits(text.substr(prefix.size())) : 0;
}

constexpr std::string_view kRsaRow = "RSA-PKCS1-1.5";
constexpr std::string_view kRsaPssRow = "RSA-PSS";
constexpr std::string_view kRsaPrefix = "RSA-";  // the evidence's "RSA-<bits>"
constexpr std::string_view kRsaNamePrefix = "RSA-PKCS1-1.5-";
constexpr std::string_view kRsaPssNamePrefix = "RSA-PSS-";
constexpr std::string_view kOidPrefix = "oid:";
constexpr std::string_view kGroupPrefix = "group:";
constexpr std::string_view kUnknownKeyExchange = "key-exchange:unknown";

// SP 800-57's comparable strengths: a modulus takes the level of the largest size
// it reaches; below 1024 bits it has none worth the name.
int rsaLevel(unsigned bits) {
  if (bits >= 15360) return 256;
  if (bits >= 7680) return 192;
  if (bits >= 3072) return 128;
  if (bits >= 2048) return 112;
  if (bits >= 1024) return 80;
  return 0;
}

// An RSA modulus of a known size under the row of its algorithm
// ("RSA-PKCS1-1.5" or "RSA-PSS"), named "<row name>-<bits>" as the
// registry's patterns end in the key length.
AlgorithmInfo sizedRsa(std::string_view rowName, unsigned bits) {
  AlgorithmInfo info = fromRow(*rowByName(rowName));
  info.Name += "-" + std::to_string(bits);
  info.ParameterSet = std::to_string(bits);
  info.ClassicalLevel = rsaLevel(bits);
  return info;
}

// The names of earlier versions of the table, which agent CBOMs written
// before may still hold, and the rows they name now.
constexpr std::pair<std::string_view, std::string_view> kFormerNames[] = {
    {"RSA", "RSA-PKCS1-1.5"},
    {"RSASSA-PSS", "RSA-PSS"},
    {"X25519", "x25519"},
    {"X448", "x448"},
    {"RSASSA-PKCS1-MD5", "RSA-PKCS1-1.5-MD5"},
    {"RSASSA-PKCS1-SHA1", "RSA-PKCS1-1.5-SHA-1"},
    {"RSASSA-PKCS1-SHA256", "RSA-PKCS1-1.5-SHA-256"},
    {"RSASSA-PKCS1-SHA384", "RSA-PKCS1-1.5-SHA-384"},
    {"RSASSA-PKCS1-SHA512", "RSA-PKCS1-1.5-SHA-512"},
    {"RSASSA-PKCS1-SHA224", "RSA-PKCS1-1.5-SHA-224"},
    {"ECDSA-SHA1", "ECDSA-SHA-1"},
    {"ECDSA-SHA224", "ECDSA-SHA-224"},
    {"ECDSA-SHA256", "ECDSA-SHA-256"},
    {"ECDSA-SHA384", "ECDSA-SHA-384"},
    {"ECDSA-SHA512", "ECDSA-SHA-512"},
    {"DSA-SHA1", "DSA-SHA-1"},
    {"DSA-SHA224", "DSA-SHA-224"},
    {"DSA-SHA256", "DSA-SHA-256"},
    {"HMAC-SHA1", "HMAC-SHA-1"},
};

// What a name the table gives, or gave before, stands for, or nullopt for
// a name it never gives.
std::optional<AlgorithmInfo> classifyName(std::string_view name) {
  if (unsigned bits = bitsAfter(name, kRsaNamePrefix); bits != 0) return sizedRsa(kRsaRow, bits);
  if (unsigned bits = bitsAfter(name, kRsaPssNamePrefix); bits != 0)
    return sizedRsa(kRsaPssRow, bits);
  // "RSA-<bits>" and "RSASSA-PSS-<bits>" as earlier versions named them.
  if (unsigned bits = bitsAfter(name, kRsaPrefix); bits != 0) return sizedRsa(kRsaRow, bits);
  if (unsigned bits = bitsAfter(name, "RSASSA-PSS-"); bits != 0) return sizedRsa(kRsaPssRow, bits);
  if (const Row* row = rowByName(name)) return fromRow(*row);
  for (const auto& [former, now] : kFormerNames) {
    if (former == name) return fromRow(*rowByName(now));
  }
  if (name == kUnknownKeyExchange) return unknownKeyExchange();
  if (name == unknownAlgorithm().Name) return unknownAlgorithm();
  if (name.starts_with(kOidPrefix)) return classifyKeyOid(name.substr(kOidPrefix.size()));
  if (name.starts_with(kGroupPrefix)) return classifyGroup(name.substr(kGroupPrefix.size()));
  return std::nullopt;
}

}  // namespace

std::string algorithmRef(const AlgorithmInfo& info) { return "crypto/algorithm/" + info.Name; }

AlgorithmInfo classifyKey(std::string_view agentAlgorithm) {
  if (unsigned bits = bitsAfter(agentAlgorithm, kRsaPrefix); bits != 0) {
    return sizedRsa(kRsaRow, bits);
  }
  // Of the key rows only those the agent's evidence can name.
  if (agentAlgorithm == "RSA") return fromRow(*rowByName(kRsaRow));
  for (std::string_view name :
       {"ECDSA", "ECDSA-P-224", "ECDSA-P-256", "ECDSA-P-384", "ECDSA-P-521", "Ed25519", "DSA"}) {
    if (agentAlgorithm == name) return fromRow(*rowByName(name));
  }
  return unknownAlgorithm();
}

AlgorithmInfo classifyKeyOid(std::string_view dottedOid, unsigned modulusBits) {
  // Sizes of up to six digits, as the key texts allow.
  if (modulusBits > 0 && modulusBits <= 999999) {
    if (dottedOid == kRsaOid) return sizedRsa(kRsaRow, modulusBits);
    if (dottedOid == kRsaPssOid) return sizedRsa(kRsaPssRow, modulusBits);
  }
  for (const Row& row : kRows) {
    if (!row.oid.empty() && row.oid == dottedOid) return fromRow(row);
  }
  AlgorithmInfo info = unknownAlgorithm();
  info.Name = std::string(kOidPrefix) + std::string(dottedOid);
  info.Oid = dottedOid;
  return info;
}

AlgorithmInfo classifyGroup(std::string_view ianaGroupName) {
  if (const inventory::TlsGroup* group = inventory::tlsGroupByName(ianaGroupName))
    return fromRow(*rowByName(group->Algorithm));
  AlgorithmInfo info = unknownAlgorithm();
  info.Name = std::string(kGroupPrefix) + std::string(ianaGroupName);
  return info;
}

AlgorithmInfo unknownKeyExchange() {
  AlgorithmInfo info = unknownAlgorithm();
  info.Name = kUnknownKeyExchange;
  return info;
}

AlgorithmInfo classifyStated(std::string_view name, std::string_view dottedOid,
                             std::string_view parameterSet) {
  std::optional<AlgorithmInfo> named = classifyName(name);
  if (named && (dottedOid.empty() || named->Oid.empty() || named->Oid == dottedOid)) return *named;
  if (!dottedOid.empty()) return classifyKeyOid(dottedOid, keyBits(parameterSet));
  return unknownAlgorithm();
}

std::vector<AlgorithmInfo> algorithmParts(const AlgorithmInfo& info) {
  if (info.Name == "X25519MLKEM768") {
    return {fromRow(*rowByName("ML-KEM-768")), fromRow(*rowByName("x25519"))};
  }
  if (info.Primitive != "signature") return {};
  for (std::string_view hash : {"MD5", "SHA-1", "SHA-224", "SHA-256", "SHA-384", "SHA-512"}) {
    if (info.Name.size() > hash.size() && std::string_view(info.Name).ends_with(hash) &&
        info.Name[info.Name.size() - hash.size() - 1] == '-') {
      return {fromRow(*rowByName(hash))};
    }
  }
  return {};
}

std::vector<AlgorithmInfo> tableAlgorithms() {
  std::vector<AlgorithmInfo> all;
  for (const Row& row : kRows) all.push_back(fromRow(row));
  return all;
}

std::optional<SuiteInfo> classifySuite(std::string_view ianaName) {
  const inventory::TlsSuite* suite = inventory::tlsSuiteByName(ianaName);
  if (suite == nullptr) return std::nullopt;
  SuiteInfo info;
  info.Name = suite->Name;
  info.Id = suite->Id;
  for (std::string_view part : suite->Parts) {
    if (!part.empty()) info.Algorithms.push_back(fromRow(*rowByName(part)));
  }
  return info;
}

std::vector<std::string> suiteIdentifiers(uint16_t id) {
  char hi[5], lo[5];
  std::snprintf(hi, sizeof hi, "0x%02X", id >> 8);
  std::snprintf(lo, sizeof lo, "0x%02X", id & 0xFF);
  return {hi, lo};
}

std::string_view quantumStatusText(QuantumStatus s) {
  switch (s) {
    case QuantumStatus::Vulnerable:
      return "quantum-vulnerable";
    case QuantumStatus::Resistant:
      return "quantum-resistant";
    case QuantumStatus::Unknown:
      break;
  }
  return "needs-review";
}

}  // namespace cbom
