/*
 * Checks the TLS probe in two ways: its naming helpers and message splitter on fixed inputs, and
 * whole handshakes against servers started inside the test process. A handshake test usually
 * builds a ServerConfig and hands it to probeServer, which starts the server and calls probe with
 * a newly made client; the test then compares the observation or the error text, and sometimes
 * what the server recorded. Bytes that an ordinary server would not send come from a relay that
 * alters one byte and from a scripted server. The last two tests go through scanTargets with a
 * file of targets. Several expected errors are OpenSSL's own reason strings, so they depend on its
 * wording.
 */
#include "collectors/tls_probe.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "collectors/tls_server_testutil.h"
#include "collectors/tls_targets.h"
#include "inventory/tls_names.h"
#include "platform/test_fs.h"

namespace collectors {
namespace {

using std::chrono::milliseconds;

TEST(TlsNamesTest, VersionsAndSuites) {
  struct V {
    uint16_t v;
    std::string name;
  } versions[] = {{0x0301, "TLS 1.0"}, {0x0302, "TLS 1.1"},     {0x0303, "TLS 1.2"},
                  {0x0304, "TLS 1.3"}, {0x0300, "TLS unknown"}, {0x0305, "TLS unknown"},
                  {0, "TLS unknown"},  {0x7F1C, "TLS unknown"}};
  // The ids just outside the known range, 0x0300 and 0x0305, must both come out as unknown, so the
  // lookup has to match exactly and not clamp to the nearest version.
  for (const auto& c : versions) EXPECT_EQ(tlsVersion(c.v), c.name) << c.v;
  for (const inventory::TlsSuite& s : inventory::kTlsSuites)
    EXPECT_EQ(cipherSuiteName(s.Id), s.Name) << s.Id;
  // What the client does not offer is written by its identifier.
  struct S {
    uint16_t id;
    std::string name;
  } others[] = {{0x009C, "0x009C"}, {0x0000, "0x0000"}, {0xABCD, "0xABCD"}, {0x1304, "0x1304"}};
  // The fallback pads to four digits and uses upper case, so 0 becomes "0x0000" and 0xABCD keeps
  // its capitals. 0x1304 directly follows 0x1303, a suite the client does offer, and still has no
  // name.
  for (const auto& c : others) EXPECT_EQ(cipherSuiteName(c.id), c.name) << c.id;
}

// The client offers the table's suites, in its order, and OpenSSL knows
// each by the table's names: the registry's, and for TLS 1.2 its own.
TEST(TlsNamesTest, TheOfferIsTheTable) {
  TlsClient client;
  std::string err;
  ASSERT_TRUE(newTlsClient(&client, &err)) << err;
  // The stack belongs to the context: it must not be freed here and is valid while client lives.
  STACK_OF(SSL_CIPHER)* offered = SSL_CTX_get_ciphers(client.ctx.get());
  ASSERT_NE(offered, nullptr);
  std::vector<uint16_t> ids;
  for (int i = 0; i < sk_SSL_CIPHER_num(offered); ++i) {
    const SSL_CIPHER* c = sk_SSL_CIPHER_value(offered, i);
    const uint16_t id = SSL_CIPHER_get_protocol_id(c);
    ids.push_back(id);
    // A suite without a table row ends the test here, because row is dereferenced below.
    const inventory::TlsSuite* row = inventory::tlsSuiteById(id);
    ASSERT_NE(row, nullptr) << SSL_CIPHER_get_name(c);
    const char* standard = SSL_CIPHER_standard_name(c);
    ASSERT_NE(standard, nullptr);
    EXPECT_EQ(standard, row->Name);
    // An empty OpenSslName marks a TLS 1.3 row, which offerLists passes to OpenSSL by its registry
    // name. The TLS 1.2 rows need both names, such as TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 and
    // ECDHE-RSA-AES128-GCM-SHA256.
    if (!row->OpenSslName.empty()) {
      EXPECT_EQ(SSL_CIPHER_get_name(c), row->OpenSslName);
    }
  }
  std::vector<uint16_t> table;
  for (const inventory::TlsSuite& s : inventory::kTlsSuites) table.push_back(s.Id);
  // offerLists splits the table into two lists, and OpenSSL puts the TLS 1.3 suites ahead of the
  // others. Equality therefore also requires the table to keep its TLS 1.3 rows before its TLS 1.2
  // rows.
  EXPECT_EQ(ids, table);
}

TEST(TlsNamesTest, ServerName) {
  struct Case {
    std::string target, name;
  } cases[] = {
      {"example.test:443", "example.test"},
      {"Example.TEST:443", "Example.TEST"},
      {"example.test.:443", "example.test"},
      {"example.test...:443", "example.test"},
      {"localhost:+443", "localhost"},
      {".:443", ""},
      {"127.0.0.1:443", ""},
      {"0.0.0.0:443", ""},
      {"255.255.255.255:443", ""},
      {"[::1]:8443", ""},
      {"[::]:443", ""},
      {"[2001:db8::1]:443", ""},
      {"[2001:DB8:0:0:0:0:0:1]:443", ""},
      {"[::ffff:192.0.2.1]:443", ""},
      {"[fe80::1%eth0]:443", ""},
      {"[fe80::1%25eth0]:443", ""},
      {"127.0.0.1.:443", "127.0.0.1"},  // not a literal with its dot
      {"01.2.3.4:443", "01.2.3.4"},
      {"256.1.1.1:443", "256.1.1.1"},
      {"1.2.3:443", "1.2.3"},
      {"[1:2:3:4:5:6:7:8:9]:443", "[1:2:3:4:5:6:7:8:9]"},
      {"[1::2::3]:443", "[1::2::3]"},
      {"[12345::1]:443", "[12345::1]"},
      {"xn--bcher-kva.test:443", "xn--bcher-kva.test"},
  };
  for (const auto& c : cases) EXPECT_EQ(serverName(c.target), c.name) << c.target;
}

TEST(TlsNamesTest, CertificatesSent) {
  // Takes ints so that numbers and characters can share one list, and builds the string byte by
  // byte so that zero bytes survive; a plain C string would end at the first one.
  auto b = [](std::initializer_list<int> v) {
    std::string s;
    for (int x : v) s.push_back(static_cast<char>(x));
    return s;
  };
  // Two certificates "AB" and "C"; TLS 1.3 adds a context and extensions.
  const std::string list12 = b({0, 0, 9, 0, 0, 2, 'A', 'B', 0, 0, 1, 'C'});
  // The length 14 is 8 for the first entry (3 length bytes, "AB", 2 length bytes, "x") plus 6 for
  // the second (3, "C", 2 for empty extensions). Without extensions the same two certificates take
  // 5 + 4 = 9 bytes.
  const std::string list13 = b({0, 0, 14, 0, 0, 2, 'A', 'B', 0, 1, 'x', 0, 0, 1, 'C', 0, 0});
  // Fills in just the lowest of the three length bytes, so a body must stay below 256 bytes.
  auto msg = [&](const std::string& body) {
    return b({11, 0, 0, static_cast<int>(body.size())}) + body;
  };
  // Read as TLS 1.2, the TLS 1.3 body starts with the bytes 1, 7, 0, taken as a list length of
  // 67328, far more than is there, so the split fails. An empty list is well formed for the
  // splitter; checkServerCertificates is the one that refuses a server without certificates. A
  // message must also end exactly where its header says, hence the failure for one extra "z".
  struct Case {
    std::string name, message;
    bool tls13, ok;
  } cases[] = {
      {"tls12", msg(list12), false, true},
      {"tls13", msg(b({1, 7}) + list13), true, true},
      {"tls13_read_as_tls12", msg(b({1, 7}) + list13), false, false},
      {"empty_list", msg(b({0, 0, 0})), false, true},
      {"wrong_type", "\x0c" + msg(list12).substr(1), false, false},
      {"message_longer_than_said", msg(list12) + "z", false, false},
      {"list_shorter_than_said", msg(b({0, 0, 10}) + list12.substr(3)), false, false},
      {"entry_past_the_list", msg(b({0, 0, 4, 0, 0, 2, 'A'})), false, false},
      {"empty_entry", msg(b({0, 0, 3, 0, 0, 0})), false, false},
      {"tls13_without_extensions", msg(b({0, 0, 0, 5, 0, 0, 2, 'A', 'B'})), true, false},
      {"header_only", b({11, 0, 0}), false, false},
      {"nothing", "", false, false},
  };
  for (const auto& c : cases) {
    std::vector<certs::Bytes> got;
    ASSERT_EQ(certificatesSent(certs::asBytes(c.message), c.tls13, &got), c.ok) << c.name;
    // After a failure the output may still hold entries read before the fault, so its content is
    // not checked.
    if (!c.ok || c.name == "empty_list") continue;
    ASSERT_EQ(got.size(), 2u) << c.name;
    EXPECT_EQ(std::string(got[0].begin(), got[0].end()), "AB") << c.name;
    EXPECT_EQ(std::string(got[1].begin(), got[1].end()), "C") << c.name;
  }
}

// A key whose public half is an arbitrary odd modulus of the given size, for
// certificates that only need to carry such a key.
testcerts::Key rsaPublicKeyOfBits(int bits) {
  // Rounds up to whole bytes and sets the one top bit that gives the exact size. 8193 bits take
  // 1025 bytes with a first byte of 0x01 (8192 % 8 = 0); 8192 bits take 1024 bytes with a first
  // byte of 0x80 (8191 % 8 = 7).
  std::vector<unsigned char> n(static_cast<size_t>((bits + 7) / 8), 0);
  n[0] = static_cast<unsigned char>(1u << ((bits - 1) % 8));
  n.back() |= 1;
  BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  // The builder keeps pointers to the two numbers and copies their values out in
  // OSSL_PARAM_BLD_to_param, so neither may be freed before that call.
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* pkey = nullptr;
  EVP_PKEY_fromdata_init(ctx);
  // Imports the public half alone. Such a key cannot sign, so a certificate carrying it has to be
  // signed by another key and cannot serve as the server's own.
  EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(bn);
  BN_free(e);
  // The handle is a shared_ptr to void, so the deleter has to cast back to the OpenSSL type to
  // release the key.
  return testcerts::Key{
      std::shared_ptr<void>(pkey, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); })};
}

