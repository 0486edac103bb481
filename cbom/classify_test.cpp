#include "cbom/classify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "inventory/tls_names.h"

namespace cbom {
namespace {

struct KeyCase {
  const char* text;
  const char* name;
  const char* family;
  const char* primitive;
  const char* parameterSet;
  const char* curve;
  int classical;
  int quantum;
  QuantumStatus status;
};

constexpr auto V = QuantumStatus::Vulnerable;
constexpr auto R = QuantumStatus::Resistant;
constexpr auto U = QuantumStatus::Unknown;

// What every row of the key and group tables says of its algorithm.
void expectClassified(const AlgorithmInfo& a, const KeyCase& c) {
  EXPECT_EQ(a.Name, c.name);
  EXPECT_EQ(a.Family, c.family);
  EXPECT_EQ(a.Primitive, c.primitive);
  EXPECT_EQ(a.EllipticCurve, c.curve);
  EXPECT_EQ(a.ClassicalLevel, c.classical);
  EXPECT_EQ(a.QuantumLevel, c.quantum);
  EXPECT_EQ(a.Status, c.status);
}

TEST(Classify, KeyAlgorithmsOfTheEvidence) {
  const KeyCase cases[] = {
      {"RSA-2048", "RSA-PKCS1-1.5-2048", "RSASSA-PKCS1", "signature", "2048", "", 112, 0, V},
      {"RSA-3072", "RSA-PKCS1-1.5-3072", "RSASSA-PKCS1", "signature", "3072", "", 128, 0, V},
      {"RSA-7680", "RSA-PKCS1-1.5-7680", "RSASSA-PKCS1", "signature", "7680", "", 192, 0, V},
      {"RSA-15360", "RSA-PKCS1-1.5-15360", "RSASSA-PKCS1", "signature", "15360", "", 256, 0, V},
      {"RSA-1024", "RSA-PKCS1-1.5-1024", "RSASSA-PKCS1", "signature", "1024", "", 80, 0, V},
      // Odd sizes take the level of the largest size they reach.
      {"RSA-4096", "RSA-PKCS1-1.5-4096", "RSASSA-PKCS1", "signature", "4096", "", 128, 0, V},
      {"RSA-3071", "RSA-PKCS1-1.5-3071", "RSASSA-PKCS1", "signature", "3071", "", 112, 0, V},
      {"RSA-2047", "RSA-PKCS1-1.5-2047", "RSASSA-PKCS1", "signature", "2047", "", 80, 0, V},
      {"RSA-8192", "RSA-PKCS1-1.5-8192", "RSASSA-PKCS1", "signature", "8192", "", 192, 0, V},
      {"RSA-512", "RSA-PKCS1-1.5-512", "RSASSA-PKCS1", "signature", "512", "", 0, 0, V},
      {"RSA", "RSA-PKCS1-1.5", "RSASSA-PKCS1", "signature", "", "", -1, 0, V},
      {"ECDSA-P-224", "ECDSA-P-224", "ECDSA", "signature", "", "nist/P-224", 112, 0, V},
      {"ECDSA-P-256", "ECDSA-P-256", "ECDSA", "signature", "", "nist/P-256", 128, 0, V},
      {"ECDSA-P-384", "ECDSA-P-384", "ECDSA", "signature", "", "nist/P-384", 192, 0, V},
      {"ECDSA-P-521", "ECDSA-P-521", "ECDSA", "signature", "", "nist/P-521", 256, 0, V},
      {"ECDSA", "ECDSA", "ECDSA", "signature", "", "", -1, 0, V},
      {"Ed25519", "Ed25519", "EdDSA", "signature", "", "other/Ed25519", 128, 0, V},
      {"DSA", "DSA", "DSA", "signature", "", "", -1, 0, V},
      // What the agent does not know is never reported as safe.
      {"0", "unknown", "", "unknown", "", "", -1, -1, U},
      {"7", "unknown", "", "unknown", "", "", -1, -1, U},
      {"RSA-02048", "unknown", "", "unknown", "", "", -1, -1, U},
      {"RSA-", "unknown", "", "unknown", "", "", -1, -1, U},
      {"RSA-2048x", "unknown", "", "unknown", "", "", -1, -1, U},
      {"ECDSA-P-192", "unknown", "", "unknown", "", "", -1, -1, U},
      {"rsa-2048", "unknown", "", "unknown", "", "", -1, -1, U},
      {"", "unknown", "", "unknown", "", "", -1, -1, U},
      // Names the evidence never holds are not taken from it either.
      {"ML-DSA-65", "unknown", "", "unknown", "", "", -1, -1, U},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.text);
    AlgorithmInfo a = classifyKey(c.text);
    expectClassified(a, c);
    EXPECT_EQ(a.ParameterSet, c.parameterSet);
    EXPECT_EQ(algorithmRef(a), std::string("crypto/algorithm/") + c.name);
  }
}

TEST(Classify, KeyAlgorithmsByObjectIdentifier) {
  const KeyCase cases[] = {
      {"2.16.840.1.101.3.4.3.17", "ML-DSA-44", "ML-DSA", "signature", "44", "", 128, 2, R},
      {"2.16.840.1.101.3.4.3.18", "ML-DSA-65", "ML-DSA", "signature", "65", "", 192, 3, R},
      {"2.16.840.1.101.3.4.3.19", "ML-DSA-87", "ML-DSA", "signature", "87", "", 256, 5, R},
      {"2.16.840.1.101.3.4.3.20", "SLH-DSA-SHA2-128s", "SLH-DSA", "signature", "SHA2-128s", "", 128,
       1, R},
      {"2.16.840.1.101.3.4.3.31", "SLH-DSA-SHAKE-256f", "SLH-DSA", "signature", "SHAKE-256f", "",
       256, 5, R},
      {"2.16.840.1.101.3.4.4.1", "ML-KEM-512", "ML-KEM", "kem", "512", "", 128, 1, R},
      {"2.16.840.1.101.3.4.4.2", "ML-KEM-768", "ML-KEM", "kem", "768", "", 192, 3, R},
      {"2.16.840.1.101.3.4.4.3", "ML-KEM-1024", "ML-KEM", "kem", "1024", "", 256, 5, R},
      {"1.3.101.112", "Ed25519", "EdDSA", "signature", "", "other/Ed25519", 128, 0, V},
      {"1.3.101.113", "Ed448", "EdDSA", "signature", "", "other/Ed448", 224, 0, V},
      {"1.3.101.110", "x25519", "ECDH", "key-agree", "", "other/Curve25519", 128, 0, V},
      {"1.3.101.111", "x448", "ECDH", "key-agree", "", "other/Curve448", 224, 0, V},
      {"1.2.840.113549.1.1.10", "RSA-PSS", "RSASSA-PSS", "signature", "", "", -1, 0, V},
      {"1.2.3.4", "oid:1.2.3.4", "", "unknown", "", "", -1, -1, U},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.text);
    AlgorithmInfo a = classifyKeyOid(c.text);
    expectClassified(a, c);
    EXPECT_EQ(a.ParameterSet, c.parameterSet);
    EXPECT_EQ(a.Oid, c.text);
  }
}

