#include "agentbom/agentbom.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "cbom/cbom_check_testutil.h"
#include "cbom/classify.h"
#include "certs/blob.h"
#include "certs/der_build_testutil.h"
#include "certs/test_certs.h"
#include "collectors/tls_server_testutil.h"
#include "collectors/tls_targets.h"
#include "platform/process.h"
#include "platform/test_fs.h"

namespace agentbom {
namespace {

// Collects CBOMs and has their consumers (the official CycloneDX validator,
// cdxgen's cdx-validate) check them all at once (node is a host program: on
// Windows builds the check is left to the host's tests, which see the same
// bytes).
struct Validator {
  testfs::TempDir dir;
  std::vector<std::string> files;
  void add(const std::string& name, const std::string& cbom) {
    files.push_back(dir / (name + ".cdx.json"));
    ASSERT_TRUE(testfs::writeFile(files.back(), cbom));
  }
  void check() { cbom::expectValidCbomFiles(files); }
};

const Run kRun{"Korvanel Local Agent", "0.1.0",       "HOST01",
               "2026-01-02T03:04:05Z", "linux/amd64", "host01.example.test"};

// A run over PEM texts as the directory collector would see them, each
// under its own service.
struct FileRun {
  inventory::RunInventory inv;
  inventory::Facts facts;
  FileRun() { inv.facts = &facts; }
  void file(const std::string& service, const std::string& der) {
    certs::parsePublicCerts(inv, testcerts::toPem(der), service, "Selected certificate directory");
  }
  cbom::Inventory model() {
    inventory::sortAssets(inv);
    return buildInventory(inv, facts, kRun);
  }
  std::string cbom() {
    inventory::sortAssets(inv);
    return encodeCbom(inv, facts, kRun);
  }
};

const cbom::AlgorithmInfo& keyOf(const cbom::Inventory& model, const std::string& fingerprint) {
  static const cbom::AlgorithmInfo kNone;
  auto c = model.Certificates.find(fingerprint);
  if (c == model.Certificates.end()) return kNone;
  auto a = model.Algorithms.find(c->second.KeyAlgorithmRef);
  return a == model.Algorithms.end() ? kNone : a->second;
}

// Every key type the evidence writes as "0" is named in the model by its
// object identifier, with its family, parameter set and levels; the
// evidence record itself keeps "0".
TEST(AgentBomTest, NamesKeysTheEvidenceCannot) {
  testcerts::Key ca = testcerts::makeKey("Ed25519");
  struct Case {
    const char* kind;
    int bits;
    bool needsSigner;
    const char* evidence;
    const char* name;
    const char* family;
    const char* parameterSet;
    const char* oid;
    int classical;
    int quantum;
  } cases[] = {
      {"ML-DSA-44", 0, false, "0", "ML-DSA-44", "ML-DSA", "44", "2.16.840.1.101.3.4.3.17", 128, 2},
      {"ML-DSA-65", 0, false, "0", "ML-DSA-65", "ML-DSA", "65", "2.16.840.1.101.3.4.3.18", 192, 3},
      {"ML-DSA-87", 0, false, "0", "ML-DSA-87", "ML-DSA", "87", "2.16.840.1.101.3.4.3.19", 256, 5},
      {"SLH-DSA-SHA2-128f", 0, false, "0", "SLH-DSA-SHA2-128f", "SLH-DSA", "SHA2-128f",
       "2.16.840.1.101.3.4.3.21", 128, 1},
      {"SLH-DSA-SHAKE-192f", 0, false, "0", "SLH-DSA-SHAKE-192f", "SLH-DSA", "SHAKE-192f",
       "2.16.840.1.101.3.4.3.29", 192, 3},
      {"SLH-DSA-SHAKE-256f", 0, false, "0", "SLH-DSA-SHAKE-256f", "SLH-DSA", "SHAKE-256f",
       "2.16.840.1.101.3.4.3.31", 256, 5},
      {"ML-KEM-512", 0, true, "0", "ML-KEM-512", "ML-KEM", "512", "2.16.840.1.101.3.4.4.1", 128, 1},
      {"ML-KEM-768", 0, true, "0", "ML-KEM-768", "ML-KEM", "768", "2.16.840.1.101.3.4.4.2", 192, 3},
      {"ML-KEM-1024", 0, true, "0", "ML-KEM-1024", "ML-KEM", "1024", "2.16.840.1.101.3.4.4.3", 256,
       5},
      {"Ed448", 0, false, "0", "Ed448", "EdDSA", "", "1.3.101.113", 224, 0},
      {"X25519", 0, true, "0", "x25519", "ECDH", "", "1.3.101.110", 128, 0},
      {"X448", 0, true, "0", "x448", "ECDH", "", "1.3.101.111", 224, 0},
      {"RSA-PSS", 2048, false, "0", "RSA-PSS-2048", "RSASSA-PSS", "2048", "1.2.840.113549.1.1.10",
       112, 0},
      {"RSA-PSS", 3072, false, "0", "RSA-PSS-3072", "RSASSA-PSS", "3072", "1.2.840.113549.1.1.10",
       128, 0},
      // What the evidence already names, under its registry name.
      {"RSA", 2048, false, "RSA-2048", "RSA-PKCS1-1.5-2048", "RSASSA-PKCS1", "2048",
       "1.2.840.113549.1.1.1", 112, 0},
      {"Ed25519", 0, false, "Ed25519", "Ed25519", "EdDSA", "", "1.3.101.112", 128, 0},
  };
  Validator validator;
  FileRun all;
  for (const Case& c : cases) {
    FileRun run;
    testcerts::Key key = testcerts::makeKey(c.kind, c.bits);
    std::string der = testcerts::makeCert({}, key, c.needsSigner ? &ca : nullptr);
    run.file("Selected certificate directory: k.pem", der);
    ASSERT_TRUE(run.inv.assets) << c.kind;
    ASSERT_EQ(run.inv.assets->size(), 1u) << c.kind;
    EXPECT_EQ((*run.inv.assets)[0].Algorithm, c.evidence) << c.kind;
    cbom::Inventory model = run.model();
    std::string fp = testcerts::sha256Hex(der);
    const cbom::AlgorithmInfo& key_ = keyOf(model, fp);
    EXPECT_EQ(key_.Name, c.name) << c.kind;
    EXPECT_EQ(key_.Family, c.family) << c.kind;
    EXPECT_EQ(key_.ParameterSet, c.parameterSet) << c.kind;
    EXPECT_EQ(key_.ClassicalLevel, c.classical) << c.kind;
    EXPECT_EQ(key_.QuantumLevel, c.quantum) << c.kind;
    EXPECT_EQ(model.Certificates[fp].KeyAlgorithmOid, c.oid) << c.kind;
    validator.add(std::string(c.kind) + "-" + std::to_string(c.bits), run.cbom());
    all.file(std::string("Selected certificate directory: ") + c.kind + ".pem", der);
  }
  validator.add("all", all.cbom());
  validator.check();
}

// A key whose identifier nobody knows stays unknown, with its dotted form.
TEST(AgentBomTest, UnknownKeyKeepsItsIdentifier) {
  derbuild::Fields f;
  f.subjectPublicKeyInfo =
      derbuild::spki(derbuild::algorithm("1.3.6.1.4.1.99999.1.2"), std::string(32, '\x11'));
  std::string der = derbuild::cert(f);
  FileRun run;
  run.file("Selected certificate directory: odd.pem", der);
  ASSERT_TRUE(run.inv.assets);
  EXPECT_EQ((*run.inv.assets)[0].Algorithm, "0");
  cbom::Inventory model = run.model();
  const cbom::AlgorithmInfo& key = keyOf(model, testcerts::sha256Hex(der));
  EXPECT_EQ(key.Name, "oid:1.3.6.1.4.1.99999.1.2");
  EXPECT_EQ(key.Oid, "1.3.6.1.4.1.99999.1.2");
  EXPECT_EQ(key.Primitive, "unknown");
  EXPECT_EQ(key.QuantumLevel, -1);
  EXPECT_EQ(key.Status, cbom::QuantumStatus::Unknown);
  Validator validator;
  validator.add("unknown", run.cbom());
  validator.check();
}

// The facts of the certificate itself: serial number (its value, without the
// sign byte), issuer, validity to the second and the signature algorithm.
TEST(AgentBomTest, CertificateFacts) {
  testcerts::Key ca = testcerts::makeKey("ML-DSA-65");
  testcerts::CertProfile profile;
  profile.subject = {{"CN", "leaf.test"}, {"O", "Example"}};
  profile.issuer = {{"C", "US"}, {"O", "Example CA"}, {"CN", "Example Root"}};
  profile.serial = 0x8fabcd;       // a long may have only 32 bits
  profile.notBefore = 1704067261;  // 2024-01-01T00:01:01Z
  profile.notAfter = 1893455999;   // 2029-12-31T23:59:59Z
  std::string der = testcerts::makeCert(profile, testcerts::ecKey("P-384"), &ca);
  FileRun run;
  run.file("Selected certificate directory: leaf.pem", der);
  cbom::Inventory model = run.model();
  ASSERT_EQ(model.Certificates.size(), 1u);
  const cbom::Certificate& c = model.Certificates.begin()->second;
  EXPECT_EQ(c.Fingerprint, testcerts::sha256Hex(der));
  EXPECT_EQ(c.Subject, "leaf.test");
  EXPECT_EQ(c.NotAfterDate, "2029-12-31");
  EXPECT_EQ(c.SerialNumber, "8fabcd");
  EXPECT_EQ(c.Issuer, "CN=Example Root,O=Example CA,C=US");
  EXPECT_EQ(c.NotBefore, "2024-01-01T00:01:01Z");
  EXPECT_EQ(c.NotAfter, "2029-12-31T23:59:59Z");
  EXPECT_EQ(c.SignatureAlgorithmRef, "crypto/algorithm/ML-DSA-65");
  EXPECT_EQ(model.Algorithms.at(c.SignatureAlgorithmRef).QuantumLevel, 3);
  EXPECT_EQ(keyOf(model, c.Fingerprint).Name, "ECDSA-P-384");

  // A serial number whose first byte is below 0x80 has no sign byte to drop.
  profile.serial = 0x0102;
  std::string der2 = testcerts::makeCert(profile, testcerts::ecKey("P-256"));
  FileRun run2;
  run2.file("Selected certificate directory: b.pem", der2);
  cbom::Inventory model2 = run2.model();
  EXPECT_EQ(model2.Certificates.at(testcerts::sha256Hex(der2)).SerialNumber, "0102");
  EXPECT_EQ(model2.Certificates.at(testcerts::sha256Hex(der2)).SignatureAlgorithmRef,
            "crypto/algorithm/ECDSA-SHA-256");
  Validator validator;
  validator.add("facts", run.cbom());
  validator.check();
}

// SHA-256 of the DER SubjectPublicKeyInfo of a key, as OpenSSL encodes it.
std::string spkiSha256(const testcerts::Key& key) {
  unsigned char* der = nullptr;
  int n = i2d_PUBKEY(static_cast<EVP_PKEY*>(key.pkey.get()), &der);
  std::string bytes(reinterpret_cast<const char*>(der), n > 0 ? n : 0);
  OPENSSL_free(der);
  return testcerts::sha256Hex(bytes);
}

// A public key is a component of its own, named by the SHA-256 of its
// SubjectPublicKeyInfo: two certificates of one key link the same one,
// written once; the signature algorithm is linked as an "algorithm".
TEST(AgentBomTest, PublicKeysAreRelatedCryptoMaterialWrittenOnce) {
  testcerts::Key ca = testcerts::makeKey("Ed25519");
  const testcerts::Key& shared = testcerts::rsaKey(2048);
  testcerts::CertProfile a, b;
  a.subject = {{"CN", "a.test"}};
  b.subject = {{"CN", "b.test"}};
  std::string derA = testcerts::makeCert(a, shared, &ca);
  std::string derB = testcerts::makeCert(b, shared, &ca);
  std::string derC = testcerts::makeCert(a, testcerts::ecKey("P-256"), &ca);
  FileRun run;
  run.file("Selected certificate directory: a.pem", derA);
  run.file("Selected certificate directory: b.pem", derB);
  run.file("Selected certificate directory: c.pem", derC);
  cbom::Inventory model = run.model();
  const std::string key = spkiSha256(shared);
  EXPECT_EQ(model.Certificates.at(testcerts::sha256Hex(derA)).PublicKeySha256, key);
  EXPECT_EQ(model.Certificates.at(testcerts::sha256Hex(derB)).PublicKeySha256, key);
  EXPECT_EQ(model.Certificates.at(testcerts::sha256Hex(derC)).PublicKeySha256,
            spkiSha256(testcerts::ecKey("P-256")));
  std::string text = run.cbom();
  const std::string ref = cbom::publicKeyRef(key);
  const std::string component =
      "{\"type\":\"cryptographic-asset\",\"bom-ref\":\"" + ref +
      "\",\"name\":\"RSA-PKCS1-1.5-2048\",\"cryptoProperties\":{\"assetType\":\"related-"
      "crypto-material\",\"relatedCryptoMaterialProperties\":{\"type\":\"public-key\",\"id\":"
      "\"sha256:" +
      key +
      "\",\"algorithmRef\":\"crypto/algorithm/RSA-PKCS1-1.5-2048\",\"size\":2048,"
      "\"fingerprint\":{\"alg\":\"SHA-256\",\"content\":\"" +
      key + "\"}},\"oid\":\"1.2.840.113549.1.1.1\"}}";
  size_t at = text.find(component);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("\"bom-ref\":\"" + ref + "\"", at + component.size()), std::string::npos);
  const std::string link = "\"relatedCryptographicAssets\":[{\"type\":\"publicKey\",\"ref\":\"" +
                           ref +
                           "\"},{\"type\":\"algorithm\",\"ref\":\"crypto/algorithm/Ed25519\"}]";
  at = text.find(link);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(link, at + 1), std::string::npos);
  EXPECT_NE(text.find("{\"ref\":\"" + ref +
                      "\",\"dependsOn\":[\"crypto/algorithm/RSA-PKCS1-1.5-2048\"]}"),
            std::string::npos);
  Validator validator;
  validator.add("keys", text);
  validator.check();
}

