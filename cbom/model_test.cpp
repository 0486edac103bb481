#include "cbom/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cbom/classify.h"
#include "cbom/tier.h"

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
       "x25519",
       V,
       {"AES-128-GCM", "SHA-256", "x25519"},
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
       {"ECDH", "AES-128-GCM", "SHA-256", "RSA-PKCS1-1.5"},
       {"tlsGroups", "tlsSignatureSchemes"}},
      {"1.2",
       "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA",
       "secp384r1",
       "ecdsa_secp384r1_sha384",
       "ECDH-P-384",
       V,
       // The group names the curve: no generic ECDH beside it.
       {"AES-256-CBC", "HMAC-SHA-1", "ECDSA", "ECDH-P-384"},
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
// A certificate's key is looked up once, by its bom-ref; the status and the
// tier follow that lookup, and a ref the inventory does not hold is unknown,
// never safe.
TEST(Model, CertificateKeyDecidesStatusAndTier) {
  Inventory inv;
  const AlgorithmInfo mlDsa = classifyKeyOid("2.16.840.1.101.3.4.3.18");
  for (const AlgorithmInfo& info : {classifyKey("RSA-2048"), mlDsa, classifyKey("0")}) {
    inv.Algorithms[algorithmRef(info)] = info;
  }
  struct Case {
    std::string ref;
    const char* name;  // nullptr: no key found
    QuantumStatus status;
    Tier tier;
  };
  const Case cases[] = {
      {algorithmRef(classifyKey("RSA-2048")), "RSA-PKCS1-1.5-2048", V, Tier::QuantumVulnerable},
      {algorithmRef(mlDsa), "ML-DSA-65", R, Tier::PostQuantumSafe},
      {algorithmRef(classifyKey("0")), "unknown", U, Tier::Unknown},
      {"crypto/algorithm/not-in-the-inventory", nullptr, U, Tier::Unknown},
      {"", nullptr, U, Tier::Unknown},
  };
  for (const Case& c : cases) {
    Certificate cert;
    cert.KeyAlgorithmRef = c.ref;
    cert.NotAfterDate = "2040-01-01";
    const AlgorithmInfo* key = certificateKey(inv, cert);
    ASSERT_EQ(key != nullptr, c.name != nullptr) << c.ref;
    if (key != nullptr) {
      EXPECT_EQ(key->Name, c.name);
    }
    EXPECT_EQ(certificateStatus(inv, cert), c.status) << c.ref;
    EXPECT_EQ(assessCertificate(inv, cert, "2026-06-01").Level, c.tier) << c.ref;
  }
}

// A certificate's places are grouped by machine, each machine's in the
// order of the occurrences, never run together across machines; an
// occurrence naming a text the inventory does not hold is left out.
TEST(Model, PlacesByMachine) {
  Inventory inv;
  const uint32_t a = internText(&inv, "HOST-A"), b = internText(&inv, "HOST-B");
  const uint32_t store = internText(&inv, "Windows Certificate Store");
  const uint32_t file = internText(&inv, "Selected certificate directory: x.pem");
  const uint32_t dir = internText(&inv, "Selected certificate directory");
  const uint32_t missing = static_cast<uint32_t>(inv.Texts.size());
  struct Case {
    const char* what;
    std::vector<Occurrence> occurrences;
    std::map<uint32_t, std::string> want;
  };
  const Case cases[] = {
      {"none", {}, {}},
      {"two machines, interleaved",
       {{a, store, store}, {b, file, dir}, {a, file, dir}},
       {{a,
         "Windows Certificate Store (Windows Certificate Store); "
         "Selected certificate directory: x.pem (Selected certificate directory)"},
        {b, "Selected certificate directory: x.pem (Selected certificate directory)"}}},
      {"a text not held",
       {{missing, store, store}, {a, missing, dir}, {b, file, missing}, {b, store, store}},
       {{b, "Windows Certificate Store (Windows Certificate Store)"}}},
  };
  for (const Case& c : cases) {
    Certificate cert;
    cert.Occurrences = c.occurrences;
    EXPECT_EQ(placesByMachine(inv, cert), c.want) << c.what;
    for (const Occurrence& o : c.occurrences) {
      EXPECT_EQ(hasTexts(inv, o),
                o.Machine != missing && o.Service != missing && o.Source != missing)
          << c.what;
    }
  }
}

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

Endpoint endpoint(const std::string& target, const std::string& suite, const std::string& group,
                  const std::string& scheme, std::vector<std::string> chain) {
  Endpoint e;
  e.Machine = "HOST01";
  e.Target = target;
  e.Version = "1.3";
  e.Suite = suite;
  e.Group = group;
  e.SignatureScheme = scheme;
  e.Chain = std::move(chain);
  return e;
}

// Negotiations of one machine, target, version and suite are numbered by
// what they hold, so that every order of the same probes gives each the
// same number; a repeat gets the number of what it repeats, and endpoints
// that differ in target or suite count on their own.
TEST(NumberNegotiations, FollowWhatWasNegotiatedNotTheProbingOrder) {
  const std::string a(64, 'a'), b(64, 'b');
  const std::string kSuite = "TLS_AES_128_GCM_SHA256";
  struct Probe {
    Endpoint e;
    uint32_t want;
  };
  std::vector<Probe> probes = {
      {endpoint("lb.test:443", kSuite, "x25519", "rsa_pss_rsae_sha256", {b}), 2},
      {endpoint("lb.test:443", kSuite, "X25519MLKEM768", "ecdsa_secp256r1_sha256", {a}), 0},
      {endpoint("lb.test:443", kSuite, "x25519", "ecdsa_secp256r1_sha256", {a}), 1},
      {endpoint("lb.test:443", kSuite, "x25519", "rsa_pss_rsae_sha256", {b}), 2},  // a repeat
      // The chain alone tells these apart, a repeated certificate included.
      {endpoint("lb.test:443", kSuite, "x25519", "rsa_pss_rsae_sha256", {b, a}), 3},
      {endpoint("lb.test:443", kSuite, "x25519", "rsa_pss_rsae_sha256", {b, a, a}), 4},
      // Another target, another suite: numbered on their own (the first
      // after the one with nothing known below).
      {endpoint("other.test:443", kSuite, "x25519", "rsa_pss_rsae_sha256", {b}), 1},
      {endpoint("lb.test:443", "TLS_AES_256_GCM_SHA384", "x25519", "rsa_pss_rsae_sha256", {b}), 0},
      // No group or scheme known sorts first.
      {endpoint("other.test:443", kSuite, "", "", {b}), 0},
  };
  std::vector<size_t> order(probes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 rng(19);
  for (int round = 0; round < 100; ++round) {
    if (round > 0) std::shuffle(order.begin(), order.end(), rng);
    std::vector<Endpoint> seen;
    for (size_t i : order) seen.push_back(probes[i].e);
    numberNegotiations(&seen);
    for (size_t k = 0; k < order.size(); ++k) {
      ASSERT_EQ(seen[k].Negotiation, probes[order[k]].want)
          << "probe " << order[k] << " in round " << round;
      EXPECT_EQ(seen[k].Target, probes[order[k]].e.Target);  // the order is kept
    }
  }
}

// The first negotiation keeps the key and bom-ref of an endpoint probed
// once; the others add their number, so that none shares a key or a ref.
TEST(NumberNegotiations, KeysAndRefsOfFurtherNegotiations) {
  Endpoint e = endpoint("lb.test:443", "TLS_AES_128_GCM_SHA256", "x25519", "", {});
  const std::string base = "crypto/protocol/tls/HOST01/lb.test:443/1.3/TLS_AES_128_GCM_SHA256";
  EXPECT_EQ(endpointRef(e), base);
  EXPECT_EQ(endpointKey(e), std::string("HOST01\0lb.test:443\0"
                                        "1.3\0TLS_AES_128_GCM_SHA256",
                                        45));
  std::string firstKey = endpointKey(e);
  e.Negotiation = 1;
  EXPECT_EQ(endpointRef(e), base + "/2");
  EXPECT_NE(endpointKey(e), firstKey);
  e.Negotiation = 9;
  EXPECT_EQ(endpointRef(e), base + "/10");
}

}  // namespace
}  // namespace cbom