// Every group the probe offers names an algorithm of the table.
TEST(Classify, EveryOfferedGroupIsClassified) {
  for (const inventory::TlsGroup& g : inventory::kTlsGroups) {
    SCOPED_TRACE(g.Name);
    AlgorithmInfo a = classifyGroup(g.Name);
    EXPECT_EQ(a.Name, g.Algorithm);
    EXPECT_NE(a.Status, QuantumStatus::Unknown);
    EXPECT_GT(a.ClassicalLevel, 0);
  }
}

TEST(Classify, TlsGroups) {
  const KeyCase cases[] = {
      {"X25519MLKEM768", "X25519MLKEM768", "", "combiner", "", "", 192, 3, R},
      {"x25519", "x25519", "ECDH", "key-agree", "", "other/Curve25519", 128, 0, V},
      {"secp256r1", "ECDH-P-256", "ECDH", "key-agree", "", "nist/P-256", 128, 0, V},
      {"secp384r1", "ECDH-P-384", "ECDH", "key-agree", "", "nist/P-384", 192, 0, V},
      {"secp521r1", "ECDH-P-521", "ECDH", "key-agree", "", "nist/P-521", 256, 0, V},
      {"ffdhe2048", "group:ffdhe2048", "", "unknown", "", "", -1, -1, U},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.text);
    AlgorithmInfo a = classifyGroup(c.text);
    expectClassified(a, c);
  }
}