// Subject and issuer are RFC 4514 strings of the certificate's own RDNs:
// a self-signed certificate's are equal, a leaf's issuer is its CA's
// subject, and two OUs stay two RDNs. The component keeps the evidence's
// subject text as its name.
TEST(AgentBomTest, SubjectAndIssuerNamesMatchEachOther) {
  const testcerts::Key& caKey = testcerts::ecKey("P-384");
  testcerts::CertProfile root, leaf;
  root.subject = {{"C", "US"}, {"O", "Example"}, {"OU", "One"}, {"OU", "Two"}, {"CN", "Root"}};
  root.issuer = root.subject;
  leaf.subject = {{"CN", "leaf.test"}};
  leaf.issuer = root.subject;
  std::string rootDer = testcerts::makeCert(root, caKey);
  std::string leafDer = testcerts::makeCert(leaf, testcerts::ecKey("P-256"), &caKey);
  FileRun run;
  run.file("Selected certificate directory: root.pem", rootDer);
  run.file("Selected certificate directory: leaf.pem", leafDer);
  cbom::Inventory model = run.model();
  const cbom::Certificate& r = model.Certificates.at(testcerts::sha256Hex(rootDer));
  const cbom::Certificate& l = model.Certificates.at(testcerts::sha256Hex(leafDer));
  EXPECT_EQ(r.SubjectName, "CN=Root,OU=Two,OU=One,O=Example,C=US");
  EXPECT_EQ(r.Issuer, r.SubjectName);
  EXPECT_EQ(l.Issuer, r.SubjectName);
  EXPECT_EQ(l.SubjectName, "CN=leaf.test");
  EXPECT_EQ(r.Subject, "Root");
  std::string text = run.cbom();
  EXPECT_NE(text.find("\"name\":\"Root\""), std::string::npos);
  EXPECT_NE(text.find("\"subjectName\":\"CN=Root,OU=Two,OU=One,O=Example,C=US\",\"issuerName\":"
                      "\"CN=Root,OU=Two,OU=One,O=Example,C=US\""),
            std::string::npos)
      << text;
  Validator validator;
  validator.add("names", text);
  validator.check();
}