testcerts::CertProfile profileFor(const std::string& cn) {
  testcerts::CertProfile profile;
  profile.subject = {{"CN", cn}};
  return profile;
}

tlstest::ServerConfig selfSigned(const testcerts::Key& key, const std::string& cn = "srv.test") {
  return tlstest::selfSignedServer(key, cn);
}

// What one probe call returned. err has meaning when ok is false; seen keeps its defaults then,
// because probeTls writes the observation after the handshake has completed.
struct Probe {
  bool ok = false;
  std::string err;
  TlsObservation seen;
};

// host is what gets dialled, while target is the text the server name is taken from, so a test can
// vary the two separately. Client setup is checked with EXPECT because gtest's ASSERT macros need
// a function returning void.
Probe probe(const std::string& host, uint16_t port, const std::string& target,
            milliseconds timeout = kProbeTimeout) {
  TlsClient client;
  std::string err;
  EXPECT_TRUE(newTlsClient(&client, &err)) << err;
  Probe p;
  Endpoint ep{host, target, port};
  p.ok = probeTls(client, ep, timeout, &p.seen, &p.err);
  return p;
}

// The server belongs to the caller, who can still ask it afterwards what it recorded. Its port is
// read after start, which is when the port is known.
Probe probeServer(const tlstest::ServerConfig& config, tlstest::Server* server) {
  std::string err;
  EXPECT_TRUE(server->start(config, &err)) << err;
  return probe(config.ip, server->port, tlstest::targetOf(config, *server));
}

