// The TLS vocabulary the agent offers and writes and korvanel-report reads:
// the protocol versions, the cipher suites and the key-exchange groups, in
// one table each, so that the probe offers only what the classification
// knows and every name it writes is one the reader takes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace inventory {

// A protocol version by its two bytes and the text the evidence writes.
struct TlsVersion {
  uint16_t Id;
  std::string_view Name;
};
inline constexpr TlsVersion kTlsVersions[] = {
    {0x0301, "TLS 1.0"},
    {0x0302, "TLS 1.1"},
    {0x0303, "TLS 1.2"},
    {0x0304, "TLS 1.3"},
};
// The text for any other version.
inline constexpr std::string_view kTlsUnknownVersion = "TLS unknown";

// A cipher suite the agent offers: its two identifier bytes, its name in
// the IANA TLS Cipher Suites registry, the name OpenSSL's TLS 1.2 cipher
// list knows it by (empty for a TLS 1.3 suite, which OpenSSL takes by its
// IANA name), and the algorithms it names as the classification names them,
// in the order key exchange, cipher, hash or MAC, and the algorithm that
// authenticates the server (empty where the suite names none).
struct TlsSuite {
  uint16_t Id;
  std::string_view Name;
  std::string_view OpenSslName;
  std::array<std::string_view, 4> Parts;
};

// In the order of the offer: the TLS 1.3 suites, then the forward-secret
// ECDHE suites of TLS 1.2, AEADs before CBC.
inline constexpr TlsSuite kTlsSuites[] = {
    {0x1301, "TLS_AES_128_GCM_SHA256", "", {"AES-128-GCM", "SHA-256", "", ""}},
    {0x1302, "TLS_AES_256_GCM_SHA384", "", {"AES-256-GCM", "SHA-384", "", ""}},
    {0x1303, "TLS_CHACHA20_POLY1305_SHA256", "", {"ChaCha20-Poly1305", "SHA-256", "", ""}},
    {0xC02B,
     "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
     "ECDHE-ECDSA-AES128-GCM-SHA256",
     {"ECDH", "AES-128-GCM", "SHA-256", "ECDSA"}},
    {0xC02F,
     "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
     "ECDHE-RSA-AES128-GCM-SHA256",
     {"ECDH", "AES-128-GCM", "SHA-256", "RSA-PKCS1-1.5"}},
    {0xC02C,
     "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
     "ECDHE-ECDSA-AES256-GCM-SHA384",
     {"ECDH", "AES-256-GCM", "SHA-384", "ECDSA"}},
    {0xC030,
     "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
     "ECDHE-RSA-AES256-GCM-SHA384",
     {"ECDH", "AES-256-GCM", "SHA-384", "RSA-PKCS1-1.5"}},
    {0xCCA9,
     "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256",
     "ECDHE-ECDSA-CHACHA20-POLY1305",
     {"ECDH", "ChaCha20-Poly1305", "SHA-256", "ECDSA"}},
    {0xCCA8,
     "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256",
     "ECDHE-RSA-CHACHA20-POLY1305",
     {"ECDH", "ChaCha20-Poly1305", "SHA-256", "RSA-PKCS1-1.5"}},
    {0xC009,
     "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA",
     "ECDHE-ECDSA-AES128-SHA",
     {"ECDH", "AES-128-CBC", "HMAC-SHA-1", "ECDSA"}},
    {0xC013,
     "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA",
     "ECDHE-RSA-AES128-SHA",
     {"ECDH", "AES-128-CBC", "HMAC-SHA-1", "RSA-PKCS1-1.5"}},
    {0xC00A,
     "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA",
     "ECDHE-ECDSA-AES256-SHA",
     {"ECDH", "AES-256-CBC", "HMAC-SHA-1", "ECDSA"}},
    {0xC014,
     "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA",
     "ECDHE-RSA-AES256-SHA",
     {"ECDH", "AES-256-CBC", "HMAC-SHA-1", "RSA-PKCS1-1.5"}},
};

// A key-exchange group the agent offers: its name in the IANA TLS Supported
// Groups registry (what the evidence and the CBOM write), the name OpenSSL
// also knows it by, the algorithm it is as the classification names it, and
// whether the first ClientHello carries a key share for it.
struct TlsGroup {
  std::string_view Name;
  std::string_view OpenSslName;
  std::string_view Algorithm;
  bool KeyShare;
};

// In the order of the offer.
inline constexpr TlsGroup kTlsGroups[] = {
    {"X25519MLKEM768", "X25519MLKEM768", "X25519MLKEM768", true},
    {"x25519", "X25519", "x25519", true},
    {"secp256r1", "P-256", "ECDH-P-256", false},
    {"secp384r1", "P-384", "ECDH-P-384", false},
    {"secp521r1", "P-521", "ECDH-P-521", false},
};

// The rows of the tables by their identifiers or IANA names; nullptr for
// what the agent does not offer. Names are matched exactly.
const TlsVersion* tlsVersionById(uint16_t id);
const TlsSuite* tlsSuiteById(uint16_t id);
const TlsSuite* tlsSuiteByName(std::string_view name);
const TlsGroup* tlsGroupByName(std::string_view name);

}  // namespace inventory