// Every suite the probe offers is classified, by the parts the shared
// table names, each a row of the classification with a known status.
TEST(Classify, EveryOfferedSuiteIsClassified) {
  for (const inventory::TlsSuite& row : inventory::kTlsSuites) {
    SCOPED_TRACE(row.Name);
    std::optional<SuiteInfo> s = classifySuite(row.Name);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Name, row.Name);
    EXPECT_EQ(s->Id, row.Id);
    std::vector<std::string> names, parts;
    for (const AlgorithmInfo& a : s->Algorithms) {
      names.push_back(a.Name);
      EXPECT_NE(a.Status, QuantumStatus::Unknown) << a.Name;
      EXPECT_FALSE(a.Family.empty()) << a.Name;
    }
    for (std::string_view p : row.Parts)
      if (!p.empty()) parts.push_back(std::string(p));
    EXPECT_EQ(names, parts);
    EXPECT_GE(names.size(), 2u);
  }
  EXPECT_FALSE(classifySuite("0x1304").has_value());
  EXPECT_FALSE(classifySuite("tls_aes_128_gcm_sha256").has_value());
  EXPECT_EQ(suiteIdentifiers(0xC02F), (std::vector<std::string>{"0xC0", "0x2F"}));
  EXPECT_EQ(suiteIdentifiers(0x1301), (std::vector<std::string>{"0x13", "0x01"}));
}