TEST(TlsProbeTest, NegotiatesWhatTheServerAllows) {
  struct Case {
    std::string name;
    tlstest::ServerConfig config;
    uint16_t version, suite;
    std::string algorithm;
  };
  auto rsa = [] { return selfSigned(testcerts::rsaKey(2048)); };
  auto ec = [] { return selfSigned(testcerts::ecKey("P-256")); };
  // Takes the configuration by value, so a change made for one row cannot leak into another.
  auto with = [](tlstest::ServerConfig c, auto change) {
    change(c);
    return c;
  };
  // Capping the maximum at 0x0303 is what makes the cipher list matter: a peer that also allowed
  // TLS 1.3 would settle on that and ignore these suites.
  auto tls12 = [&](tlstest::ServerConfig c, const std::string& ciphers) {
    c.maxVersion = 0x0303;
    c.tls12Ciphers = ciphers;
    return c;
  };
  auto tls13 = [&](tlstest::ServerConfig c, const std::string& suites) {
    c.minVersion = 0x0304;
    c.tls13Suites = suites;
    return c;
  };
  // The P-521 row forces a second round trip: the client sends key shares for X25519MLKEM768 and
  // X25519, so the server has to ask for another one first. The 1024-bit rows sit exactly on
  // kMinServerRsaBits and also need the context's security level of 1. Rows that leave the version
  // open expect TLS 1.3.
  std::vector<Case> cases = {
      {"tls13_aes128", tls13(rsa(), "TLS_AES_128_GCM_SHA256"), 0x0304, 0x1301, "RSA-2048"},
      {"tls13_aes256", tls13(rsa(), "TLS_AES_256_GCM_SHA384"), 0x0304, 0x1302, "RSA-2048"},
      {"tls13_chacha", tls13(ec(), "TLS_CHACHA20_POLY1305_SHA256"), 0x0304, 0x1303, "ECDSA-P-256"},
      {"tls12_rsa_gcm", tls12(rsa(), "ECDHE-RSA-AES128-GCM-SHA256"), 0x0303, 0xC02F, "RSA-2048"},
      {"tls12_rsa_gcm256", tls12(rsa(), "ECDHE-RSA-AES256-GCM-SHA384"), 0x0303, 0xC030, "RSA-2048"},
      {"tls12_rsa_cbc", tls12(rsa(), "ECDHE-RSA-AES256-SHA"), 0x0303, 0xC014, "RSA-2048"},
      {"tls12_rsa_cbc128", tls12(rsa(), "ECDHE-RSA-AES128-SHA"), 0x0303, 0xC013, "RSA-2048"},
      {"tls12_rsa_chacha", tls12(rsa(), "ECDHE-RSA-CHACHA20-POLY1305"), 0x0303, 0xCCA8, "RSA-2048"},
      {"tls12_ec_gcm", tls12(ec(), "ECDHE-ECDSA-AES128-GCM-SHA256"), 0x0303, 0xC02B, "ECDSA-P-256"},
      {"tls12_ec_gcm256", tls12(ec(), "ECDHE-ECDSA-AES256-GCM-SHA384"), 0x0303, 0xC02C,
       "ECDSA-P-256"},
      {"tls12_ec_cbc", tls12(ec(), "ECDHE-ECDSA-AES128-SHA"), 0x0303, 0xC009, "ECDSA-P-256"},
      {"tls12_ec_cbc256", tls12(ec(), "ECDHE-ECDSA-AES256-SHA"), 0x0303, 0xC00A, "ECDSA-P-256"},
      {"tls12_ec_chacha", tls12(ec(), "ECDHE-ECDSA-CHACHA20-POLY1305"), 0x0303, 0xCCA9,
       "ECDSA-P-256"},
      {"ed25519", selfSigned(testcerts::makeKey("Ed25519")), 0x0304, 0x1301, "Ed25519"},
      {"p384_tls12", tls12(selfSigned(testcerts::ecKey("P-384")), "ECDHE-ECDSA-AES256-GCM-SHA384"),
       0x0303, 0xC02C, "ECDSA-P-384"},
      {"only_mlkem_group",
       with(tls13(rsa(), "TLS_AES_128_GCM_SHA256"), [](auto& c) { c.groups = "X25519MLKEM768"; }),
       0x0304, 0x1301, "RSA-2048"},
      {"only_p521_group_after_retry",
       with(tls13(rsa(), "TLS_AES_128_GCM_SHA256"), [](auto& c) { c.groups = "P-521"; }), 0x0304,
       0x1301, "RSA-2048"},
      {"tls12_only_p384_group",
       with(tls12(rsa(), "ECDHE-RSA-AES128-GCM-SHA256"), [](auto& c) { c.groups = "P-384"; }),
       0x0303, 0xC02F, "RSA-2048"},
      {"rsa1024_accepted",
       tls12(selfSigned(testcerts::rsaKey(1024)), "ECDHE-RSA-AES128-GCM-SHA256"), 0x0303, 0xC02F,
       "RSA-1024"},
      {"rsa1024_tls13", selfSigned(testcerts::rsaKey(1024)), 0x0304, 0x1301, "RSA-1024"},
      {"ipv6", with(tls13(rsa(), "TLS_AES_256_GCM_SHA384"), [](auto& c) { c.ip = "::1"; }), 0x0304,
       0x1302, "RSA-2048"},
  };
  for (const auto& c : cases) {
    tlstest::Server server;
    Probe p = probeServer(c.config, &server);
    ASSERT_TRUE(p.ok) << c.name << ": " << p.err;
    EXPECT_EQ(p.seen.version, c.version) << c.name;
    EXPECT_EQ(p.seen.suite, c.suite) << c.name;
    // The size is asserted before chain[0] is read. The comparison after it is on DER bytes, so it
    // would show a certificate that had been re-encoded on its way through the probe.
    ASSERT_EQ(p.seen.chain.size(), 1u) << c.name;
    EXPECT_EQ(p.seen.chain[0].der, c.config.chain[0]) << c.name;
    server.stop();
  }
}