// The role comes from the certificate alone: a self-signed root is a trust
// anchor, a CA below it an intermediate, a leaf an end entity; a
// certificate that names itself as issuer but whose key identifiers differ
// is not self-signed. The CBOM carries each role as a property.
TEST(AgentBomTest, CertificateRoleFromTheCertificate) {
  const testcerts::Key& rootKey = testcerts::ecKey("P-384");
  const testcerts::Key& caKey = testcerts::ecKey("P-256");
  testcerts::CertProfile root, ca, leaf, leafNoCa, renamed, keyedRoot;
  root.subject = {{"CN", "Root"}};
  root.ca = true;
  ca.subject = {{"CN", "Issuing CA"}};
  ca.issuer = root.subject;
  ca.ca = true;
  leaf.subject = {{"CN", "leaf.test"}};
  leaf.issuer = ca.subject;
  // Self-signed without basicConstraints (an old v3 root) is still an anchor.
  leafNoCa.subject = {{"CN", "self.test"}};
  // Same name as issuer, but signed by another key, as the identifiers say.
  renamed.subject = {{"CN", "Cross"}};
  renamed.ca = true;
  renamed.subjectKeyId = "\x01\x02";
  renamed.authorityKeyId = "\x03\x04";
  keyedRoot.subject = {{"CN", "Keyed Root"}};
  keyedRoot.ca = true;
  keyedRoot.subjectKeyId = "\x05\x06";
  keyedRoot.authorityKeyId = "\x05\x06";
  struct Case {
    const char* what;
    std::string der;
    std::string_view role;
  };
  const Case cases[] = {
      {"root", testcerts::makeCert(root, rootKey), cbom::kRoleTrustAnchor},
      {"intermediate", testcerts::makeCert(ca, caKey, &rootKey), cbom::kRoleIntermediateCa},
      {"leaf", testcerts::makeCert(leaf, testcerts::ecKey("P-256"), &caKey), cbom::kRoleEndEntity},
      {"self-signed leaf", testcerts::makeCert(leafNoCa, testcerts::ecKey("P-256")),
       cbom::kRoleTrustAnchor},
      {"key identifiers differ", testcerts::makeCert(renamed, caKey, &rootKey),
       cbom::kRoleIntermediateCa},
      {"key identifiers agree", testcerts::makeCert(keyedRoot, rootKey), cbom::kRoleTrustAnchor},
  };
  FileRun run;
  for (const Case& c : cases)
    run.file(std::string("Selected certificate directory: ") + c.what, c.der);
  cbom::Inventory model = run.model();
  std::string text = run.cbom();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string fp = testcerts::sha256Hex(c.der);
    ASSERT_EQ(model.Certificates.count(fp), 1u);
    EXPECT_EQ(model.Certificates.at(fp).Role, c.role);
    std::string ref = "\"bom-ref\":\"crypto/certificate/sha256:" + fp + "\"";
    size_t at = text.find(ref), next = text.find("\"bom-ref\"", at + ref.size());
    ASSERT_NE(at, std::string::npos);
    std::string component = text.substr(at, next - at);
    EXPECT_NE(component.find("{\"name\":\"korvanel:certificate:role\",\"value\":\"" +
                             std::string(c.role) + "\"}"),
              std::string::npos)
        << component;
  }
  Validator validator;
  validator.add("roles", text);
  validator.check();
}

