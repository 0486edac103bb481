#include "cbom/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace cbom {
namespace {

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
