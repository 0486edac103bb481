#include "certs/test_certs.h"

#include <gtest/gtest.h>

namespace testcerts {
namespace {

// The generator itself: every key kind the certificate tests rely on must
// produce a certificate, or those tests would silently test nothing.
TEST(TestCertsTest, MakesCertificatesForEveryKeyKind) {
  CertProfile profile;
  Key signer = makeKey("Ed25519");
  struct Case {
    const char* kind;
    int bits;
    const char* curve;
    bool needsSigner;
  } cases[] = {
      {"RSA", 1024, "", false},
      {"EC", 0, "P-256", false},
      {"EC", 0, "P-521", false},
      {"Ed25519", 0, "", false},
      {"Ed448", 0, "", false},
      {"X25519", 0, "", true},
      {"DSA", 1024, "", false},
      {"RSA-PSS", 1024, "", false},
      {"ML-DSA-44", 0, "", false},
      {"ML-DSA-65", 0, "", false},
      {"ML-DSA-87", 0, "", false},
      {"SLH-DSA-SHA2-128f", 0, "", false},
      {"SLH-DSA-SHAKE-256f", 0, "", false},
      {"ML-KEM-512", 0, "", true},
      {"ML-KEM-768", 0, "", true},
      {"ML-KEM-1024", 0, "", true},
      {"X448", 0, "", true},
  };
  for (const auto& c : cases) {
    Key key = makeKey(c.kind, c.bits, c.curve);
    std::string der = makeCert(profile, key, c.needsSigner ? &signer : nullptr);
    EXPECT_GT(der.size(), 100u) << c.kind;
    EXPECT_EQ(der[0], '\x30') << c.kind;
  }
  std::string pem = toPem("abc");
  EXPECT_EQ(pem, "-----BEGIN CERTIFICATE-----\nYWJj\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(toBase64(""), "");
  EXPECT_EQ(toBase64("f"), "Zg==");
  EXPECT_EQ(toBase64(std::string(100, 'a')).size(), 136u);
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace testcerts