// One component per certificate, one occurrence per record: the same
// certificate in two files is two occurrences; twice in one file is one,
// as in the evidence.
TEST(AgentBomTest, OccurrencesFollowTheRecords) {
  std::string der = testcerts::makeCert({}, testcerts::ecKey("P-256"));
  FileRun run;
  run.file("Selected certificate directory: b.pem", der);
  run.file("Selected certificate directory: a.pem", der);
  run.file("Selected certificate directory: a.pem", der);
  certs::parsePublicCerts(run.inv, der, "Windows Certificate Store", "Windows Certificate Store");
  cbom::Inventory model = run.model();
  ASSERT_EQ(model.Certificates.size(), 1u);
  const auto& occ = model.Certificates.begin()->second.Occurrences;
  ASSERT_EQ(occ.size(), 3u);
  std::vector<std::string> services;
  for (const cbom::Occurrence& o : occ) {
    EXPECT_EQ(model.Texts[o.Machine], "HOST01");
    services.push_back(model.Texts[o.Service] + " / " + model.Texts[o.Source]);
  }
  EXPECT_EQ(services, (std::vector<std::string>{
                          "Selected certificate directory: a.pem / Selected certificate directory",
                          "Selected certificate directory: b.pem / Selected certificate directory",
                          "Windows Certificate Store / Windows Certificate Store",
                      }));
  ASSERT_EQ(model.Machines.size(), 1u);
  EXPECT_EQ(model.Machines.at("HOST01").ScannedAt, kRun.ScannedAt);
  EXPECT_EQ(model.Machines.at("HOST01").Platform, kRun.Platform);
}

