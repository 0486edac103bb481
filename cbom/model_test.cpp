#include "cbom/model.h"

#include <gtest/gtest.h>

namespace cbom {
namespace {

constexpr auto V = QuantumStatus::Vulnerable;
constexpr auto R = QuantumStatus::Resistant;
constexpr auto U = QuantumStatus::Unknown;

struct EndpointCase {
  const char* version;
  const char* suite;
  const char* group;
  const char* scheme;
  const char* exchange;  // the key exchange's name
  QuantumStatus status;
  std::vector<std::string> algorithms;
  std::vector<std::string_view> unrecorded;
};

// An endpoint's key exchange comes from its group, else from a TLS 1.2
// suite, else it is unknown: a TLS 1.3 endpoint read from evidence is never
// judged by its cipher and hash alone.
TEST(Model, EndpointKeyExchange) {
  const EndpointCase cases[] = {
      {"1.3",
       "TLS_AES_256_GCM_SHA384",
       "X25519MLKEM768",
       "mldsa65",
       "X25519MLKEM768",
       R,
       {"AES-256-GCM", "SHA-384", "X25519MLKEM768"},
       {}},
      {"1.3",
       "TLS_AES_128_GCM_SHA256",
       "x25519",
       "",
       "X25519",
       V,
       {"AES-128-GCM", "SHA-256", "X25519"},
       {"tlsSignatureSchemes"}},
      {"1.3",
       "TLS_AES_256_GCM_SHA384",
       "",
       "",
       "key-exchange:unknown",
       U,
       {"AES-256-GCM", "SHA-384", "key-exchange:unknown"},
       {"tlsGroups", "tlsSignatureSchemes"}},
      {"1.3",
       "TLS_CHACHA20_POLY1305_SHA256",
       "",
       "ed25519",
       "key-exchange:unknown",
       U,
       {"ChaCha20-Poly1305", "SHA-256", "key-exchange:unknown"},
       {"tlsGroups"}},
      // TLS 1.2 suites name ECDHE: vulnerable, whichever curve it was.
      {"1.2",
       "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
       "",
       "",
       "ECDH",
       V,
       {"ECDH", "AES-128-GCM", "SHA-256"},
       {"tlsGroups", "tlsSignatureSchemes"}},
      {"1.2",
       "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA",
       "secp384r1",
       "ecdsa_secp384r1_sha384",
       "ECDH-P-384",
       V,
       {"ECDH", "AES-256-CBC", "HMAC-SHA1", "ECDH-P-384"},
       {}},
      // A group or suite the table does not know.
      {"1.3",
       "TLS_AES_256_GCM_SHA384",
       "ffdhe2048",
       "",
       "group:ffdhe2048",
       U,
       {"AES-256-GCM", "SHA-384", "group:ffdhe2048"},
       {"tlsSignatureSchemes"}},
      {"1.3",
       "0x1304",
       "",
       "",
       "key-exchange:unknown",
       U,
       {"key-exchange:unknown"},
       {"tlsGroups", "tlsSignatureSchemes"}},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(std::string(c.suite) + " " + c.group);
    Endpoint e{"M", "10.0.0.1:443", c.version, c.suite, {}, c.group, c.scheme};
    EXPECT_EQ(endpointKeyExchange(e).Name, c.exchange);
    EXPECT_EQ(endpointStatus(e), c.status);
    std::vector<std::string> names;
    for (const AlgorithmInfo& a : endpointAlgorithms(e)) names.push_back(a.Name);
    EXPECT_EQ(names, c.algorithms);
    EXPECT_EQ(unrecordedFacts(e), c.unrecorded);
  }
}

// Every count of the summary splits into known vulnerable, known resistant
// and unknown.
TEST(Model, SummaryKeepsUnknownApart) {
  Inventory inv;
  auto cert = [&inv](const std::string& fp, const AlgorithmInfo& key) {
    inv.Algorithms[algorithmRef(key)] = key;
    inv.Certificates[fp].Fingerprint = fp;
    inv.Certificates[fp].KeyAlgorithmRef = algorithmRef(key);
  };
  cert(std::string(64, '1'), classifyKey("RSA-2048"));
  cert(std::string(64, '2'), classifyKey("0"));
  cert(std::string(64, '3'), classifyKeyOid("2.16.840.1.101.3.4.3.18"));
  cert(std::string(64, '4'), classifyKey("Ed25519"));
  inv.Certificates[std::string(64, '5')].KeyAlgorithmRef = "crypto/algorithm/not-in-inventory";
  auto endpoint = [&inv](const char* target, const char* suite, const char* group) {
    Endpoint e{"M", target, "1.3", suite, {}, group, ""};
    inv.Endpoints[endpointKey(e)] = e;
  };
  endpoint("a:1", "TLS_AES_128_GCM_SHA256", "");
  endpoint("b:1", "TLS_AES_128_GCM_SHA256", "X25519MLKEM768");
  endpoint("c:1", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "");
  endpoint("d:1", "TLS_AES_128_GCM_SHA256", "");
  Summary s = summarize(inv);
  EXPECT_EQ(s.Certificates, 5u);
  EXPECT_EQ(s.QuantumVulnerable, 2u);
  EXPECT_EQ(s.QuantumResistant, 1u);
  EXPECT_EQ(s.Unknown, 2u);
  EXPECT_EQ(s.Endpoints, 4u);
  EXPECT_EQ(s.EndpointsVulnerable, 1u);
  EXPECT_EQ(s.EndpointsResistant, 1u);
  EXPECT_EQ(s.EndpointsUnknown, 2u);
}

}  // namespace
}  // namespace cbom