TEST(TlsProbeTest, ReportsTheGroupAndTheSignatureScheme) {
  auto tls12 = [](tlstest::ServerConfig c) {
    c.maxVersion = 0x0303;
    return c;
  };
  auto tls13 = [](tlstest::ServerConfig c) {
    c.minVersion = 0x0304;
    return c;
  };
  // Limits what the server may sign with. "RSA+SHA384" is OpenSSL's key+hash notation for what the
  // registry calls rsa_pkcs1_sha384, the name the probe has to report.
  auto signing = [](tlstest::ServerConfig c, const std::string& sigalgs) {
    c.sigalgs = sigalgs;
    return c;
  };
  struct Case {
    std::string name;
    tlstest::ServerConfig config;
    std::string group, scheme;
  };
  const testcerts::Key& rsa = testcerts::rsaKey(2048);
  // Servers with default groups are expected to pick X25519MLKEM768 in TLS 1.3 but x25519 in TLS
  // 1.2, where the hybrid group is not defined. The group is configured by OpenSSL's name and
  // expected by the registry's, so "P-384" must come back as "secp384r1". The PKCS #1 row is held
  // to TLS 1.2 because TLS 1.3 does not allow that padding for handshake signatures.
  std::vector<Case> cases = {
      {"hybrid_only", tlstest::singleGroupServer("X25519MLKEM768"), "X25519MLKEM768",
       "ecdsa_secp256r1_sha256"},
      {"x25519_only", tlstest::singleGroupServer("X25519"), "x25519", "ecdsa_secp256r1_sha256"},
      {"p384_only_after_retry", tlstest::singleGroupServer("P-384"), "secp384r1",
       "ecdsa_secp256r1_sha256"},
      {"p384_only_tls12", tls12(tlstest::singleGroupServer("P-384")), "secp384r1",
       "ecdsa_secp256r1_sha256"},
      {"p256_only_tls13", tls13(tlstest::singleGroupServer("P-256")), "secp256r1",
       "ecdsa_secp256r1_sha256"},
      {"p521_only_tls12", tls12(tlstest::singleGroupServer("P-521")), "secp521r1",
       "ecdsa_secp256r1_sha256"},
      {"x25519_tls12_by_default", tls12(selfSigned(rsa)), "x25519", "rsa_pss_rsae_sha256"},
      {"rsa", selfSigned(rsa), "X25519MLKEM768", "rsa_pss_rsae_sha256"},
      {"rsa_pkcs1_tls12", tls12(signing(selfSigned(rsa), "RSA+SHA384")), "x25519",
       "rsa_pkcs1_sha384"},
      {"rsa_pss_sha512", signing(selfSigned(rsa), "rsa_pss_rsae_sha512"), "X25519MLKEM768",
       "rsa_pss_rsae_sha512"},
      {"ecdsa_p384", selfSigned(testcerts::ecKey("P-384")), "X25519MLKEM768",
       "ecdsa_secp384r1_sha384"},
      // In TLS 1.2 the code point names the hash only, whatever the curve.
      {"ecdsa_p384_tls12", tls12(selfSigned(testcerts::ecKey("P-384"))), "x25519",
       "ecdsa_secp256r1_sha256"},
      {"ed25519", selfSigned(testcerts::makeKey("Ed25519")), "X25519MLKEM768", "ed25519"},
  };
  for (const auto& c : cases) {
    tlstest::Server server;
    Probe p = probeServer(c.config, &server);
    ASSERT_TRUE(p.ok) << c.name << ": " << p.err;
    EXPECT_EQ(p.seen.group, c.group) << c.name;
    EXPECT_EQ(p.seen.signatureScheme, c.scheme) << c.name;
  }
}

TEST(TlsProbeTest, RefusesWhatTheRulesForbid) {
  struct Case {
    std::string name;
    tlstest::ServerConfig config;
    std::string errorPart;
  };
  const testcerts::Key& rsa = testcerts::rsaKey(2048);
  // The server's own certificate stays a good 2048-bit one, so a refusal can only be due to the
  // added one. That is why the expected messages name certificate 1: positions count from zero.
  // The added certificate is signed with the server's key since its own key may lack a private
  // half.
  auto chainWith = [&](const testcerts::Key& extra) {
    tlstest::ServerConfig c = selfSigned(rsa);
    c.chain.push_back(testcerts::makeCert(profileFor("extra"), extra, &rsa));
    return c;
  };
  // Builds the chain by hand because the profile itself has to change. OpenSSL can carry a
  // negative serial number; here it is the probe's parser that has to turn it down.
  auto negativeSerial = [&] {
    testcerts::CertProfile profile = profileFor("srv.test");
    profile.serial = -5;
    tlstest::ServerConfig c;
    c.chain = {testcerts::makeCert(profile, rsa)};
    c.key = rsa;
    return c;
  };
  auto tls12 = [](tlstest::ServerConfig c) {
    c.maxVersion = 0x0303;
    return c;
  };
  // The 512-bit row runs over TLS 1.2 because TLS 1.3 requires PSS, and PSS with SHA-256 needs 32
  // + 32 + 2 = 66 bytes where the key has 64; PKCS #1 padding needs 62 and fits. 1023 and 8193 are
  // the first sizes outside the accepted range. In the last three rows the refusal comes from the
  // server, as an alert, since the two sides share no version, suite or group.
  std::vector<Case> cases = {
      {"rsa512", tls12(selfSigned(testcerts::rsaKey(512))), "RSA key of 512 bits is below 1024"},
      {"rsa1023", tls12(selfSigned(testcerts::rsaKey(1023))), "RSA key of 1023 bits is below 1024"},
      {"rsa_pss_key", selfSigned(testcerts::makeKey("RSA-PSS", 2048)),
       "server key is not RSA, ECDSA or Ed25519"},
      {"negative_serial", negativeSerial(), "server certificate 0 does not parse"},
      {"chain_secp256k1", chainWith(testcerts::makeKey("EC", 0, "secp256k1")),
       "server certificate 1 does not parse"},
      {"chain_rsa_8193", chainWith(rsaPublicKeyOfBits(8193)),
       "server certificate 1 has an RSA key of 8193 bits, above 8192"},
      {"tls11_only",
       [&] {
         tlstest::ServerConfig c = selfSigned(rsa);
         c.minVersion = c.maxVersion = 0x0302;
         return c;
       }(),
       "TLS handshake: tlsv1 alert protocol version"},
      {"no_forward_secrecy",
       [&] {
         tlstest::ServerConfig c = tls12(selfSigned(rsa));
         c.tls12Ciphers = "AES128-GCM-SHA256:AES256-SHA";
         return c;
       }(),
       "TLS handshake: ssl/tls alert handshake failure"},
      {"ffdhe_group_only",
       [&] {
         tlstest::ServerConfig c = selfSigned(rsa);
         // Keeps the server from falling back to TLS 1.2, where a handshake could go on without
         // the finite-field group.
         c.minVersion = 0x0304;
         c.groups = "ffdhe2048";
         return c;
       }(),
       "TLS handshake: ssl/tls alert handshake failure"},
  };
  for (const auto& c : cases) {
    tlstest::Server server;
    Probe p = probeServer(c.config, &server);
    EXPECT_FALSE(p.ok) << c.name;
    EXPECT_NE(p.err.find(c.errorPart), std::string::npos) << c.name << ": " << p.err;
    // An error ends up inside a one-line warning, so it must not contain a line break.
    EXPECT_EQ(p.err.find('\n'), std::string::npos) << c.name;
    EXPECT_TRUE(server.serverNames().empty()) << c.name;  // no handshake completed
  }
}