// Loopback servers that accept one group each: the model names the group
// each negotiated, the server's signature scheme and the chain in order,
// and the evidence records are those of a run that keeps no facts.
TEST(AgentBomTest, EndpointsNameTheNegotiatedGroup) {
  struct Case {
    const char* group;
    const char* iana;
    const char* algorithm;
    int quantum;
  } cases[] = {
      {"X25519MLKEM768", "X25519MLKEM768", "X25519MLKEM768", 3},
      {"X25519", "x25519", "x25519", 0},
      {"P-384", "secp384r1", "ECDH-P-384", 0},
  };
  Validator validator;
  for (const Case& c : cases) {
    tlstest::ServerConfig config = tlstest::singleGroupServer(c.group);
    tlstest::Server server;
    std::string err;
    ASSERT_TRUE(server.start(config, &err)) << err;
    std::string target = tlstest::targetOf(config, server);
    testfs::TempDir dir;
    ASSERT_TRUE(testfs::writeFile(dir / "targets.txt", target + "\n"));

    inventory::RunInventory plain;
    collectors::scanTargets(plain, dir / "targets.txt");
    FileRun run;
    collectors::scanTargets(run.inv, dir / "targets.txt");
    ASSERT_FALSE(run.inv.warnings) << (*run.inv.warnings)[0];
    inventory::sortAssets(plain);
    inventory::sortAssets(run.inv);
    ASSERT_TRUE(plain.assets && run.inv.assets);
    ASSERT_EQ(plain.assets->size(), run.inv.assets->size());
    for (size_t i = 0; i < plain.assets->size(); ++i)
      EXPECT_EQ(inventory::assetKey((*plain.assets)[i]), inventory::assetKey((*run.inv.assets)[i]));

    cbom::Inventory model = run.model();
    ASSERT_EQ(model.Endpoints.size(), 1u) << c.group;
    const cbom::Endpoint& e = model.Endpoints.begin()->second;
    EXPECT_EQ(e.Machine, "HOST01");
    EXPECT_EQ(e.Target, target);
    EXPECT_EQ(e.Version, "1.3");
    EXPECT_EQ(e.Suite, (*run.inv.assets).back().Suite);
    EXPECT_EQ(e.Group, c.iana);
    EXPECT_EQ(e.SignatureScheme, "ecdsa_secp256r1_sha256");
    EXPECT_EQ(e.Chain, std::vector<std::string>{testcerts::sha256Hex(config.chain[0])});
    cbom::AlgorithmInfo group = cbom::classifyGroup(e.Group);
    EXPECT_EQ(group.Name, c.algorithm);
    EXPECT_EQ(group.QuantumLevel, c.quantum);
    EXPECT_EQ(model.Certificates.count(e.Chain[0]), 1u);
    ASSERT_EQ(model.Algorithms.count(cbom::algorithmRef(group)), 1u) << c.group;
    std::optional<cbom::SuiteInfo> suite = cbom::classifySuite(e.Suite);
    ASSERT_TRUE(suite) << e.Suite;
    for (const cbom::AlgorithmInfo& a : suite->Algorithms)
      EXPECT_EQ(model.Algorithms.count(cbom::algorithmRef(a)), 1u) << a.Name;
    std::string doc = run.cbom();
    EXPECT_NE(doc.find("\"tlsGroups\":[\"" + std::string(c.iana) + "\"]"), std::string::npos)
        << doc;
    validator.add(c.group, doc);
  }
  validator.check();
}