TEST(Classify, SuiteParts) {
  struct Part {
    const char* name;
    const char* family;
    const char* primitive;
    const char* mode;
    int classical;
    int quantum;
  };
  const Part parts[] = {
      {"AES-128-GCM", "AES", "ae", "gcm", 128, 1},
      {"AES-256-GCM", "AES", "ae", "gcm", 256, 5},
      {"AES-128-CBC", "AES", "block-cipher", "cbc", 128, 1},
      {"AES-256-CBC", "AES", "block-cipher", "cbc", 256, 5},
      {"ChaCha20-Poly1305", "ChaCha20", "ae", "", 256, 5},
      {"SHA-256", "SHA-2", "hash", "", 128, 2},
      {"SHA-384", "SHA-2", "hash", "", 192, 4},
      {"HMAC-SHA-1", "HMAC", "mac", "", 128, 1},
      {"ECDH", "ECDH", "key-agree", "", -1, 0},
  };
  std::vector<AlgorithmInfo> all;
  for (const char* suite :
       {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384", "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA",
        "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256"}) {
    std::optional<SuiteInfo> info = classifySuite(suite);
    all.insert(all.end(), info->Algorithms.begin(), info->Algorithms.end());
  }
  for (const Part& p : parts) {
    SCOPED_TRACE(p.name);
    auto it = std::find_if(all.begin(), all.end(),
                           [&](const AlgorithmInfo& a) { return a.Name == p.name; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->Family, p.family);
    EXPECT_EQ(it->Primitive, p.primitive);
    EXPECT_EQ(it->Mode, p.mode);
    EXPECT_EQ(it->ClassicalLevel, p.classical);
    EXPECT_EQ(it->QuantumLevel, p.quantum);
  }
}

// What any writer of the table wrote, a reader takes back unchanged from
// the facts alone (name, identifier, parameter set), with or without the
// identifier: every description is a function of its name, so inputs merge
// alike in any order.
TEST(Classify, StatedAlgorithmsRoundTrip) {
  std::vector<AlgorithmInfo> all = tableAlgorithms();
  for (const char* key : {"RSA-1024", "RSA-2048", "RSA-4096", "RSA-15360", "0"}) {
    all.push_back(classifyKey(key));
  }
  for (const char* group : {"x25519", "secp384r1", "X25519MLKEM768", "ffdhe2048"}) {
    all.push_back(classifyGroup(group));
  }
  all.push_back(classifyKeyOid("1.2.840.113549.1.1.10", 3072));
  all.push_back(classifyKeyOid("1.2.840.113549.1.1.1", 2048));
  all.push_back(classifyKeyOid("1.2.3.4"));
  all.push_back(unknownKeyExchange());
  for (const AlgorithmInfo& a : all) {
    SCOPED_TRACE(a.Name);
    EXPECT_EQ(classifyStated(a.Name, a.Oid, a.ParameterSet), a);
    EXPECT_EQ(classifyStated(a.Name, "", ""), a);
  }
}

struct StatedCase {
  const char* name;
  const char* oid;
  const char* parameterSet;
  const char* want;  // the name of what the table makes of it
};

// Names and identifiers that disagree, or that the table does not hold.
TEST(Classify, StatedAlgorithmsThatTheTableJudges) {
  const StatedCase cases[] = {
      // The identifier decides where the name's row has another one.
      {"ML-DSA-65", "1.2.840.10045.2.1", "", "ECDSA"},
      {"RSA-2048", "1.2.840.113549.1.1.10", "2048", "RSA-PSS-2048"},
      {"Ed25519", "2.16.840.1.101.3.4.3.18", "", "ML-DSA-65"},
      // A row whose identifier agrees, or that has none, takes the name.
      {"ECDSA-P-256", "1.2.840.10045.2.1", "", "ECDSA-P-256"},
      {"X25519MLKEM768", "1.2.3.4", "", "X25519MLKEM768"},
      // The names earlier versions wrote name the same rows.
      {"RSA-2048", "1.2.840.113549.1.1.1", "2048", "RSA-PKCS1-1.5-2048"},
      {"RSASSA-PSS-3072", "1.2.840.113549.1.1.10", "3072", "RSA-PSS-3072"},
      {"RSASSA-PKCS1-SHA256", "1.2.840.113549.1.1.11", "", "RSA-PKCS1-1.5-SHA-256"},
      {"ECDSA-SHA1", "1.2.840.10045.4.1", "", "ECDSA-SHA-1"},
      {"X25519", "1.3.101.110", "", "x25519"},
      {"HMAC-SHA1", "", "", "HMAC-SHA-1"},
      // A name the table does not give: the identifier, sized where it
      // names RSA, or unknown without one.
      {"rsassa-pss", "1.2.840.113549.1.1.10", "4096", "RSA-PSS-4096"},
      {"rsa2048", "1.2.840.113549.1.1.1", "2048", "RSA-PKCS1-1.5-2048"},
      {"rsa2048", "1.2.840.113549.1.1.1", "02048", "RSA-PKCS1-1.5"},
      {"SuperSafe-1", "", "", "unknown"},
      {"SuperSafe-1", "1.2.3.4.5", "", "oid:1.2.3.4.5"},
      {"RSA-02048", "", "", "unknown"},
      {"", "", "", "unknown"},
      // What another table named "oid:" or "group:" this one may know.
      {"oid:2.16.840.1.101.3.4.3.18", "", "", "ML-DSA-65"},
      {"group:secp256r1", "", "", "ECDH-P-256"},
      {"group:ffdhe3072", "", "", "group:ffdhe3072"},
  };
  for (const StatedCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.oid);
    AlgorithmInfo a = classifyStated(c.name, c.oid, c.parameterSet);
    EXPECT_EQ(a.Name, c.want);
    // Whatever it is, it is what the table says of that name.
    EXPECT_EQ(classifyStated(a.Name, "", ""), a);
  }
  AlgorithmInfo unknown = classifyStated("SuperSafe-1", "", "");
  EXPECT_EQ(unknown.Status, QuantumStatus::Unknown);
  EXPECT_EQ(unknown.QuantumLevel, -1);
  EXPECT_EQ(unknown.Primitive, "unknown");
}

// Each family's name patterns as the CycloneDX cryptography registry
// (cryptography-defs.json) writes them, for the variants the table uses,
// with {hashAlgorithm} as the registry's hash names, {keyLength} and
// {length} a number and {ellipticCurve} a registry curve name.
const std::map<std::string, std::string>& registryPatterns() {
  static const std::string hash = "(MD5|SHA-1|SHA-(224|256|384|512))";
  static const std::map<std::string, std::string> patterns = {
      {"RSASSA-PKCS1", "RSA-PKCS1-1\\.5(-" + hash + ")?(-[0-9]+)?"},
      {"RSASSA-PSS", "RSA-PSS(-" + hash + ")?(-[0-9]+)?"},
      {"EdDSA", "Ed(25519|448)(ph|ctx)?"},
      {"ECDSA", "ECDSA(-P-(224|256|384|521))?(-" + hash + ")?"},
      {"DSA", "DSA(-[0-9]+)?(-" + hash + ")?"},
      {"ECDH", "ECDHE?(-P-(256|384|521))?|x25519|x448"},
      {"ML-DSA", "ML-DSA-(44|65|87)"},
      {"SLH-DSA", "SLH-DSA-(SHA2|SHAKE)-(128s|128f|192s|192f|256s|256f)"},
      {"ML-KEM", "ML-KEM-(512|768|1024)"},
      {"AES", "AES(-(128|192|256))?(-(GCM|CCM|CBC))?"},
      {"ChaCha20", "ChaCha20-Poly1305"},
      {"SHA-1", "SHA-1"},
      {"SHA-2", "SHA-(224|256|384|512)"},
      {"MD5", "MD5"},
      {"HMAC", "HMAC(-" + hash + ")?"},
  };
  return patterns;
}

