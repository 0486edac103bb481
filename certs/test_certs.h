// Test-only: makes keys and certificates with OpenSSL, so that tests build
// their own corpus instead of shipping files. Linked only into test programs
// (certs/test_certs_testutil.cpp, library korvanel_certs_testutil).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testcerts {

// A key pair. Kinds: "RSA" (bits), "EC" (curve: "P-224", "P-256", "P-384",
// "P-521", "secp256k1", ...), "Ed25519", "Ed448", "X25519", "DSA" (bits),
// "RSA-PSS" (bits), and OpenSSL's names of the post-quantum kinds:
// "ML-DSA-44", "ML-DSA-65", "ML-DSA-87", "SLH-DSA-SHA2-128s" (and the other
// SLH-DSA parameter sets), "ML-KEM-512", "ML-KEM-768", "ML-KEM-1024".
// ML-KEM, X25519 and X448 keys cannot sign: their certificates need a signer.
struct Key {
  std::shared_ptr<void> pkey;  // EVP_PKEY*
};
Key makeKey(std::string_view kind, int bits = 0, std::string_view curve = "");

// Shorthands with keys cached per process (key generation is slow).
const Key& rsaKey(int bits);
const Key& ecKey(std::string_view curve);

struct CertProfile {
  // Subject and issuer attributes in order, as (short name or dotted OID,
  // UTF-8 value). Short names are OpenSSL's: CN, O, OU, C, L, ST, street,
  // postalCode, serialNumber, DC, emailAddress, ...
  std::vector<std::pair<std::string, std::string>> subject = {{"CN", "example.test"}};
  std::vector<std::pair<std::string, std::string>> issuer;  // empty: same as subject
  int64_t notBefore = 1704067200;                           // 2024-01-01T00:00:00Z
  int64_t notAfter = 1893456000;                            // 2030-01-01T00:00:00Z
  long serial = 1;
  bool ca = false;                    // adds basicConstraints CA:TRUE and keyUsage keyCertSign
  std::vector<std::string> dnsNames;  // subjectAltName DNS entries
  // Key identifier extensions with these bytes; none when empty.
  std::string subjectKeyId;
  std::string authorityKeyId;
};

// Makes a certificate for subjectKey, signed by signer (itself when null;
// X25519 and other non-signing keys need a signer). Returns the DER bytes.
std::string makeCert(const CertProfile& profile, const Key& subjectKey,
                     const Key* signer = nullptr);

// PEM text of DER bytes under the given label, with 64-character lines.
std::string toPem(std::string_view der, std::string_view label = "CERTIFICATE");

// The bytes as one line of standard Base64, padded, without a line feed.
std::string toBase64(std::string_view bytes);

// The private key as PKCS #8 PEM ("-----BEGIN PRIVATE KEY-----").
std::string privateKeyPem(const Key& key);

// Lower-case hex SHA-256 of the bytes.
std::string sha256Hex(std::string_view bytes);

}  // namespace testcerts