// The chain in the order the server sent it, the same certificates as the
// records, each with its occurrence under its chain position.
TEST(AgentBomTest, EndpointChainInOrder) {
  testcerts::CertProfile caProfile;
  caProfile.subject = {{"CN", "Example CA"}};
  caProfile.ca = true;
  testcerts::Key caKey = testcerts::makeKey("Ed25519");
  std::string ca = testcerts::makeCert(caProfile, caKey);
  testcerts::CertProfile leafProfile;
  leafProfile.subject = {{"CN", "srv.test"}};
  leafProfile.issuer = caProfile.subject;
  tlstest::ServerConfig config;
  config.key = testcerts::ecKey("P-256");
  config.chain = {testcerts::makeCert(leafProfile, config.key, &caKey), ca};
  tlstest::Server server;
  std::string err;
  ASSERT_TRUE(server.start(config, &err)) << err;
  std::string target = tlstest::targetOf(config, server);
  testfs::TempDir dir;
  ASSERT_TRUE(testfs::writeFile(dir / "targets.txt", target + "\n"));
  FileRun run;
  collectors::scanTargets(run.inv, dir / "targets.txt");
  cbom::Inventory model = run.model();
  ASSERT_EQ(model.Endpoints.size(), 1u);
  const cbom::Endpoint& e = model.Endpoints.begin()->second;
  std::vector<std::string> want = {testcerts::sha256Hex(config.chain[0]), testcerts::sha256Hex(ca)};
  EXPECT_EQ(e.Chain, want);
  ASSERT_EQ(model.Certificates.count(want[1]), 1u);
  const cbom::Certificate& issuer = model.Certificates.at(want[1]);
  ASSERT_EQ(issuer.Occurrences.size(), 1u);
  EXPECT_EQ(model.Texts[issuer.Occurrences[0].Service], target + " chain-depth-1");
  EXPECT_EQ(model.Certificates.at(want[0]).Issuer, "CN=Example CA");
  EXPECT_EQ(model.Certificates.at(want[0]).SignatureAlgorithmRef, "crypto/algorithm/Ed25519");
  std::string doc = run.cbom();
  size_t leafAt = doc.find("\"type\":\"certificate\",\"ref\":\"" + cbom::certificateRef(want[0]));
  size_t caAt = doc.find("\"type\":\"certificate\",\"ref\":\"" + cbom::certificateRef(want[1]));
  ASSERT_NE(leafAt, std::string::npos) << doc;
  ASSERT_NE(caAt, std::string::npos) << doc;
  EXPECT_LT(leafAt, caAt);
  Validator validator;
  validator.add("chain", doc);
  validator.check();
}

// How many times text occurs in doc.
size_t occurrences(const std::string& doc, const std::string& text) {
  size_t n = 0;
  for (size_t at = doc.find(text); at != std::string::npos; at = doc.find(text, at + 1)) ++n;
  return n;
}

// Probes the target of server the given number of times, as a targets file
// listing it that often.
void probeRepeatedly(FileRun* run, const tlstest::ServerConfig& config,
                     const tlstest::Server& server, int times) {
  testfs::TempDir dir;
  std::string lines;
  for (int i = 0; i < times; ++i) lines += tlstest::targetOf(config, server) + "\n";
  ASSERT_TRUE(testfs::writeFile(dir / "targets.txt", lines));
  collectors::scanTargets(run->inv, dir / "targets.txt");
  ASSERT_FALSE(run->inv.warnings) << (*run->inv.warnings)[0];
}

