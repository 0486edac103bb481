/*
 * Checks the tier rules through tables of cases, each row giving an input and the tier, deadline
 * or part of the reason expected. Algorithms come from the real classify functions, so a change in
 * their levels or names can fail these tests too. OneCert builds the small inventory that the
 * certificate cases need, while the tests of what to act on fill in their assessments by hand.
 */
#include "cbom/tier.h"

#include <gtest/gtest.h>

namespace cbom {
namespace {

constexpr auto B = Tier::BrokenNow;
constexpr auto Q = Tier::QuantumVulnerable;
constexpr auto S = Tier::PostQuantumSafe;
constexpr auto U = Tier::Unknown;

// For every tier but the quantum-vulnerable one, due is expected to be all zeros.
struct TierCase {
  AlgorithmInfo algorithm;
  Tier tier;
  Deadline due;
};

TEST(Tier, KeysByTheirSecurityLevel) {
  // The fields are DeprecatedAfter, then DisallowedAfter; 0 means that no such year is set.
  const Deadline early{2030, 2035}, late{0, 2035}, none{0, 0};
  // The rows sit on both sides of each limit: RSA-2047 is broken while RSA-2048 has the early
  // deadline, and RSA-3072 has only the late one.
  const TierCase cases[] = {
      // Under 112 bits: broken today, whatever a quantum computer does.
      {classifyKey("RSA-512"), B, none},
      {classifyKey("RSA-1024"), B, none},
      {classifyKey("RSA-2047"), B, none},
      // 112 bits: deprecated after 2030; 128 and more: disallowed after 2035.
      {classifyKey("RSA-2048"), Q, early},
      {classifyKey("ECDSA-P-224"), Q, early},
      {classifyKey("RSA-3072"), Q, late},
      {classifyKey("RSA-4096"), Q, late},
      {classifyKey("ECDSA-P-256"), Q, late},
      {classifyKey("Ed25519"), Q, late},
      // A size the agent could not read gets the earlier deadline.
      {classifyKey("RSA"), Q, early},
      {classifyKey("DSA"), Q, early},
      {classifyGroup("secp384r1"), Q, late},
      {classifyGroup("X25519MLKEM768"), S, none},
      {classifyKeyOid("2.16.840.1.101.3.4.3.18"), S, none},
      {classifyKey("0"), U, none},
      {unknownKeyExchange(), U, none},
      {classifyGroup("brainpoolP256r1"), U, none},
  };
  for (const TierCase& c : cases) {
    // Names the row in a failure message, since all rows share the same expectation lines.
    SCOPED_TRACE(c.algorithm.Name);
    Assessment a = assessAlgorithm(c.algorithm);
    EXPECT_EQ(a.Level, c.tier);
    EXPECT_EQ(a.Due, c.due);
    EXPECT_FALSE(a.Reason.empty());
  }
}

// Ties the wording to the numbers: changing a deadline year in the rules means changing the
// expected texts and years here as well.
TEST(Tier, DeadlineWordsComeFromTheRules) {
  EXPECT_EQ(deadlineText(deadlineOf(112)), "deprecated after 2030, disallowed after 2035");
  EXPECT_EQ(deadlineText(deadlineOf(192)), "disallowed after 2035");
  EXPECT_EQ(deadlineText(Deadline{}), "");
  EXPECT_EQ(firstDeadlineYear(deadlineOf(112)), 2030);
  EXPECT_EQ(firstDeadlineYear(deadlineOf(256)), 2035);
  std::vector<DeadlineRule> rules = deadlineRules();
  // Stops the test on a wrong size, because the next line indexes both entries.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_LT(firstDeadlineYear(rules[0].Due), firstDeadlineYear(rules[1].Due));
  for (Tier t : kTiers) EXPECT_FALSE(tierText(t).Word.empty());
  EXPECT_EQ(tierText(Tier::BrokenNow).Id, "broken-now");
}

// An inventory with one certificate of the given key, signature and date.
struct OneCert {
  Inventory inv;
  Certificate cert;
  // Each algorithm is stored under the same reference that the certificate gets. assessCertificate
  // looks the signature algorithm up by that reference, so if the two differed it would find
  // nothing and a SHA-1 or MD5 row would not come out broken.
  OneCert(std::string_view key, std::string_view signatureOid, std::string notAfter) {
    AlgorithmInfo k = classifyKey(key);
    inv.Algorithms[algorithmRef(k)] = k;
    cert.KeyAlgorithmRef = algorithmRef(k);
    // With an empty OID no signature algorithm is recorded, so the certificate is judged by its
    // key and expiry alone.
    if (!signatureOid.empty()) {
      AlgorithmInfo s = classifyKeyOid(signatureOid);
      inv.Algorithms[algorithmRef(s)] = s;
      cert.SignatureAlgorithmRef = algorithmRef(s);
    }
    cert.NotAfterDate = std::move(notAfter);
  }
};

// Each cause of a broken certificate is tried alone, then all three together. The last row also
// fixes the order of the joined text: key, signature, expiry.
TEST(Tier, CertificatesBrokenByKeySignatureOrExpiry) {
  struct Case {
    const char* key;
    const char* signatureOid;
    const char* notAfter;
    const char* asOf;
    Tier tier;
    const char* reason;  // a part of the reason
  };
  const Case cases[] = {
      {"RSA-4096", "", "2040-01-01", "2026-12-01", Q, "RSA-PKCS1-1.5-4096"},
      {"RSA-1024", "", "2040-01-01", "2026-12-01", B, "under 112-bit"},
      {"RSA-4096", "1.2.840.113549.1.1.5", "2040-01-01", "2026-12-01", B, "SHA-1 signature"},
      {"RSA-4096", "1.2.840.113549.1.1.4", "2040-01-01", "2026-12-01", B, "MD5 signature"},
      {"ECDSA-P-256", "1.2.840.10045.4.1", "2040-01-01", "2026-12-01", B, "SHA-1 signature"},
      {"RSA-4096", "1.2.840.113549.1.1.11", "2040-01-01", "2026-12-01", Q, "RSA-PKCS1-1.5-4096"},
      // Expired the day before the latest scan; the day itself is not judged expired.
      {"RSA-4096", "", "2026-11-30", "2026-12-01", B,
       "expired 2026-11-30, before the latest scan (2026-12-01)"},
      {"RSA-4096", "", "2026-12-01", "2026-12-01", Q, "RSA-PKCS1-1.5-4096"},
      // Without a scan time expiry cannot be judged.
      {"RSA-4096", "", "2000-01-01", "", Q, "RSA-PKCS1-1.5-4096"},
      // An expired certificate of an unknown key is broken, not unknown.
      {"0", "", "2020-01-01", "2026-12-01", B, "expired"},
      {"0", "", "2040-01-01", "2026-12-01", U, "not recognised"},
      // Every reason is given.
      {"RSA-512", "1.2.840.113549.1.1.4", "2020-01-01", "2026-12-01", B,
       "RSA-PKCS1-1.5-512: under 112-bit security; MD5 signature; expired 2020-01-01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.signatureOid + " " + c.notAfter);
    OneCert one(c.key, c.signatureOid, c.notAfter);
    Assessment a = assessCertificate(one.inv, one.cert, c.asOf);
    EXPECT_EQ(a.Level, c.tier);
    // The expected reason is only searched for, so a row can name the part that matters; the full
    // text is printed on failure.
    EXPECT_NE(a.Reason.find(c.reason), std::string::npos) << a.Reason;
    // Guards against the key's deadline leaking into a broken result. ECDSA-P-256 alone is due
    // after 2035, but with a SHA-1 signature the assessment must carry no deadline.
    if (c.tier != Q) {
      EXPECT_EQ(a.Due, Deadline{});
    }
  }
}

// Covers both steps of assessEndpoint: suites with a fault, where the group plays no part, and the
// rest, whose tier comes from the key exchange.
TEST(Tier, EndpointsByTheirSuiteAndKeyExchange) {
  struct Case {
    const char* suite;
    const char* group;
    Tier tier;
    const char* reason;
  };
  // With an empty group, an ECDHE suite still tells the key exchange, while a TLS 1.3 suite name
  // does not and ends as unknown.
  const Case cases[] = {
      {"TLS_AES_128_GCM_SHA256", "X25519MLKEM768", S, "X25519MLKEM768"},
      {"TLS_AES_128_GCM_SHA256", "x25519", Q, "x25519"},
      {"TLS_AES_128_GCM_SHA256", "", U, "key exchange not recorded"},
      {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "", Q, "ECDH"},
      {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "secp256r1", Q, "ECDH-P-256"},
      {"TLS_RSA_WITH_AES_128_GCM_SHA256", "", B, "no forward secrecy"},
      {"TLS_ECDHE_RSA_WITH_RC4_128_SHA", "", B, "broken cipher"},
      {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "", B, "broken cipher, no forward secrecy"},
      {"TLS_DH_anon_WITH_AES_128_CBC_SHA", "", B, "broken cipher, no forward secrecy"},
      {"0x00FF", "", U, "key exchange not recorded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suite);
    Endpoint e;
    // The same for every row, so the expected results turn on suite and group alone.
    e.Version = "1.2";
    e.Suite = c.suite;
    e.Group = c.group;
    Assessment a = assessEndpoint(e);
    EXPECT_EQ(a.Level, c.tier);
    EXPECT_NE(a.Reason.find(c.reason), std::string::npos) << a.Reason;
  }
}

TEST(Tier, WhatToActOn) {
  // unknown is never assigned a level: it relies on the Tier::Unknown an Assessment starts with.
  Assessment broken, early, late, safe, unknown;
  broken.Level = Tier::BrokenNow;
  early.Level = late.Level = Tier::QuantumVulnerable;
  // The deadlines must be set here, since certificateToActOn compares the certificate's year with
  // them.
  early.Due = deadlineOf(112);
  late.Due = deadlineOf(128);
  safe.Level = Tier::PostQuantumSafe;
  // The dates step over each deadline: against 2035, 2035-12-31 is not yet one to act on and
  // 2036-01-01 is. "soon" is no date, which matters only when the assessment is not already
  // broken.
  struct Case {
    const Assessment* a;
    const char* notAfter;
    bool act;
  } cases[] = {
      {&broken, "2000-01-01", true}, {&broken, "soon", true},      {&early, "2030-12-31", false},
      {&early, "2031-01-01", true},  {&late, "2031-01-01", false}, {&late, "2035-12-31", false},
      {&late, "2036-01-01", true},   {&late, "12000-01-01", true}, {&late, "soon", false},
      {&late, "-2040-01-01", false}, {&safe, "2099-01-01", false}, {&unknown, "2099-01-01", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notAfter);
    EXPECT_EQ(certificateToActOn(*c.a, c.notAfter), c.act);
  }
  EXPECT_TRUE(endpointToActOn(broken));
  // No date is asked for an endpoint, so even the later deadline is something to act on now.
  EXPECT_TRUE(endpointToActOn(late));
  EXPECT_FALSE(endpointToActOn(safe));
  EXPECT_FALSE(endpointToActOn(unknown));
}

TEST(Tier, AsOfIsTheDateOfTheLatestScan) {
  Inventory inv;
  EXPECT_EQ(asOfDate(inv), "");
  // The latest scan is neither the first nor the last entry, and "c" has no scan time, which must
  // not blank the result. The expected date is cut from the text of the time, so 23:59:59Z stays
  // on 2026-12-04.
  inv.Machines["a"] = Machine{"a", "2026-11-02T10:00:00Z", ""};
  inv.Machines["b"] = Machine{"b", "2026-12-04T23:59:59Z", ""};
  inv.Machines["c"] = Machine{"c", "", ""};
  EXPECT_EQ(asOfDate(inv), "2026-12-04");
}

}  // namespace
}  // namespace cbom