// Every name the table gives matches its family's registry pattern, and
// every algorithm that has an object identifier carries it.
TEST(Classify, NamesFollowTheRegistryAndCarryTheirIdentifiers) {
  std::vector<AlgorithmInfo> all = tableAlgorithms();
  for (const char* key : {"RSA-1024", "RSA-2048", "RSA-4096"}) all.push_back(classifyKey(key));
  all.push_back(classifyKeyOid("1.2.840.113549.1.1.10", 3072));
  for (const AlgorithmInfo& a : all) {
    SCOPED_TRACE(a.Name);
    if (a.Primitive == "combiner") {
      // The registry has no family for a hybrid: its halves have one.
      EXPECT_EQ(a.Family, "");
      EXPECT_EQ(algorithmParts(a).size(), 2u);
      continue;
    }
    auto pattern = registryPatterns().find(a.Family);
    ASSERT_NE(pattern, registryPatterns().end()) << a.Family;
    EXPECT_TRUE(std::regex_match(a.Name, std::regex(pattern->second))) << pattern->second;
    EXPECT_FALSE(a.Oid.empty());
  }
}

// A hybrid's halves, and the hash of a signature algorithm; SHA-1 and MD5
// signatures have the hash's classical level, below SP 800-57's 80 bits.
TEST(Classify, PartsOfAnAlgorithm) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    int classical;
  };
  const Case cases[] = {
      {"X25519MLKEM768", {"ML-KEM-768", "x25519"}, 192},
      {"RSA-PKCS1-1.5-SHA-1", {"SHA-1"}, 63},
      {"RSA-PKCS1-1.5-MD5", {"MD5"}, 18},
      {"ECDSA-SHA-1", {"SHA-1"}, 63},
      {"DSA-SHA-1", {"SHA-1"}, 63},
      {"ECDSA-SHA-256", {"SHA-256"}, -1},
      {"RSA-PKCS1-1.5-SHA-512", {"SHA-512"}, -1},
      {"DSA-SHA-224", {"SHA-224"}, -1},
      {"ECDSA-P-256", {}, 128},
      {"RSA-PKCS1-1.5", {}, -1},
      {"SLH-DSA-SHA2-128s", {}, 128},
      {"SHA-256", {}, 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlgorithmInfo a = classifyStated(c.name, "", "");
    ASSERT_EQ(a.Name, c.name);
    std::vector<std::string> names;
    for (const AlgorithmInfo& p : algorithmParts(a)) names.push_back(p.Name);
    EXPECT_EQ(names, c.parts);
    EXPECT_EQ(a.ClassicalLevel, c.classical);
    if (c.classical >= 0 && c.classical < 80) {
      EXPECT_EQ(a.Status, QuantumStatus::Vulnerable);
    }
  }
  // The x25519 half of the hybrid is what a quantum computer breaks.
  std::vector<AlgorithmInfo> halves = algorithmParts(classifyGroup("X25519MLKEM768"));
  EXPECT_EQ(halves[0].Status, QuantumStatus::Resistant);
  EXPECT_EQ(halves[1].Status, QuantumStatus::Vulnerable);
}

TEST(Classify, UnknownKeyExchangeClaimsNothing) {
  AlgorithmInfo a = unknownKeyExchange();
  EXPECT_EQ(a.Name, "key-exchange:unknown");
  EXPECT_EQ(a.Primitive, "unknown");
  EXPECT_EQ(a.Family, "");
  EXPECT_EQ(a.ClassicalLevel, -1);
  EXPECT_EQ(a.QuantumLevel, -1);
  EXPECT_EQ(a.Status, QuantumStatus::Unknown);
}

}  // namespace
}  // namespace cbom