// A target listed more than once, behind which servers answer in turn (an
// address that balances its load): every distinct negotiation is an
// endpoint of its own with its own chain, group and signature scheme; a
// probe that sees again what one before it saw adds nothing. The first
// negotiation keeps the bom-ref of a target probed once, the others add
// their number; every algorithm written is one that something refers to.
TEST(AgentBomTest, EveryNegotiationOfARepeatedTargetIsKept) {
  tlstest::ServerConfig ecdsa = tlstest::selfSignedServer(testcerts::ecKey("P-256"), "ec.test");
  tlstest::ServerConfig rsa = tlstest::selfSignedServer(testcerts::rsaKey(2048), "rsa.test");
  tlstest::ServerConfig x25519 = ecdsa, p256 = ecdsa;
  x25519.groups = "X25519";
  p256.groups = "P-256";
  struct Case {
    const char* what;
    tlstest::ServerConfig first;
    std::vector<tlstest::ServerConfig> alternates;
    int probes;
    // What each distinct negotiation gave, in the order of their numbers.
    std::vector<std::pair<std::string, std::string>> chainAndScheme;
    // The groups by number (the numbers follow the group's name where the
    // rest is alike); empty: not looked at.
    std::vector<std::string> groups;
  } cases[] = {
      {"a P-256 and an RSA server, probed three times",
       ecdsa,
       {rsa},
       3,
       {{testcerts::sha256Hex(ecdsa.chain[0]), "ecdsa_secp256r1_sha256"},
        {testcerts::sha256Hex(rsa.chain[0]), "rsa_pss_rsae_sha256"}},
       {}},
      {"one server that differs in its group only",
       x25519,
       {p256},
       2,
       {{testcerts::sha256Hex(ecdsa.chain[0]), "ecdsa_secp256r1_sha256"},
        {testcerts::sha256Hex(ecdsa.chain[0]), "ecdsa_secp256r1_sha256"}},
       {"secp256r1", "x25519"}},
      {"one server probed twice",
       ecdsa,
       {},
       2,
       {{testcerts::sha256Hex(ecdsa.chain[0]), "ecdsa_secp256r1_sha256"}},
       {}},
  };
  Validator validator;
  for (Case& c : cases) {
    tlstest::ServerConfig config = c.first;
    config.alternates = c.alternates;
    tlstest::Server server;
    std::string err;
    ASSERT_TRUE(server.start(config, &err)) << err;
    FileRun run;
    probeRepeatedly(&run, config, server, c.probes);
    cbom::Inventory model = run.model();
    std::string target = tlstest::targetOf(config, server);

    ASSERT_EQ(model.Endpoints.size(), c.chainAndScheme.size()) << c.what;
    std::vector<const cbom::Endpoint*> byNumber(model.Endpoints.size());
    for (const auto& [key, e] : model.Endpoints) {
      ASSERT_LT(e.Negotiation, byNumber.size()) << c.what;
      byNumber[e.Negotiation] = &e;
    }
    std::string suite = byNumber[0]->Suite;
    std::string base = "crypto/protocol/tls/HOST01/" + target + "/1.3/" + suite;
    std::vector<std::pair<std::string, std::string>> seen;
    for (size_t n = 0; n < byNumber.size(); ++n) {
      const cbom::Endpoint& e = *byNumber[n];
      EXPECT_EQ(e.Target, target) << c.what;
      EXPECT_EQ(e.Version, "1.3") << c.what;
      EXPECT_EQ(e.Suite, suite) << c.what;
      EXPECT_FALSE(e.Group.empty()) << c.what;
      ASSERT_EQ(e.Chain.size(), 1u) << c.what;
      seen.emplace_back(e.Chain[0], e.SignatureScheme);
      if (!c.groups.empty()) {
        EXPECT_EQ(e.Group, c.groups[n]) << c.what;
      }
      EXPECT_EQ(cbom::endpointRef(e), n == 0 ? base : base + "/" + std::to_string(n + 1)) << c.what;
    }
    std::vector<std::pair<std::string, std::string>> want = c.chainAndScheme;
    std::sort(want.begin(), want.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, want) << c.what;

    std::string doc = run.cbom();
    for (const auto& [ref, a] : model.Algorithms) {
      // Its own bom-ref, and at least one reference.
      EXPECT_GE(occurrences(doc, "\"" + ref + "\""), 2u) << c.what << ": " << ref << " unused";
    }
    for (const auto& [chain, scheme] : c.chainAndScheme) {
      EXPECT_NE(doc.find("\"tlsSignatureSchemes\":[\"" + scheme + "\"]"), std::string::npos)
          << c.what;
      EXPECT_NE(doc.find("{\"type\":\"certificate\",\"ref\":\"" + cbom::certificateRef(chain)),
                std::string::npos)
          << c.what;
    }
    validator.add(c.what, doc);
  }
  validator.check();
}