// The limit is inclusive: 8192 passes and 8193, tried above, does not. The large key sits in the
// second certificate because it has no private half; the handshake is signed with the 2048-bit
// key.
TEST(TlsProbeTest, ChainKeysUpTo8192BitsAreAccepted) {
  const testcerts::Key& rsa = testcerts::rsaKey(2048);
  tlstest::ServerConfig c = selfSigned(rsa);
  c.chain.push_back(testcerts::makeCert(profileFor("big"), rsaPublicKeyOfBits(8192), &rsa));
  tlstest::Server server;
  Probe p = probeServer(c, &server);
  ASSERT_TRUE(p.ok) << p.err;
  ASSERT_EQ(p.seen.chain.size(), 2u);
  EXPECT_EQ(p.seen.chain[1].rsaModulusBits, 8192);
}

TEST(TlsProbeTest, CertificateMessagesUpTo256KiB) {
  // One large certificate, sent several times over, makes the message as
  // long as needed.
  testcerts::CertProfile profile = profileFor("big.test");
  // A name is 62 to 64 bytes long plus 2 for its tag and length, so a thousand of them come to
  // about 66,000 bytes. Two copies of the certificate then exceed 100 KiB, and five, at about
  // 330,000 bytes, exceed the limit of 262,144.
  for (int i = 0; i < 1000; ++i)
    profile.dnsNames.push_back("host-" + std::to_string(i) + "." + std::string(50, 'a') + ".test");
  const std::string big = testcerts::makeCert(profile, testcerts::ecKey("P-256"));
  ASSERT_GT(big.size(), 50000u);
  struct Case {
    std::string name;
    size_t copies;
    bool ok;
  } cases[] = {{"over_100_kib", 2, true}, {"over_256_kib", 5, false}};
  for (const auto& c : cases) {
    tlstest::ServerConfig config = selfSigned(testcerts::ecKey("P-256"));
    // The repeated certificate does not issue anything here. That is accepted because
    // checkServerCertificates replaces chain building and looks at the certificates one by one.
    for (size_t i = 0; i < c.copies; ++i) config.chain.push_back(big);
    size_t bytes = 0;
    for (const auto& der : config.chain) bytes += der.size();
    if (c.ok) {
      ASSERT_GT(bytes, 100u * 1024) << c.name;
      // The sum counts the DER bytes alone. The margin of 1024 leaves room for the lengths and
      // extension fields that the message adds around three certificates.
      ASSERT_LT(bytes, kMaxCertificateMessage - 1024) << c.name;
    } else {
      ASSERT_GT(bytes, kMaxCertificateMessage) << c.name;
    }
    tlstest::Server server;
    Probe p = probeServer(config, &server);
    ASSERT_EQ(p.ok, c.ok) << c.name << ": " << p.err;
    if (c.ok) {
      EXPECT_EQ(p.seen.chain.size(), c.copies + 1) << c.name;
    } else {
      // OpenSSL stops at the size limit before checkServerCertificates runs, so no refusal text is
      // set and handshakeError takes the reason from the error queue.
      EXPECT_EQ(p.err, "TLS handshake: excessive message size") << c.name;
    }
  }
}

// Reads big-endian 16-bit values after skip bytes, which is where a vector's own length sits. With
// skip 2, the bytes 0, 4, 0, 0x1D, 0, 0x17 give 0x001D and 0x0017. A last odd byte is dropped.
std::vector<uint16_t> u16List(const std::vector<uint8_t>& body, size_t skip) {
  std::vector<uint16_t> out;
  for (size_t i = skip; i + 1 < body.size(); i += 2)
    out.push_back(static_cast<uint16_t>(body[i] << 8 | body[i + 1]));
  return out;
}

// Polls because the server records events on its own thread, possibly after the client has
// returned. Running out of time is not reported here; the caller's next check has to fail instead.
void waitFor(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(milliseconds(10));
}

TEST(TlsProbeTest, OfferAndClosingAlert) {
  tlstest::Server server;
  Probe p = probeServer(selfSigned(testcerts::rsaKey(2048)), &server);
  ASSERT_TRUE(p.ok) << p.err;
  waitFor([&] { return server.closeNotifies() > 0; });
  EXPECT_EQ(server.closeNotifies(), 1);
  std::vector<tlstest::Hello> hellos = server.hellos();
  // A single hello also shows that the server could use one of the key shares sent; a retry would
  // have brought a second one.
  ASSERT_EQ(hellos.size(), 1u);
  const tlstest::Hello& h = hellos[0];

  // The table's suites, in its order, and nothing else.
  std::vector<uint16_t> ciphers, table;
  for (uint16_t c : h.ciphers)
    if (c != 0x00FF) ciphers.push_back(c);  // the renegotiation signalling value
  for (const inventory::TlsSuite& s : inventory::kTlsSuites) table.push_back(s.Id);
  EXPECT_EQ(ciphers, table);
  // X25519MLKEM768, X25519, P-256, P-384, P-521.
  EXPECT_EQ(u16List(h.groups, 2), (std::vector<uint16_t>{0x11EC, 0x001D, 0x0017, 0x0018, 0x0019}));
  std::vector<uint16_t> shares;
  // Walks the entries after the two-byte list length: group, key length, key. An X25519 share has
  // 32 key bytes, so i moves on by 36.
  for (size_t i = 2; i + 4 <= h.keyShares.size();) {
    shares.push_back(static_cast<uint16_t>(h.keyShares[i] << 8 | h.keyShares[i + 1]));
    i += 4 + (h.keyShares[i + 2] << 8 | h.keyShares[i + 3]);
  }
  // Five groups are offered but just two come with a key share, the ones that the table marks with
  // KeyShare.
  EXPECT_EQ(shares, (std::vector<uint16_t>{0x11EC, 0x001D}));
  std::vector<uint16_t> sigalgs = u16List(h.sigalgs, 2);
  for (uint16_t sha1 : {0x0201, 0x0202, 0x0203})
    EXPECT_EQ(std::count(sigalgs.begin(), sigalgs.end(), sha1), 0) << sha1;
  // One scheme of each kind in kSigalgs: ECDSA, RSA-PSS, Ed25519 and RSA with PKCS #1 padding.
  for (uint16_t wanted : {0x0403, 0x0804, 0x0807, 0x0401})
    EXPECT_EQ(std::count(sigalgs.begin(), sigalgs.end(), wanted), 1) << wanted;
  // A length byte of 4, then TLS 1.3 ahead of TLS 1.2, which is the order of preference.
  EXPECT_EQ(h.versions, (std::vector<uint8_t>{4, 0x03, 0x04, 0x03, 0x03}));

  auto has = [&](int ext) {
    return std::count(h.extensions.begin(), h.extensions.end(), ext) == 1;
  };
  // This extension and the next follow from the status type and the timestamp callback set in
  // newTlsClient.
  EXPECT_TRUE(has(5)) << "status_request";
  EXPECT_TRUE(has(18)) << "signed_certificate_timestamp";
  EXPECT_TRUE(has(23)) << "extended_master_secret";
  // A client may signal secure renegotiation by the extension or by the signalling suite; either
  // one will do.
  EXPECT_TRUE(has(0xFF01) || std::count(h.ciphers.begin(), h.ciphers.end(), 0x00FF) == 1)
      << "secure renegotiation";
  EXPECT_FALSE(has(0)) << "server_name for an IP literal";
  EXPECT_FALSE(has(16)) << "application_layer_protocol_negotiation";
  EXPECT_FALSE(has(35)) << "session_ticket";
  EXPECT_FALSE(has(41)) << "pre_shared_key";
  EXPECT_FALSE(has(42)) << "early_data";
}

TEST(TlsProbeTest, ServerNameSentForNamesOnly) {
  struct Case {
    // ip is where the server listens, host is what the client dials, and target is the text, still
    // without a port, that serverName works on. In seen, "-" is the server's entry for a hello
    // without a server name.
    std::string ip, host, target, seen;
  };
  std::vector<Case> cases = {
      {"127.0.0.1", "localhost", "localhost", "localhost"},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1", "-"},
      {"::1", "::1", "[::1]", "-"},
      {"::1", "::1%1", "[::1%1]", "-"},
  };
  // Interface 1 is the loopback on Linux and Windows.
  if (std::string lo = platform::interfaceName(1); !lo.empty())
    cases.push_back({"::1", "::1%" + lo, "[::1%" + lo + "]", "-"});
  for (const auto& c : cases) {
    tlstest::ServerConfig config = selfSigned(testcerts::rsaKey(2048));
    config.ip = c.ip;
    tlstest::Server server;
    std::string err;
    ASSERT_TRUE(server.start(config, &err)) << err;
    Probe p = probe(c.host, server.port, c.target + ":" + std::to_string(server.port));
    ASSERT_TRUE(p.ok) << c.target << ": " << p.err;
    // A TLS 1.3 client is done once it has sent its last message, before the server has read it,
    // so the server's record can appear after probe returns.
    waitFor([&] { return !server.serverNames().empty(); });
    EXPECT_EQ(server.serverNames(), std::vector<std::string>{c.seen}) << c.target;
  }
}

// Sits between a client and a TLS 1.2 server and flips the last byte of the
// server's key exchange signature, so that only the signature check can
// notice.
struct TamperingRelay {
  platform::Socket listener;
  uint16_t port = 0;
  uint16_t serverPort = 0;
  // Both flags are shared between the test's thread and the relay's, so they are atomic: the
  // destructor sets stopping, and the test reads tampered.
  std::atomic<bool> stopping{false};
  std::atomic<bool> tampered{false};
  std::thread thread;

  // Joining here keeps the members alive until run has returned. The thread is not joinable when
  // start failed or was not called.
  ~TamperingRelay() {
    stopping = true;
    if (thread.joinable()) thread.join();
  }

  // Listening comes first, so port is already valid when start returns and a client can connect
  // even before the thread accepts. The thread uses this object, which therefore must not move.
  bool start(uint16_t to, std::string* err) {
    serverPort = to;
    if (!platform::listenTcp("127.0.0.1", &listener, &port, err)) return false;
    thread = std::thread([this] { run(); });
    return true;
  }

  // Moves what is readable from one socket to the other; false at the end.
  static bool pump(platform::Socket& from, platform::Socket& to, std::string* held) {
    char buf[16384];
    size_t got = 0;
    std::string err;
    switch (platform::recvSome(from, buf, sizeof buf, &got, &err)) {
      case platform::IoResult::Ok:
        break;
      // Nothing to read is not the end: returning true gives the other direction its turn.
      case platform::IoResult::WouldBlock:
        return true;
      default:
        return false;
    }
    std::string data(buf, got);
    // Server data is collected rather than passed on, because one read may end in the middle of a
    // record and flushRecords needs whole ones.
    if (held != nullptr) {
      held->append(data);
      return true;
    }
    return sendAll(to, data);
  }

  static bool sendAll(platform::Socket& to, std::string_view data) {
    while (!data.empty()) {
      size_t sent = 0;
      std::string err;
      platform::IoResult r = platform::sendSome(to, data.data(), data.size(), &sent, &err);
      if (r == platform::IoResult::WouldBlock) {
        // Whatever ended the wait, the next send says how the socket is.
        (void)platform::waitSocket(to, true, platform::Clock::now() + milliseconds(1000), &err);
        continue;
      }
      if (r != platform::IoResult::Ok) return false;
      data.remove_prefix(sent);
    }
    return true;
  }

  // Forwards whole records from the server, changing the first
  // ServerKeyExchange message on the way.
  bool flushRecords(std::string* held, platform::Socket& client) {
    // A record starts with five bytes: type, two of version and two of length. With a length of
    // 0x0050 the record takes 5 + 80 = 85 bytes; as long as fewer are held, the rest waits for the
    // next call.
    while (held->size() >= 5) {
      size_t len = static_cast<uint8_t>((*held)[3]) << 8 | static_cast<uint8_t>((*held)[4]);
      if (held->size() < 5 + len) break;
      std::string record = held->substr(0, 5 + len);
      held->erase(0, 5 + len);
      // Type 22 is a handshake record. Encrypted ones carry the same type later on, so the search
      // has to end after the first change, or it would read ciphertext as message headers.
      if (record[0] == 22 && !tampered) {
        // One record can hold several messages, so this steps from header to header, four bytes of
        // type and length plus the body.
        for (size_t m = 5; m + 4 <= record.size();) {
          size_t body = static_cast<uint8_t>(record[m + 1]) << 16 |
                        static_cast<uint8_t>(record[m + 2]) << 8 |
                        static_cast<uint8_t>(record[m + 3]);
          // Type 12 is ServerKeyExchange, and its signature comes last, so the final byte of the
          // body belongs to it. The bound keeps the write inside this record when the message
          // continues in another. Flipping one bit leaves every length as it was.
          if (record[m] == 12 && m + 4 + body <= record.size()) {
            record[m + 4 + body - 1] ^= 0x01;
            tampered = true;
          }
          m += 4 + body;
        }
      }
      if (!sendAll(client, record)) return false;
    }
    return true;
  }