// A chain that presents a certificate more than once keeps it at each of
// its places, as sent; the endpoint depends on each certificate once.
TEST(AgentBomTest, ChainKeepsRepeatedCertificatesInOrder) {
  testcerts::CertProfile caProfile;
  caProfile.subject = {{"CN", "Repeat CA"}};
  caProfile.ca = true;
  testcerts::Key caKey = testcerts::makeKey("Ed25519");
  std::string ca = testcerts::makeCert(caProfile, caKey);
  testcerts::CertProfile leafProfile;
  leafProfile.subject = {{"CN", "repeat.test"}};
  leafProfile.issuer = caProfile.subject;
  tlstest::ServerConfig config;
  config.key = testcerts::ecKey("P-256");
  std::string leaf = testcerts::makeCert(leafProfile, config.key, &caKey);
  config.chain = {leaf, ca, ca, leaf};
  tlstest::Server server;
  std::string err;
  ASSERT_TRUE(server.start(config, &err)) << err;
  FileRun run;
  probeRepeatedly(&run, config, server, 1);
  cbom::Inventory model = run.model();
  ASSERT_EQ(model.Endpoints.size(), 1u);
  std::string l = testcerts::sha256Hex(leaf), i = testcerts::sha256Hex(ca);
  EXPECT_EQ(model.Endpoints.begin()->second.Chain, (std::vector<std::string>{l, i, i, l}));
  std::string doc = run.cbom();
  auto link = [](const std::string& fp) {
    return "{\"type\":\"certificate\",\"ref\":\"" + cbom::certificateRef(fp) + "\"}";
  };
  EXPECT_NE(doc.find("\"relatedCryptographicAssets\":[" + link(l) + "," + link(i) + "," + link(i) +
                     "," + link(l) + "]"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("\"dependsOn\":[\"" + cbom::certificateRef(l) + "\",\"" +
                     cbom::certificateRef(i) + "\",\"crypto/algorithm/"),
            std::string::npos)
      << doc;
  Validator validator;
  validator.add("repeats", doc);
  validator.check();
}

// The machine's own host name, and the digest of the evidence file once it
// is known, go into the machine's metadata.
TEST(AgentBomTest, MachineCarriesHostNameAndEvidenceDigest) {
  FileRun run;
  run.file("Selected certificate directory: a.pem",
           testcerts::makeCert({}, testcerts::ecKey("P-256")));
  cbom::Inventory model = run.model();
  EXPECT_EQ(model.Machines.at("HOST01").Hostname, "host01.example.test");
  EXPECT_EQ(model.Machines.at("HOST01").EvidenceSha256, "");
  const std::string digest(64, 'c');
  setEvidenceSha256(&model, kRun, digest);
  EXPECT_EQ(model.Machines.at("HOST01").EvidenceSha256, digest);
  std::string doc = encodeCbom(model, kRun);
  EXPECT_NE(doc.find("{\"name\":\"korvanel:machine:hostname\",\"value\":\"host01.example.test\"}"),
            std::string::npos);
  EXPECT_NE(doc.find("{\"name\":\"korvanel:machine:evidenceSha256\",\"value\":\"" + digest + "\"}"),
            std::string::npos);
}

// The run's warnings go into its CBOM, so that a reader sees what the run
// could not see; a run without any says so too (a count of 0).
TEST(AgentBomTest, WarningsOfTheRun) {
  testfs::TempDir dir;
  FileRun run;
  collectors::scanTargets(run.inv, dir / "missing-targets.txt");
  ASSERT_TRUE(run.inv.warnings.has_value());
  cbom::Inventory model = run.model();
  const cbom::Machine& m = model.Machines.at("HOST01");
  EXPECT_TRUE(m.WarningsKnown);
  EXPECT_EQ(m.Warnings, *run.inv.warnings);
  std::string doc = run.cbom();
  EXPECT_NE(doc.find("{\"name\":\"korvanel:machine:warningCount\",\"value\":\"1\"}"),
            std::string::npos);
  EXPECT_NE(doc.find("\"compositions\":[{\"aggregate\":\"incomplete\",\"assemblies\":[\"" +
                     cbom::machineRef("HOST01") + "\"]}]"),
            std::string::npos)
      << doc;
  FileRun clean;
  std::string none = clean.cbom();
  EXPECT_NE(none.find("{\"name\":\"korvanel:machine:warningCount\",\"value\":\"0\"}"),
            std::string::npos);
  EXPECT_EQ(none.find("compositions"), std::string::npos);
  Validator validator;
  validator.add("warnings", doc);
  validator.add("no-warnings", none);
  validator.check();
}

TEST(AgentBomTest, MachineNameIsTheEvidenceFileBaseName) {
  struct Case {
    const char* out;
    const char* machine;
  } cases[] = {
      {"HOST01.json", "HOST01"},
      {"out/HOST02.csv", "HOST02"},
      {"C:\\evidence\\HOST03.json", "HOST03"},
      {"korvanel-evidence.json", "korvanel-evidence"},
      {"a.b.json", "a.b"},
      {"plain", "plain"},
      {".hidden", ".hidden"},
  };
  for (const Case& c : cases) EXPECT_EQ(machineName(c.out), c.machine) << c.out;
}

// The CBOM file is created as the evidence file is: never over anything
// that exists, and with permission 0600.
TEST(AgentBomTest, SaveNeverOverwrites) {
  testfs::TempDir dir;
  std::string path = dir / "run.cdx.json";
  std::string err;
  ASSERT_TRUE(saveText(path, "{}\n", &err)) << err;
  EXPECT_EQ(testfs::readFile(path), "{}\n");
  EXPECT_FALSE(saveText(path, "other\n", &err));
  EXPECT_EQ(err.rfind("open " + path + ": File exists", 0), 0u) << err;
  EXPECT_EQ(testfs::readFile(path), "{}\n");
}

}  // namespace
}  // namespace agentbom