  void run() {
    std::string err;
    // Waits in steps of 50 ms so that a stop request is noticed even if no client connects.
    while (!stopping && !platform::waitSocket(listener, false,
                                              platform::Clock::now() + milliseconds(50), &err)) {
    }
    platform::Socket client, server;
    if (stopping || !platform::acceptTcp(listener, &client, &err)) return;
    if (!platform::dialTcp("127.0.0.1", serverPort, platform::Clock::now() + milliseconds(2000),
                           &server, &err))
      return;
    std::string held;
    auto until = platform::Clock::now() + milliseconds(5000);
    while (!stopping && platform::Clock::now() < until) {
      if (!pump(client, server, nullptr)) break;
      if (!pump(server, client, &held) || !flushRecords(&held, client)) break;
      // Both pumps return at once when there is nothing to read, so without this pause the loop
      // would spin.
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
};

TEST(TlsProbeTest, BadServerSignatureFailsTheHandshake) {
  tlstest::ServerConfig config = selfSigned(testcerts::rsaKey(2048));
  // In TLS 1.3 the server's signature travels encrypted, and the relay could not find it.
  config.maxVersion = 0x0303;
  config.tls12Ciphers = "ECDHE-RSA-AES128-GCM-SHA256";
  tlstest::Server server;
  std::string err;
  ASSERT_TRUE(server.start(config, &err)) << err;
  TamperingRelay relay;
  ASSERT_TRUE(relay.start(server.port, &err)) << err;
  Probe p = probe("127.0.0.1", relay.port, "127.0.0.1:" + std::to_string(relay.port));
  // Shows that the byte really was changed, so that the failure below cannot pass for some other
  // reason.
  EXPECT_TRUE(relay.tampered);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.err, "TLS handshake: bad signature");
}

// Reads the client's first record (its hello) within two seconds.
bool readClientRecord(platform::Socket& conn, std::string* record) {
  auto until = platform::Clock::now() + milliseconds(2000);
  std::string err;
  // Complete means the five header bytes plus the length they announce. The size is tested first
  // because bytes 3 and 4 must exist before they are read.
  auto complete = [record] {
    return record->size() >= 5 && record->size() >= 5u + (static_cast<uint8_t>((*record)[3]) << 8 |
                                                          static_cast<uint8_t>((*record)[4]));
  };
  while (!complete()) {
    if (!platform::waitSocket(conn, false, until, &err)) return false;
    char buf[4096];
    size_t got = 0;
    if (platform::recvSome(conn, buf, sizeof buf, &got, &err) == platform::IoResult::Ok)
      record->append(buf, got);
    else if (platform::Clock::now() >= until)
      return false;
  }
  return true;
}

// One plaintext handshake record holding the messages given.
std::string handshakeRecord(const std::string& messages) {
  // Type 22, version 3.3, then a 16-bit length, high byte first. A plaintext record may carry at
  // most 16384 bytes and nothing is split here, so the messages must fit in one.
  std::string r = {22, 3, 3, static_cast<char>(messages.size() >> 8),
                   static_cast<char>(messages.size() & 0xFF)};
  return r + messages;
}

std::string handshakeMessage(uint8_t type, const std::string& body) {
  // The length takes three bytes, high byte first: a body of 300 bytes gives 0, 1, 44.
  std::string m = {static_cast<char>(type), static_cast<char>(body.size() >> 16),
                   static_cast<char>(body.size() >> 8 & 0xFF),
                   static_cast<char>(body.size() & 0xFF)};
  return m + body;
}

// A TLS 1.2 server hello choosing ECDHE-RSA-AES128-GCM-SHA256, with no
// extensions at all: what a server from before secure renegotiation sends.
std::string legacyServerHello() {
  std::string body = {3, 3};
  body += std::string(32, '\x11');            // server random
  // Written as a list of characters because the first byte is zero and would end a C string. The
  // body stops after these four bytes, at 38 in all, without even an empty extensions length.
  body += std::string{0, '\xC0', '\x2F', 0};  // no session id, the suite, no compression
  return handshakeMessage(2, body);
}

std::string certificateMessage(const std::string& der) {
  auto u24 = [](size_t n) {
    return std::string{static_cast<char>(n >> 16), static_cast<char>(n >> 8 & 0xFF),
                       static_cast<char>(n & 0xFF)};
  };
  // The outer length covers the entry with its own three length bytes: a certificate of 700 bytes
  // gives 703, then 700.
  return handshakeMessage(11, u24(der.size() + 3) + u24(der.size()) + der);
}

// The first certificate with its outer length written in a long form that
// DER forbids; OpenSSL reads it and would hand back a re-encoding.
std::string withLongOuterLength(const std::string& der) {
  // 0x82 announces two length bytes, which the code below relies on. It writes 0x83 and a leading
  // zero before the same two, so 30 82 03 10 turns into 30 83 00 03 10: the same value, one byte
  // longer. What the signature covers is untouched.
  EXPECT_EQ(static_cast<uint8_t>(der[1]), 0x82);
  return std::string{'\x30', '\x83', 0} + der.substr(2);
}

TEST(TlsProbeTest, JudgesTheHelloAndCertificatesAsSent) {
  // A TLS 1.2 server that predates secure renegotiation sends its hello and
  // one certificate, then stops: a certificate that passes leaves the
  // client waiting for the key exchange until the connection ends.
  const std::string der = testcerts::makeCert(profileFor("legacy.test"), testcerts::rsaKey(2048));
  struct Case {
    std::string name, cert, errorPart;
  } cases[] = {
      {"der", der, "eof"},
      {"ber_outer_length", withLongOuterLength(der), "server certificate 0 does not parse"},
  };
  for (const auto& c : cases) {
    tlstest::ServerConfig config;
    config.mode = tlstest::Mode::Scripted;
    const std::string flight = handshakeRecord(legacyServerHello() + certificateMessage(c.cert));
    // flight is captured by reference and so has to outlive the script's run.
    config.script = [&flight](platform::Socket& conn) {
      std::string hello;
      // Reading the hello first matters: closing a socket with unread input can reset the
      // connection and lose the reply.
      if (!readClientRecord(conn, &hello)) return;
      TamperingRelay::sendAll(conn, flight);
      // Keeps the connection open long enough for the client to read the flight and judge the
      // certificate before the end arrives.
      std::this_thread::sleep_for(milliseconds(200));
    };
    tlstest::Server server;
    Probe p = probeServer(config, &server);
    EXPECT_FALSE(p.ok) << c.name;
    // Without SSL_OP_LEGACY_SERVER_CONNECT, OpenSSL would reject this hello with a renegotiation
    // error and not get as far as the certificate.
    EXPECT_EQ(p.err.find("renegotiation"), std::string::npos) << c.name << ": " << p.err;
    EXPECT_NE(p.err.find(c.errorPart), std::string::npos) << c.name << ": " << p.err;
  }
}

std::string writeTargets(const std::string& name, const std::string& content) {
  std::string path = testfs::programTempDir() / ("korvanel_tls_" + name);
  // Binary mode keeps line ends as given on every platform. The temporary stream closes at the end
  // of the statement, so the file is complete before its path is returned.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path;
}

TEST(ScanTargetsNetworkTest, RecordsChainsAndWarnsPerEndpoint) {
  const testcerts::Key& caKey = testcerts::ecKey("P-256");
  testcerts::CertProfile caProfile = profileFor("Probe Test CA");
  caProfile.ca = true;
  testcerts::CertProfile leafProfile = profileFor("leaf.test");
  leafProfile.issuer = caProfile.subject;
  tlstest::ServerConfig chained;
  chained.chain = {testcerts::makeCert(leafProfile, testcerts::rsaKey(2048), &caKey),
                   testcerts::makeCert(caProfile, caKey)};
  chained.key = testcerts::rsaKey(2048);
  chained.maxVersion = 0x0303;
  chained.tls12Ciphers = "ECDHE-RSA-AES256-GCM-SHA384";
  tlstest::ServerConfig plain;
  plain.mode = tlstest::Mode::PlainText;

  tlstest::Server chainServer, plainServer;
  std::string err;
  ASSERT_TRUE(chainServer.start(chained, &err)) << err;
  ASSERT_TRUE(plainServer.start(plain, &err)) << err;
  const std::string chainTarget = tlstest::targetOf(chained, chainServer);
  const std::string plainTarget = tlstest::targetOf(plain, plainServer);
  const tlstest::ClosedPort closed = tlstest::closedPort("127.0.0.1");
  const tlstest::ClosedPort closed6 = tlstest::closedPort("::1");
  ASSERT_NE(closed.port, 0);
  ASSERT_NE(closed6.port, 0);
  const std::string closedTarget = "127.0.0.1:" + std::to_string(closed.port);
  const std::string closed6Target = "[::1]:" + std::to_string(closed6.port);

  inventory::RunInventory inv;
  scanTargets(inv,
              writeTargets("mixed", "# endpoints\n" + chainTarget + "\n" + plainTarget + "\n" +
                                        closedTarget + "\n" + closed6Target + "\n"),
              milliseconds(2000));

  ASSERT_TRUE(inv.assets.has_value());
  // One server yields three assets: its own certificate, the issuing one at depth 1, and the
  // negotiated suite. The comment line in the file adds neither an asset nor a warning.
  ASSERT_EQ(inv.assets->size(), 3u);
  const auto& a = *inv.assets;
  EXPECT_EQ(a[0].Service, chainTarget);
  EXPECT_EQ(a[0].Algorithm, "RSA-2048");
  EXPECT_EQ(a[0].Fingerprint, testcerts::sha256Hex(chained.chain[0]));
  EXPECT_EQ(a[1].Service, chainTarget + " chain-depth-1");
  EXPECT_EQ(a[1].Algorithm, "ECDSA-P-256");
  EXPECT_EQ(a[1].Fingerprint, testcerts::sha256Hex(chained.chain[1]));
  EXPECT_EQ(a[2].Service, chainTarget);
  EXPECT_EQ(a[2].Algorithm, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384");
  for (const auto& asset : a) {
    EXPECT_EQ(asset.Protocol, "TLS 1.2");
    EXPECT_EQ(asset.Suite, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384");
    EXPECT_EQ(asset.Source, "Authorized TLS target");
  }

  ASSERT_TRUE(inv.warnings.has_value());
  const auto& w = *inv.warnings;
  // Three endpoints fail and the warnings keep the file's order. They are compared by prefix, as
  // rfind with position 0 matches at the start alone, since the rest of the text depends on the
  // system or on OpenSSL.
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].rfind("TLS endpoint unavailable: " + plainTarget + " (TLS handshake: ", 0), 0u)
      << w[0];
  EXPECT_EQ(
      w[1].rfind("TLS endpoint unavailable: " + closedTarget + " (connect " + closedTarget + ": ",
                 0),
      0u)
      << w[1];
  EXPECT_EQ(w[2].rfind("TLS endpoint unavailable: " + closed6Target + " (connect ", 0), 0u) << w[2];
  for (const auto& text : w) {
    EXPECT_EQ(text.back(), ')') << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

TEST(ScanTargetsNetworkTest, SilentServerEndsAtTheDeadline) {
  tlstest::ServerConfig silent;
  silent.mode = tlstest::Mode::Silent;
  tlstest::Server server;
  std::string err;
  ASSERT_TRUE(server.start(silent, &err)) << err;
  const std::string target = tlstest::targetOf(silent, server);
  inventory::RunInventory inv;
  auto start = std::chrono::steady_clock::now();
  scanTargets(inv, writeTargets("silent", target + "\n"), milliseconds(1000));
  auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound allows 50 ms of timer inaccuracy. The connection itself succeeds, so it is the
  // handshake that uses up the deadline, as the warning below says.
  EXPECT_GE(elapsed, milliseconds(950));
  EXPECT_LT(elapsed, milliseconds(3000));
  // With nothing observed the list stays unset, which is different from being empty.
  EXPECT_FALSE(inv.assets.has_value());
  ASSERT_TRUE(inv.warnings.has_value());
  EXPECT_EQ(*inv.warnings, std::vector<std::string>{"TLS endpoint unavailable: " + target +
                                                    " (TLS handshake: timed out)"});
}

}  // namespace
}  // namespace collectors
