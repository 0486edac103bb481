// korvanel-report end to end: evidence from real runs of the built agent
// (a certificate directory, a TLS endpoint on loopback, a store listing from
// the stand-in powershell.exe) rolled up into one CBOM, which the official
// CycloneDX validator must accept.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

#include "cbom/cbom_check_testutil.h"
#include "cbom/classify.h"
#include "cbom/model.h"
#include "cbom/writer.h"
#include "certs/asset.h"
#include "certs/test_certs.h"
#include "collectors/tls_server_testutil.h"
#include "platform/fake_powershell_testutil.h"
#include "platform/process.h"
#include "platform/test_fs.h"
#include "report/agent_cbom.h"
#include "report/fleet.h"
#include "report/run.h"

namespace report {
namespace {

std::string agentPath() {
  return testfs::buildTreePath(std::string(KORVANEL_BINARY_DIR) + "/korvanel-agent" +
                               (testfs::builtForWindows() ? ".exe" : ""));
}

// Runs the built agent; returns its standard output.
std::string runAgent(const std::vector<std::string>& args) {
  std::string out, err;
  EXPECT_TRUE(platform::runLimited(std::chrono::seconds(120), agentPath(), args, &out, &err))
      << err;
  return out;
}

// Checks a CBOM as its consumers read it. Windows builds, whose tests run
// under an emulator without node, leave that to the Linux build, which must
// write the same bytes.
void expectValid(const std::string& path) { cbom::expectValidCbomFiles({path}); }

using Result = simdjson::simdjson_result<simdjson::dom::element>;

// The parts of a parsed CBOM, or markers a comparison shows when missing.
std::string S(Result r) {
  std::string_view v;
  return r.get(v) == simdjson::SUCCESS ? std::string(v) : "<not a string>";
}
int64_t N(Result r) {
  int64_t v = -100;
  return r.get(v) == simdjson::SUCCESS ? v : -100;
}
simdjson::dom::element E(Result r) {
  simdjson::dom::element v;
  EXPECT_EQ(r.get(v), simdjson::SUCCESS);
  return v;
}

simdjson::dom::element parse(simdjson::dom::parser* parser, const std::string& text) {
  simdjson::dom::element root;
  EXPECT_EQ(parser->parse(text).get(root), simdjson::SUCCESS);
  return root;
}

// The component with the given bom-ref.
simdjson::dom::element component(simdjson::dom::element root, std::string_view ref) {
  simdjson::dom::array components;
  EXPECT_EQ(root["components"].get(components), simdjson::SUCCESS);
  for (simdjson::dom::element c : components) {
    if (S(c["bom-ref"]) == ref) return c;
  }
  ADD_FAILURE() << "no component " << ref;
  return simdjson::dom::element();
}

// The key of each object of an array.
std::vector<std::string> strings(Result e, const char* key) {
  std::vector<std::string> out;
  simdjson::dom::array arr;
  if (e.get(arr) != simdjson::SUCCESS) return out;
  for (simdjson::dom::element x : arr)
    out.push_back(key ? S(x[key]) : S(Result(simdjson::dom::element(x))));
  return out;
}

struct Fixture {
  testfs::TempDir dir;
  std::string caDer, leafDer, otherDer;
};

class ReportEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    testcerts::CertProfile ca;
    ca.subject = {{"CN", "Fleet Root <CA> & Co"}};
    ca.ca = true;
    ca.notAfter = 2524608000;  // 2050-01-01
    caDer_ = testcerts::makeCert(ca, testcerts::ecKey("P-384"));
    testcerts::CertProfile leaf;
    leaf.subject = {{"CN", "127.0.0.1"}};
    leaf.issuer = ca.subject;
    leafDer_ = testcerts::makeCert(leaf, testcerts::rsaKey(2048), &testcerts::ecKey("P-384"));
    testcerts::CertProfile other;
    other.subject = {{"CN", "Unknown key"}};
    otherDer_ = testcerts::makeCert(other, testcerts::makeKey("X25519"), &testcerts::rsaKey(2048));
  }

  std::string caDer_, leafDer_, otherDer_;
  testfs::TempDir dir_;
};

TEST_F(ReportEndToEnd, AgentRunsRollUpIntoOneValidCbom) {
  std::filesystem::create_directories(dir_ / "certs");
  std::filesystem::create_directories(dir_ / "fleet");
  testfs::writeFile(testfs::join(dir_ / "certs", "ca.pem"), testcerts::toPem(caDer_));
  testfs::writeFile(testfs::join(dir_ / "certs", "other.crt"), otherDer_);

  // A certificate directory, as JSON.
  runAgent(
      {"-system-store=false", "-pem-dir", dir_ / "certs", "-out", dir_ / "fleet/HOSTDIR.json"});

  // A TLS endpoint on loopback, as CSV.
  tlstest::ServerConfig config;
  config.chain = {leafDer_, caDer_};
  config.key = testcerts::rsaKey(2048);
  config.tls13Suites = "TLS_AES_256_GCM_SHA384";
  tlstest::Server server;
  std::string err;
  ASSERT_TRUE(server.start(config, &err)) << err;
  std::string target = tlstest::targetOf(config, server);
  testfs::writeFile(dir_ / "targets.txt", target + "\n");
  runAgent({"-system-store=false", "-targets", dir_ / "targets.txt", "-authorized", "-format",
            "csv", "-out", dir_ / "fleet/HOSTTLS.csv"});
  server.stop();

  // A store listing from the stand-in.
  {
    platform::FakeDir fake;
    platform::ScopedPath path({fake.str()});
    fake.writeFile("listing",
                   testcerts::toBase64(caDer_) + "\r\n" + testcerts::toBase64(otherDer_) + "\r\n");
    fake.script("cat listing\n");
    runAgent({"-out", dir_ / "fleet/HOSTSTORE.json"});
  }

  std::string out = dir_ / "fleet.cdx.json";
  ASSERT_EQ(runReport({"korvanel-report", "-cbom", out, dir_ / "fleet"}), 0);
  expectValid(out);
  std::string cbom = testfs::readFile(out);

  simdjson::dom::parser parser;
  simdjson::dom::element root = parse(&parser, cbom);
  std::string ca = testcerts::sha256Hex(caDer_), leaf = testcerts::sha256Hex(leafDer_),
              other = testcerts::sha256Hex(otherDer_);

  // The CA: one component, found on all three machines.
  simdjson::dom::element caC = component(root, cbom::certificateRef(ca));
  EXPECT_EQ(S(caC["name"]), "Fleet Root <CA> & Co");
  EXPECT_EQ(S(caC["cryptoProperties"]["certificateProperties"]["notValidAfter"]),
            "2050-01-01T00:00:00Z");
  EXPECT_EQ(S(caC["cryptoProperties"]["certificateProperties"]["fingerprint"]["content"]), ca);
  EXPECT_EQ(strings(caC["evidence"]["occurrences"], "location"),
            (std::vector<std::string>{cbom::machineRef("HOSTDIR"), cbom::machineRef("HOSTSTORE"),
                                      cbom::machineRef("HOSTTLS")}));
  EXPECT_EQ(strings(caC["cryptoProperties"]["certificateProperties"]["relatedCryptographicAssets"],
                    "ref"),
            (std::vector<std::string>{"crypto/algorithm/ECDSA-P-384"}));
  simdjson::dom::element p384 = component(root, "crypto/algorithm/ECDSA-P-384");
  EXPECT_EQ(N(p384["cryptoProperties"]["algorithmProperties"]["nistQuantumSecurityLevel"]), 0);

  // The X25519 key the agent writes as "0": unknown, with no quantum level.
  simdjson::dom::element otherC = component(root, cbom::certificateRef(other));
  EXPECT_EQ(
      strings(otherC["cryptoProperties"]["certificateProperties"]["relatedCryptographicAssets"],
              "ref"),
      (std::vector<std::string>{"crypto/algorithm/unknown"}));
  simdjson::dom::element unknown = component(root, "crypto/algorithm/unknown");
  EXPECT_EQ(S(unknown["cryptoProperties"]["algorithmProperties"]["primitive"]), "unknown");
  int64_t level = 0;
  EXPECT_NE(
      unknown["cryptoProperties"]["algorithmProperties"]["nistQuantumSecurityLevel"].get(level),
      simdjson::SUCCESS);

  // The endpoint: its version, suite and chain in order.
  cbom::Endpoint e;
  e.Machine = "HOSTTLS";
  e.Target = target;
  e.Version = "1.3";
  e.Suite = "TLS_AES_256_GCM_SHA384";
  simdjson::dom::element ep = component(root, cbom::endpointRef(e));
  simdjson::dom::element props = E(ep["cryptoProperties"]["protocolProperties"]);
  EXPECT_EQ(S(props["type"]), "tls");
  EXPECT_EQ(S(props["version"]), "1.3");
  EXPECT_EQ(S(props["cipherSuites"].at(0)["name"]), "TLS_AES_256_GCM_SHA384");
  EXPECT_EQ(S(props["cipherSuites"].at(0)["identifiers"].at(1)), "0x02");
  EXPECT_EQ(strings(props["relatedCryptographicAssets"], "ref"),
            (std::vector<std::string>{cbom::certificateRef(leaf), cbom::certificateRef(ca)}));
  // The evidence holds no group: the suite lists the unknown key exchange
  // beside its cipher and hash, so that its lowest level is no level, and
  // the endpoint names the fields it cannot fill.
  EXPECT_EQ(strings(props["cipherSuites"].at(0)["algorithms"], nullptr),
            (std::vector<std::string>{"crypto/algorithm/AES-256-GCM", "crypto/algorithm/SHA-384",
                                      "crypto/algorithm/key-exchange:unknown"}));
  simdjson::dom::element exchange = component(root, "crypto/algorithm/key-exchange:unknown");
  EXPECT_EQ(S(exchange["cryptoProperties"]["algorithmProperties"]["primitive"]), "unknown");
  simdjson::dom::object exchangeProps;
  ASSERT_EQ(exchange["cryptoProperties"]["algorithmProperties"].get(exchangeProps),
            simdjson::SUCCESS);
  EXPECT_EQ(exchangeProps.size(), 1u) << "a level or family for an unknown key exchange";
  EXPECT_EQ(strings(exchange["properties"], "value"), (std::vector<std::string>{"needs-review"}));
  EXPECT_EQ(strings(ep["properties"], "name"),
            (std::vector<std::string>{"korvanel:unknown", "korvanel:unknown"}));
  EXPECT_EQ(strings(ep["properties"], "value"),
            (std::vector<std::string>{"tlsGroups", "tlsSignatureSchemes"}));

  // Dependencies: the endpoint on its chain and algorithms, each
  // certificate on its key algorithm.
  bool endpointDeps = false;
  simdjson::dom::array deps;
  ASSERT_EQ(root["dependencies"].get(deps), simdjson::SUCCESS);
  for (simdjson::dom::element d : deps) {
    if (S(d["ref"]) != cbom::endpointRef(e)) continue;
    endpointDeps = true;
    std::vector<std::string> on = strings(d["dependsOn"], nullptr);
    EXPECT_EQ(on,
              (std::vector<std::string>{cbom::certificateRef(leaf), cbom::certificateRef(ca),
                                        "crypto/algorithm/AES-256-GCM", "crypto/algorithm/SHA-384",
                                        "crypto/algorithm/key-exchange:unknown"}));
  }
  EXPECT_TRUE(endpointDeps);
  EXPECT_NE(cbom.find("\"timestamp\":\"20"), std::string::npos);
}

// The agent's CBOM of a target listed three times, behind which an ECDSA and
// an RSA server answer in turn: korvanel-report keeps both negotiations,
// each with its own chain, alone or beside the same run's evidence; the
// CBOM names the machine's host name and the evidence file's SHA-256; and
// a bom-ref whose number does not follow the negotiations is refused.
TEST_F(ReportEndToEnd, AgentCbomKeepsEveryNegotiationOfATarget) {
  tlstest::ServerConfig config = tlstest::selfSignedServer(testcerts::ecKey("P-256"), "ec.test");
  config.alternates = {tlstest::selfSignedServer(testcerts::rsaKey(2048), "rsa.test")};
  tlstest::Server server;
  std::string err;
  ASSERT_TRUE(server.start(config, &err)) << err;
  std::string target = tlstest::targetOf(config, server);
  testfs::writeFile(dir_ / "targets.txt", target + "\n" + target + "\n" + target + "\n");
  std::filesystem::create_directories(dir_ / "run");
  std::string evidence = dir_ / "run/HOSTLB.json", agentCbom = dir_ / "run/HOSTLB.cdx.json";
  runAgent({"-system-store=false", "-targets", dir_ / "targets.txt", "-authorized", "-out",
            evidence, "-cbom", agentCbom});
  server.stop();
  std::string agentText = testfs::readFile(agentCbom);
  EXPECT_NE(agentText.find("{\"name\":\"korvanel:machine:evidenceSha256\",\"value\":\"" +
                           testcerts::sha256Hex(testfs::readFile(evidence)) + "\"}"),
            std::string::npos)
      << agentText;
  EXPECT_NE(agentText.find("{\"name\":\"korvanel:machine:hostname\",\"value\":\""),
            std::string::npos);

  std::string alone = dir_ / "alone.cdx.json", both = dir_ / "both.cdx.json";
  ASSERT_EQ(runReport({"korvanel-report", "-cbom", alone, agentCbom}), 0);
  ASSERT_EQ(runReport({"korvanel-report", "-cbom", both, evidence, agentCbom}), 0);
  expectValid(alone);
  std::string cbom = testfs::readFile(alone);
  EXPECT_EQ(testfs::readFile(both), cbom);

  simdjson::dom::parser parser;
  simdjson::dom::element root = parse(&parser, cbom);
  std::string ec = testcerts::sha256Hex(config.chain[0]);
  std::string rsa = testcerts::sha256Hex(config.alternates[0].chain[0]);
  std::vector<std::vector<std::string>> chains;
  std::vector<std::string> schemes, refs;
  simdjson::dom::array components;
  ASSERT_EQ(root["components"].get(components), simdjson::SUCCESS);
  for (simdjson::dom::element c : components) {
    if (S(c["cryptoProperties"]["assetType"]) != "protocol") continue;
    refs.push_back(S(c["bom-ref"]));
    simdjson::dom::element props = E(c["cryptoProperties"]["protocolProperties"]);
    chains.push_back(strings(props["relatedCryptographicAssets"], "ref"));
    schemes.push_back(S(props["cipherSuites"].at(0)["tlsSignatureSchemes"].at(0)));
  }
  ASSERT_EQ(refs.size(), 2u) << cbom;
  EXPECT_EQ(refs[1], refs[0] + "/2");
  // Numbered in the order of what was negotiated: the ECDSA server's group
  // and scheme sort before the RSA server's where the group is the same.
  std::vector<std::vector<std::string>> want = {{cbom::certificateRef(ec)},
                                                {cbom::certificateRef(rsa)}};
  std::vector<std::string> wantSchemes = {"ecdsa_secp256r1_sha256", "rsa_pss_rsae_sha256"};
  if (schemes[0] != wantSchemes[0]) {
    std::swap(want[0], want[1]);
    std::swap(wantSchemes[0], wantSchemes[1]);
  }
  EXPECT_EQ(chains, want);
  EXPECT_EQ(schemes, wantSchemes);

  // The agent's numbers are checked, not taken: the second negotiation
  // under a number that does not follow, or two under swapped numbers.
  size_t second = agentText.find("/2\"");
  ASSERT_NE(second, std::string::npos);
  std::string renumbered = agentText;
  renumbered.replace(second, 2, "/3");
  std::string swapped = agentText;
  size_t first = swapped.find("\"bom-ref\":\"crypto/protocol/");
  ASSERT_NE(first, std::string::npos);
  size_t firstEnd = swapped.find('"', first + 11);
  swapped.insert(firstEnd, "/2");
  second = swapped.find("/2\"", firstEnd + 3);
  ASSERT_NE(second, std::string::npos);
  swapped.erase(second, 2);
  for (const std::string& bad : {renumbered, swapped}) {
    std::string padded = bad + std::string(kReadPadding, '\0');
    AgentCbom read;
    std::string why;
    EXPECT_FALSE(
        readAgentCbom(std::string_view(padded.data(), bad.size()), padded.size(), &read, &why));
    EXPECT_NE(why.find("bom-ref does not match the endpoint"), std::string::npos) << why;
  }
}

// A small fleet of evidence written straight from records.
std::string evidenceJson(const std::string& scannedAt, const std::string& records) {
  return "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",\"scannedAt\":\"" + scannedAt +
         "\",\"platform\":\"windows/amd64\",\"assets\":[" + records + "]}\n";
}

std::string certRecord(const std::string& service, const std::string& fp,
                       const std::string& subject, const std::string& algorithm) {
  const std::string source = service.starts_with("Selected certificate directory")
                                 ? "Selected certificate directory"
                                 : "Windows Certificate Store";
  return "{\"service\":\"" + service +
         "\",\"protocol\":\"X.509 certificate\",\"suite\":\"Not applicable\",\"algorithm\":\"" +
         algorithm + "\",\"source\":\"" + source + "\",\"fingerprint\":\"" + fp +
         "\",\"evidence\":\"public-certificate; subject=" + subject +
         "; not-after=2030-01-01; trust=not-verified\"}";
}

// Fingerprints that share their first bytes, as the index slots them by,
// stay apart, also across the index's growth.
TEST(FingerprintIndex, TellsApartFingerprintsWithTheSamePrefix) {
  std::deque<cbom::Certificate> certs;
  FingerprintIndex index;
  auto fingerprint = [](int i, char head) {
    std::string fp(64, head);
    for (int d = 0; d < 6; ++d, i /= 16) fp[63 - d] = "0123456789abcdef"[i % 16];
    return fp;
  };
  for (int i = 0; i < 3000; ++i) {
    certs.push_back({});
    certs.back().Fingerprint = fingerprint(i, i % 2 ? 'a' : "0123456789abcdef"[i % 16]);
    ASSERT_EQ(index.find(certs.back().Fingerprint), nullptr) << i;
    index.add(&certs.back());
  }
  for (const cbom::Certificate& c : certs) EXPECT_EQ(index.find(c.Fingerprint), &c);
  EXPECT_EQ(index.find(fingerprint(3001, 'a')), nullptr);
  EXPECT_EQ(index.find(std::string(64, 'b')), nullptr);
}

// Inputs that disagree about one certificate's fields settle the same way
// in either order: a text there is wins over none, and of two the smaller.
TEST(ReportDeterminism, DisagreeingFieldsSettleWhateverTheOrder) {
  const std::string fp(64, 'c');
  auto document = [&fp](std::string_view subject, std::string_view notAfter) {
    Document doc;
    doc.Records.push_back({"Windows Certificate Store", "X.509 certificate", "Not applicable",
                           "RSA-2048", "Windows Certificate Store", fp, "", subject, notAfter});
    return doc;
  };
  const Document a = document("", "2031-01-01"), b = document("CN=b", "2030-01-01"),
                 c = document("CN=a", "");
  for (auto order : {std::vector<const Document*>{&a, &b, &c}, {&c, &b, &a}, {&b, &a, &c}}) {
    Fleet fleet;
    for (const Document* d : order) addDocument(&fleet, "HOST", *d);
    finish(&fleet);
    ASSERT_EQ(fleet.Inv.Certificates.size(), 1u);
    EXPECT_EQ(fleet.Inv.Certificates.begin()->second.Subject, "CN=a");
    EXPECT_EQ(fleet.Inv.Certificates.begin()->second.NotAfterDate, "2030-01-01");
  }
}

TEST(ReportDeterminism, ShuffledInputsGiveTheSameBytes) {
  testfs::TempDir dir;
  std::vector<std::string> paths;
  std::mt19937 rng(7);
  const char* algorithms[] = {"RSA-2048", "ECDSA-P-256", "0", "Ed25519"};
  for (int m = 0; m < 12; ++m) {
    std::string records;
    for (int c = 0; c < 8; ++c) {
      int k = (m * 3 + c * 5) % 17;
      std::string fp(64, "0123456789abcdef"[k % 16]);
      fp[0] = "0123456789abcdef"[k / 16];
      if (!records.empty()) records += ',';
      records +=
          certRecord(c % 2 ? "Windows Certificate Store" : "Selected certificate directory: a.pem",
                     fp, "CA " + std::to_string(k), algorithms[k % 4]);
    }
    std::string name = "M" + std::to_string(m) + ".json";
    testfs::writeFile(dir / name,
                      evidenceJson("2026-12-" + std::to_string(10 + m) + "T00:00:00Z", records));
    paths.push_back(dir / name);
  }
  std::string first;
  for (int round = 0; round < 4; ++round) {
    std::shuffle(paths.begin(), paths.end(), rng);
    std::string out = dir / ("out" + std::to_string(round) + ".cdx.json");
    std::vector<std::string> args = {"korvanel-report", "-cbom", out};
    args.insert(args.end(), paths.begin(), paths.end());
    ASSERT_EQ(runReport(args), 0);
    std::string bytes = testfs::readFile(out);
    if (round == 0) {
      first = bytes;
      expectValid(out);
      EXPECT_NE(first.find("\"timestamp\":\"2026-12-21T00:00:00Z\""), std::string::npos);
    } else {
      EXPECT_EQ(bytes, first) << "round " << round;
    }
  }
}

// An agent run's CBOM as the agent writes it: an RSA-2048 certificate that
// also served a TLS endpoint with the hybrid group, and an ML-DSA-65 one.
std::string agentCbom(const std::string& rsaFp, const std::string& mldsaFp) {
  cbom::Inventory inv;
  inv.Machines["AGENT"] = {"AGENT", "2026-12-01T00:00:00Z", "windows/amd64", "", ""};
  uint32_t machine = cbom::internText(&inv, "AGENT");
  auto add = [&inv](const cbom::AlgorithmInfo& a) {
    inv.Algorithms[cbom::algorithmRef(a)] = a;
    return cbom::algorithmRef(a);
  };
  std::string signature = add(cbom::classifyKeyOid("1.2.840.113549.1.1.11"));
  auto cert = [&](const std::string& fp, const cbom::AlgorithmInfo& key,
                  const std::string& service) {
    cbom::Certificate& c = inv.Certificates[fp];
    c.Fingerprint = fp;
    c.Subject = "CN=" + key.Name;
    c.NotAfterDate = "2032-01-01";
    c.NotAfter = "2032-01-01T00:00:00Z";
    c.KeyAlgorithmRef = add(key);
    c.SignatureAlgorithmRef = signature;
    c.Occurrences.push_back({machine, cbom::internText(&inv, service),
                             cbom::internText(&inv, "Selected certificate directory")});
  };
  cert(rsaFp, cbom::classifyKey("RSA-2048"), "Selected certificate directory: rsa.pem");
  cert(mldsaFp, cbom::classifyKeyOid("2.16.840.1.101.3.4.3.18"),
       "Selected certificate directory: mldsa.pem");
  cbom::Endpoint e{"AGENT",          "127.0.0.1:8443",     "1.3", "TLS_AES_128_GCM_SHA256", {rsaFp},
                   "X25519MLKEM768", "rsa_pss_rsae_sha256"};
  // And one whose group the probe did not learn: its component says so.
  cbom::Endpoint unlearnt{"AGENT", "127.0.0.1:9443", "1.3", "TLS_AES_128_GCM_SHA256", {}, "", ""};
  for (const cbom::Endpoint& each : {e, unlearnt}) {
    for (const cbom::AlgorithmInfo& a : cbom::endpointAlgorithms(each)) add(a);
    inv.Endpoints[cbom::endpointKey(each)] = each;
  }
  cbom::normalize(&inv);
  return cbom::writeCbom(inv, {"Korvanel Local Agent", "0.1.0"});
}

// text with from replaced by to inside the component of the given bom-ref.
std::string editComponent(const std::string& text, const std::string& ref, const std::string& from,
                          const std::string& to) {
  size_t at = text.find("\"bom-ref\":\"" + ref + "\"");
  size_t end = text.find("{\"type\":\"cryptographic-asset\"", at);
  size_t hit = text.find(from, at);
  EXPECT_TRUE(at != std::string::npos && hit < end) << ref << ": no " << from;
  if (at == std::string::npos || hit >= end) return text;
  return text.substr(0, hit) + to + text.substr(hit + from.size());
}

// Levels and statuses come from the program's table, never from an input:
// an agent CBOM that claims other levels (edited, or written by an agent
// with another table) gives the same fleet CBOM as the agent's own, and so
// does either order of the inputs. The other machine's RSA-2048 keys stay
// quantum-vulnerable.
// An agent CBOM of the earlier form (names such as RSA-2048 and
// RSASSA-PKCS1-SHA256, X25519, the signature linked as "signature") reads as
// the same inventory as one of the registry's names.
TEST(ReportAgentCbom, AgentCbomsOfTheEarlierNamesStillRead) {
  const std::string rsaFp(64, 'a'), mldsaFp(64, 'b');
  const std::string now = agentCbom(rsaFp, mldsaFp);
  std::string before = now;
  auto replaceAll = [&before](const std::string& from, const std::string& to) {
    size_t n = 0;
    for (size_t at = before.find(from); at != std::string::npos; at = before.find(from, at)) {
      before.replace(at, from.size(), to), at += to.size(), ++n;
    }
    EXPECT_GT(n, 0u) << from;
  };
  replaceAll("RSA-PKCS1-1.5-2048", "RSA-2048");
  replaceAll("RSA-PKCS1-1.5-SHA-256", "RSASSA-PKCS1-SHA256");
  // Then the key was linked as a "publicKey" to its algorithm.
  replaceAll("\"relatedCryptographicAssets\":[{\"type\":\"algorithm\"",
             "\"relatedCryptographicAssets\":[{\"type\":\"publicKey\"");
  replaceAll("\"type\":\"algorithm\"", "\"type\":\"signature\"");
  // And every occurrence named its source.
  replaceAll("rsa.pem\"}", "rsa.pem; source=Selected certificate directory\"}");
  replaceAll("mldsa.pem\"}", "mldsa.pem; source=Selected certificate directory\"}");
  auto read = [](const std::string& text) {
    std::string padded = text + std::string(kReadPadding, '\0');
    AgentCbom run;
    std::string why;
    EXPECT_TRUE(
        readAgentCbom(std::string_view(padded.data(), text.size()), padded.size(), &run, &why))
        << why;
    return run;
  };
  AgentCbom a = read(now), b = read(before);
  ASSERT_EQ(a.Inv.Certificates.size(), b.Inv.Certificates.size());
  for (const auto& [fp, cert] : a.Inv.Certificates) {
    SCOPED_TRACE(fp);
    const cbom::Certificate& old = b.Inv.Certificates.at(fp);
    EXPECT_EQ(old.KeyAlgorithmRef, cert.KeyAlgorithmRef);
    EXPECT_EQ(old.SignatureAlgorithmRef, cert.SignatureAlgorithmRef);
    EXPECT_FALSE(cert.SignatureAlgorithmRef.empty());
    ASSERT_EQ(old.Occurrences.size(), cert.Occurrences.size());
    for (size_t i = 0; i < cert.Occurrences.size(); ++i) {
      EXPECT_EQ(b.Inv.Texts[old.Occurrences[i].Service], a.Inv.Texts[cert.Occurrences[i].Service]);
      EXPECT_EQ(b.Inv.Texts[old.Occurrences[i].Source], a.Inv.Texts[cert.Occurrences[i].Source]);
    }
  }
  EXPECT_EQ(a.Inv.Texts[a.Inv.Certificates.at(rsaFp).Occurrences.at(0).Source],
            "Selected certificate directory");
  EXPECT_EQ(a.Inv.Certificates.at(rsaFp).KeyAlgorithmRef, "crypto/algorithm/RSA-PKCS1-1.5-2048");
  EXPECT_EQ(a.Inv.Algorithms, b.Inv.Algorithms);
}

// What the agent knows of a certificate beyond the evidence (its public
// key, its RFC 4514 names) is read back as it was written, so that the
// fleet's CBOM writes it again; a key link to a key the document does not
// hold is refused.
TEST(ReportAgentCbom, PublicKeysAndNamesReadBack) {
  const std::string rsaFp(64, 'a'), mldsaFp(64, 'b');
  const std::string keyHash(64, 'e');
  std::string text = agentCbom(rsaFp, mldsaFp);
  auto read = [](const std::string& t, AgentCbom* run, std::string* why) {
    std::string padded = t + std::string(kReadPadding, '\0');
    return readAgentCbom(std::string_view(padded.data(), t.size()), padded.size(), run, why);
  };
  AgentCbom first;
  std::string why;
  ASSERT_TRUE(read(text, &first, &why)) << why;
  cbom::Inventory inv = first.Inv;
  cbom::Certificate& rsa = inv.Certificates.at(rsaFp);
  rsa.PublicKeySha256 = keyHash;
  rsa.SubjectName = "CN=rsa,OU=B+OU=A";
  rsa.Issuer = rsa.SubjectName;
  inv.Certificates.at(mldsaFp).PublicKeySha256 = keyHash;  // the same key, as a test can
  std::string written = cbom::writeCbom(inv, {"Korvanel Local Agent", "0.1.0"});
  AgentCbom again;
  ASSERT_TRUE(read(written, &again, &why)) << why;
  const cbom::Certificate& back = again.Inv.Certificates.at(rsaFp);
  EXPECT_EQ(back.PublicKeySha256, keyHash);
  EXPECT_EQ(back.SubjectName, "CN=rsa,OU=B+OU=A");
  EXPECT_EQ(back.Issuer, back.SubjectName);
  // The component's name: the evidence's text.
  EXPECT_EQ(back.Subject, "CN=RSA-PKCS1-1.5-2048");
  EXPECT_EQ(back.KeyAlgorithmRef, rsa.KeyAlgorithmRef);
  EXPECT_EQ(cbom::writeCbom(again.Inv, {"Korvanel Local Agent", "0.1.0"}), written);

  std::string dangling = written;
  const std::string link = "\"type\":\"publicKey\",\"ref\":\"" + cbom::publicKeyRef(keyHash);
  size_t at = dangling.find(link);
  ASSERT_NE(at, std::string::npos);
  dangling.replace(at + link.size() - 64, 64, std::string(64, 'f'));
  AgentCbom bad;
  EXPECT_FALSE(read(dangling, &bad, &why));
  EXPECT_NE(why.find("is not a public key of the document"), std::string::npos) << why;
}

TEST(ReportAgentCbom, LevelsComeFromTheTableWhateverAnInputClaims) {
  testfs::TempDir dir;
  const std::string rsaFp(64, 'a'), mldsaFp(64, 'b'), otherFp(64, 'c');
  const std::string original = agentCbom(rsaFp, mldsaFp);
  const std::string rsa = "crypto/algorithm/RSA-PKCS1-1.5-2048";
  const std::string levels = "\"classicalSecurityLevel\":112,\"nistQuantumSecurityLevel\":0";
  const std::string vulnerable = "\"value\":\"quantum-vulnerable\"";
  struct Edit {
    const char* what;
    std::string text;
  } edits[] = {
      {"RSA-2048 at level 5",
       editComponent(original, rsa, levels,
                     "\"classicalSecurityLevel\":256,\"nistQuantumSecurityLevel\":5")},
      {"RSA-2048 quantum-resistant",
       editComponent(original, rsa, vulnerable, "\"value\":\"quantum-resistant\"")},
      {"RSA-2048 safe", editComponent(original, rsa, vulnerable, "\"value\":\"safe\"")},
      {"RSA-2048 without levels", editComponent(editComponent(original, rsa, "," + levels, ""), rsa,
                                                vulnerable, "\"value\":\"needs-review\"")},
      {"ML-DSA-65 at level 0",
       editComponent(original, "crypto/algorithm/ML-DSA-65", "\"nistQuantumSecurityLevel\":3",
                     "\"nistQuantumSecurityLevel\":0")},
      {"the hybrid group at level 0",
       editComponent(original, "crypto/algorithm/X25519MLKEM768", "\"nistQuantumSecurityLevel\":3",
                     "\"nistQuantumSecurityLevel\":0")},
      {"another family", editComponent(original, rsa, "\"algorithmFamily\":\"RSASSA-PKCS1\"",
                                       "\"algorithmFamily\":\"RSAES-OAEP\"")},
      // A fact that contradicts the other machine's evidence of the same
      // certificate: one certificate has one key, and the vulnerable one
      // stays.
      {"the RSA-2048 certificate with an ML-DSA-65 key",
       editComponent(original, cbom::certificateRef(rsaFp), "\"ref\":\"" + rsa + "\"",
                     "\"ref\":\"crypto/algorithm/ML-DSA-65\"")},
  };
  // Another machine's evidence: the same RSA-2048 certificate, another one,
  // and a TLS 1.3 endpoint whose group it cannot record.
  testfs::writeFile(
      dir / "OTHER.json",
      evidenceJson("2026-12-02T00:00:00Z",
                   certRecord("Windows Certificate Store", rsaFp, "CN=RSA-2048", "RSA-2048") + "," +
                       certRecord("Windows Certificate Store", otherFp, "CN=other", "RSA-2048") +
                       ",{\"service\":\"10.0.0.9:443\",\"protocol\":\"TLS 1.3\",\"suite\":"
                       "\"TLS_AES_128_GCM_SHA256\",\"algorithm\":\"TLS_AES_128_GCM_SHA256\","
                       "\"source\":\"Authorized TLS target\",\"fingerprint\":\"\",\"evidence\":"
                       "\"observed-negotiated-cipher; trust=not-verified; "
                       "active-probe=explicitly-authorized\"}"));
  int runs = 0;
  auto fleetCbom = [&](const std::string& agentText, bool agentFirst) {
    std::string in = dir / ("agent" + std::to_string(runs) + ".cdx.json");
    std::string out = dir / ("fleet" + std::to_string(runs++) + ".cdx.json");
    testfs::writeFile(in, agentText);
    std::vector<std::string> args = {"korvanel-report", "-cbom", out};
    if (agentFirst) args.push_back("AGENT=" + in);
    args.push_back(dir / "OTHER.json");
    if (!agentFirst) args.push_back("AGENT=" + in);
    EXPECT_EQ(runReport(args), 0);
    return testfs::readFile(out);
  };
  const std::string want = fleetCbom(original, true);
  expectValid(dir / "fleet0.cdx.json");
  EXPECT_EQ(fleetCbom(original, false), want);
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    ASSERT_NE(e.text, original);
    EXPECT_EQ(fleetCbom(e.text, true), want);
    EXPECT_EQ(fleetCbom(e.text, false), want);
  }

  simdjson::dom::parser parser;
  simdjson::dom::element root = parse(&parser, want);
  simdjson::dom::element key = component(root, rsa);
  EXPECT_EQ(N(key["cryptoProperties"]["algorithmProperties"]["nistQuantumSecurityLevel"]), 0);
  EXPECT_EQ(N(key["cryptoProperties"]["algorithmProperties"]["classicalSecurityLevel"]), 112);
  EXPECT_EQ(strings(key["properties"], "value"), (std::vector<std::string>{"quantum-vulnerable"}));
  for (const std::string& fp : {rsaFp, otherFp}) {
    EXPECT_EQ(
        strings(
            component(root, cbom::certificateRef(fp))["cryptoProperties"]["certificateProperties"]
                                                     ["relatedCryptographicAssets"],
            "ref")
            .at(0),
        rsa);
  }
  // The endpoint whose group the agent recorded names it and claims nothing
  // unknown; the one from evidence says what it does not know.
  cbom::Endpoint agentEp{"AGENT", "127.0.0.1:8443", "1.3", "TLS_AES_128_GCM_SHA256", {}, "", ""};
  cbom::Endpoint otherEp{"OTHER", "10.0.0.9:443", "1.3", "TLS_AES_128_GCM_SHA256", {}, "", ""};
  simdjson::dom::element agentC = component(root, cbom::endpointRef(agentEp));
  simdjson::dom::element otherC = component(root, cbom::endpointRef(otherEp));
  EXPECT_EQ(
      strings(agentC["cryptoProperties"]["protocolProperties"]["cipherSuites"].at(0)["algorithms"],
              nullptr),
      (std::vector<std::string>{"crypto/algorithm/AES-128-GCM", "crypto/algorithm/SHA-256",
                                "crypto/algorithm/X25519MLKEM768"}));
  simdjson::dom::element none;
  EXPECT_NE(agentC["properties"].get(none), simdjson::SUCCESS);
  EXPECT_EQ(strings(otherC["properties"], "value"),
            (std::vector<std::string>{"tlsGroups", "tlsSignatureSchemes"}));
  agentEp.Target = "127.0.0.1:9443";
  EXPECT_EQ(strings(component(root, cbom::endpointRef(agentEp))["properties"], "value"),
            (std::vector<std::string>{"tlsGroups", "tlsSignatureSchemes"}));
}

TEST(ReportCli, BadInputsFailTheRunUnlessSkipped) {
  testfs::TempDir dir;
  std::string fp(64, 'a');
  testfs::writeFile(dir / "good.json",
                    evidenceJson("2026-12-01T00:00:00Z",
                                 certRecord("Windows Certificate Store", fp, "a", "RSA-2048")));
  testfs::writeFile(dir / "bad.json", "{\"tool\":\"Other\"}");
  std::string out = dir / "out.cdx.json";

  EXPECT_EQ(runReport({"korvanel-report", "-cbom", out, dir / "good.json", dir / "bad.json"}), 1);
  EXPECT_FALSE(std::filesystem::exists(out));

  EXPECT_EQ(runReport({"korvanel-report", "-skip-bad", "-cbom", out, dir / "good.json",
                       dir / "bad.json"}),
            0);
  expectValid(out);
  std::string cbom = testfs::readFile(out);
  // The path as a JSON string holds it: Windows's backslashes escaped.
  std::string badPath;
  for (char c : dir / "bad.json") {
    if (c == '\\') badPath += '\\';
    badPath += c;
  }
  EXPECT_NE(cbom.find("{\"name\":\"korvanel:skipped\",\"value\":\"" + badPath +
                      ": not evidence of Korvanel Local Agent (\\\"tool\\\" is \\\"Other\\\")\"}"),
            std::string::npos)
      << cbom;

  // The output is never replaced.
  EXPECT_EQ(runReport({"korvanel-report", "-cbom", out, dir / "good.json"}), 1);
  EXPECT_EQ(testfs::readFile(out), cbom);

  // NAME=PATH names the machine.
  std::string named = dir / "named.cdx.json";
  EXPECT_EQ(runReport({"korvanel-report", "-cbom", named, "HOST-A=" + (dir / "good.json")}), 0);
  EXPECT_NE(testfs::readFile(named).find(
                "{\"type\":\"device\",\"bom-ref\":\"machine/HOST-A\",\"name\":\"HOST-A\""),
            std::string::npos);

  EXPECT_EQ(runReport({"korvanel-report", "-cbom"}), 2);
  EXPECT_EQ(runReport({"korvanel-report", dir / "good.json"}), 2);
  EXPECT_EQ(runReport({"korvanel-report", "-cbom", dir / "x.json"}), 2);
  EXPECT_EQ(runReport({"korvanel-report", "-h"}), 0);
  EXPECT_EQ(runReport({"korvanel-report", "-version"}), 0);
}

// The korvanel:skipped entries of a CBOM, as JSON texts.
std::vector<std::string> skippedOf(const std::string& cbom) {
  simdjson::dom::parser parser;
  std::vector<std::string> out;
  simdjson::dom::array props;
  if (parse(&parser, cbom)["metadata"]["properties"].get(props) != simdjson::SUCCESS) return out;
  for (simdjson::dom::element p : props) {
    if (S(p["name"]) == "korvanel:skipped") out.push_back(S(p["value"]));
  }
  return out;
}

// A FIFO, a socket or a device with an evidence file's name in a folder is
// a bad input like a dangling link, never opened; so is a link to one, or
// to a folder. Other names are not looked at.
TEST(ReportCli, NonRegularFilesInAFolderAreBadInputs) {
  testfs::TempDir dir, elsewhere;
  std::string fleet = dir / "fleet";
  ASSERT_TRUE(testfs::makeDir(fleet));
  ASSERT_TRUE(testfs::writeFile(
      testfs::join(fleet, "good.json"),
      evidenceJson("2026-12-01T00:00:00Z", certRecord("Windows Certificate Store",
                                                      std::string(64, 'a'), "a", "RSA-2048"))));
  if (!testfs::makeFifo(testfs::join(fleet, "pipe.json"))) GTEST_SKIP() << "no FIFOs here";
  ASSERT_TRUE(testfs::makeFifo(testfs::join(fleet, "pipe")));
  ASSERT_TRUE(testfs::makeFifo(elsewhere / "target"));
  ASSERT_TRUE(testfs::makeSymlink(elsewhere / "target", testfs::join(fleet, "link.csv")));
  ASSERT_TRUE(testfs::makeSymlink(elsewhere.path(), testfs::join(fleet, "folder.json")));
  ASSERT_TRUE(testfs::makeSymlink(elsewhere / "missing", testfs::join(fleet, "dangling.json")));
  std::string out = dir / "out.cdx.json";
  EXPECT_EQ(runReport({"korvanel-report", "-cbom", out, fleet}), 1);
  EXPECT_FALSE(std::filesystem::exists(out));
  bool fifoOpened = testfs::opensFifo(testfs::join(fleet, "pipe.json"), [&] {
    EXPECT_EQ(runReport({"korvanel-report", "-skip-bad", "-cbom", out, fleet}), 0);
  });
  EXPECT_FALSE(fifoOpened);
  std::vector<std::string> skipped = skippedOf(testfs::readFile(out));
  ASSERT_EQ(skipped.size(), 4u) << testing::PrintToString(skipped);
  EXPECT_TRUE(skipped[0].starts_with(testfs::join(fleet, "dangling.json") + ": open "))
      << skipped[0];
  EXPECT_EQ(skipped[1], testfs::join(fleet, "folder.json") + ": not a regular file");
  EXPECT_EQ(skipped[2], testfs::join(fleet, "link.csv") + ": not a regular file");
  EXPECT_EQ(skipped[3], testfs::join(fleet, "pipe.json") + ": not a regular file");
}

// A run that reads no evidence writes nothing and fails: a folder without
// evidence files, or every input bad and left out.
TEST(ReportCli, NothingReadWritesNothing) {
  testfs::TempDir dir;
  std::string empty = dir / "empty", other = dir / "other", fleet = dir / "fleet";
  for (const std::string& d : {empty, other, fleet}) ASSERT_TRUE(testfs::makeDir(d));
  ASSERT_TRUE(testfs::writeFile(testfs::join(other, "notes.txt"), "x"));
  ASSERT_TRUE(testfs::writeFile(
      testfs::join(fleet, "good.json"),
      evidenceJson("2026-12-01T00:00:00Z", certRecord("Windows Certificate Store",
                                                      std::string(64, 'a'), "a", "RSA-2048"))));
  ASSERT_TRUE(testfs::writeFile(dir / "bad.json", "{}"));
  std::string out = dir / "out.cdx.json";
  struct Run {
    std::vector<std::string> args;
    int status;
  };
  std::vector<Run> runs = {
      {{empty}, 1},
      {{"-skip-bad", empty}, 1},
      {{"-skip-bad", other}, 1},
      {{"-skip-bad", dir / "bad.json"}, 1},
      {{"-skip-bad", empty, dir / "bad.json"}, 1},
      // A folder without evidence beside one with evidence is a bad input.
      {{fleet, empty}, 1},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(testing::PrintToString(r.args));
    std::vector<std::string> args = {"korvanel-report", "-cbom", out};
    args.insert(args.end(), r.args.begin(), r.args.end());
    EXPECT_EQ(runReport(args), r.status);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  ASSERT_EQ(runReport({"korvanel-report", "-skip-bad", "-cbom", out, fleet, empty}), 0);
  EXPECT_EQ(skippedOf(testfs::readFile(out)),
            std::vector<std::string>{empty + ": no evidence files (.json or .csv)"});
}

// The report's own CBOM saved among its inputs is passed over, whatever its
// size and with a byte-order mark too; a CBOM of any other tool stays a bad
// input.
TEST(ReportCli, OwnCbomAmongTheInputsIsPassedOver) {
  testfs::TempDir dir;
  std::string fleet = dir / "fleet";
  ASSERT_TRUE(testfs::makeDir(fleet));
  ASSERT_TRUE(testfs::writeFile(
      testfs::join(fleet, "good.json"),
      evidenceJson("2026-12-01T00:00:00Z", certRecord("Windows Certificate Store",
                                                      std::string(64, 'a'), "a", "RSA-2048"))));
  std::string own = testfs::join(fleet, "fleet.cdx.json");
  ASSERT_EQ(runReport({"korvanel-report", "-cbom", own, fleet}), 0);
  const std::string cbom = testfs::readFile(own);
  ASSERT_TRUE(cbom.starts_with("{\"bomFormat\""));
  ASSERT_TRUE(testfs::writeFile(testfs::join(fleet, "copied.cdx.json"), "\xef\xbb\xbf" + cbom));
  // Larger than any evidence file may be: known by its first bytes.
  ASSERT_TRUE(testfs::writeFile(testfs::join(fleet, "large.cdx.json"),
                                cbom + std::string(kMaxEvidenceBytes, ' ')));
  std::string again = dir / "again.cdx.json";
  ASSERT_EQ(runReport({"korvanel-report", "-cbom", again, fleet}), 0);
  EXPECT_EQ(testfs::readFile(again), cbom);
  std::filesystem::remove(testfs::join(fleet, "large.cdx.json"));

  // Another tool's CBOM of the same form.
  std::string other = cbom;
  other.replace(other.find("korvanel-report"), 15, "Other Scanner");
  ASSERT_TRUE(testfs::writeFile(testfs::join(fleet, "other.cdx.json"), other));
  std::string third = dir / "third.cdx.json";
  EXPECT_EQ(runReport({"korvanel-report", "-cbom", third, fleet}), 1);
  ASSERT_EQ(runReport({"korvanel-report", "-skip-bad", "-cbom", third, fleet}), 0);
  std::vector<std::string> skipped = skippedOf(testfs::readFile(third));
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_NE(skipped[0].find("a CBOM of Other Scanner, not of Korvanel Local Agent"),
            std::string::npos)
      << skipped[0];
}

TEST(ReportCli, MachineNames) {
  struct Case {
    const char* path;
    const char* machine;
  } cases[] = {
      {"HOST01.json", "HOST01"},
      {"/a/b/HOST02.csv", "HOST02"},
      {"c:\\fleet\\HOST03.x.json", "HOST03.x"},
      {"noext", "noext"},
      {".hidden", ".hidden"},
      // The agent's default name is the same on every machine: the folder
      // that holds the file names it.
      {"siteA/korvanel-evidence.json", "siteA"},
      {"/fleet/siteB/KORVANEL-EVIDENCE.CSV", "siteB"},
      {"c:\\fleet\\WEB01\\korvanel-evidence.json", "WEB01"},
      {"/x/WEB02/./korvanel-evidence.json", "WEB02"},
      {"/x/WEB03/sub/../korvanel-evidence.old.json", "WEB03"},
      {"c:\\korvanel-evidence.json", "korvanel-evidence"},
      {"/korvanel-evidence.json", "korvanel-evidence"},
      {"/a/korvanel-evidence-2.json", "korvanel-evidence-2"},
  };
  for (const Case& c : cases) EXPECT_EQ(machineOfPath(c.path), c.machine) << c.path;
  // A relative path's folder is taken from the current directory.
  testfs::TempDir dir;
  std::filesystem::create_directories(dir / "HERE");
  platform::ScopedCwd cwd(std::filesystem::path(dir / "HERE"));
  EXPECT_EQ(machineOfPath("korvanel-evidence.json"), "HERE");
  EXPECT_EQ(machineOfPath("./korvanel-evidence.json"), "HERE");
  EXPECT_EQ(machineOfPath("../korvanel-evidence.json"),
            std::filesystem::path(dir.path()).filename().string());
}

// Evidence with warnings, as the agent writes them after its assets.
std::string evidenceWithWarnings(const std::string& scannedAt, const std::string& records,
                                 const std::vector<std::string>& warnings) {
  std::string doc = evidenceJson(scannedAt, records);
  doc.resize(doc.size() - 2);  // "}\n"
  doc += ",\"warnings\":[";
  for (size_t i = 0; i < warnings.size(); ++i) doc += (i ? ",\"" : "\"") + warnings[i] + "\"";
  return doc + "]}\n";
}

// A report's CBOM, parsed, with the inventory it came from.
struct Report {
  std::string cbom;
  simdjson::dom::parser parser;
  simdjson::dom::element root;

  // The machines' device components, in order.
  std::vector<simdjson::dom::element> devices() {
    std::vector<simdjson::dom::element> found;
    simdjson::dom::array components;
    if (root["components"].get(components) != simdjson::SUCCESS) return found;
    for (simdjson::dom::element c : components) {
      if (S(c["type"]) == "device") found.push_back(c);
    }
    return found;
  }

  // The machines' names, in order.
  std::vector<std::string> machines() {
    std::vector<std::string> names;
    for (simdjson::dom::element d : devices()) names.push_back(S(d["name"]));
    return names;
  }

  // The properties with the given name, of the metadata and then of each
  // machine, in order.
  std::vector<std::string> property(const std::string& name) {
    std::vector<std::string> values;
    auto collect = [&](simdjson::dom::element owner) {
      simdjson::dom::array props;
      if (owner["properties"].get(props) != simdjson::SUCCESS) return;
      for (simdjson::dom::element p : props) {
        if (S(p["name"]) == name) values.push_back(S(p["value"]));
      }
    };
    simdjson::dom::element metadata;
    if (root["metadata"].get(metadata) == simdjson::SUCCESS) collect(metadata);
    for (simdjson::dom::element d : devices()) collect(d);
    return values;
  }
};

// Runs the report on operands into a fresh CBOM in dir, checked by the
// validator.
void report(const testfs::TempDir& dir, const std::vector<std::string>& operands, Report* out,
            const std::string& name = "out.cdx.json") {
  std::vector<std::string> args = {"korvanel-report", "-cbom", dir / name};
  args.insert(args.end(), operands.begin(), operands.end());
  ASSERT_EQ(runReport(args), 0);
  expectValid(dir / name);
  out->cbom = testfs::readFile(dir / name);
  out->root = parse(&out->parser, out->cbom);
}

std::string fingerprintOf(char c) { return std::string(64, c); }

TEST(ReportScans, DefaultNamedFilesInTwoFoldersAreTwoMachines) {
  testfs::TempDir dir;
  for (const char* site : {"siteA", "siteB"}) {
    std::filesystem::create_directories(dir / site);
    testfs::writeFile(
        testfs::join(dir / site, "korvanel-evidence.json"),
        evidenceJson("2026-12-01T00:00:00Z",
                     certRecord("Windows Certificate Store",
                                fingerprintOf(site[4] == 'A' ? 'a' : 'b'), site, "RSA-2048")));
  }
  Report r;
  report(dir, {dir / "siteA", dir / "siteB"}, &r);
  EXPECT_EQ(r.machines(), (std::vector<std::string>{"siteA", "siteB"}));
  EXPECT_EQ(strings(component(r.root,
                              cbom::certificateRef(fingerprintOf('a')))["evidence"]["occurrences"],
                    "location"),
            (std::vector<std::string>{cbom::machineRef("siteA")}));
  EXPECT_TRUE(r.property("korvanel:machine:superseded").empty());
}

// Two inputs naming one machine are two scans: the latest stands, whole,
// and the other is listed, whatever the order of the operands.
TEST(ReportScans, TheLatestScanOfAMachineStandsAndTheOthersAreListed) {
  testfs::TempDir dir;
  testfs::writeFile(dir / "HOST01.json",
                    evidenceWithWarnings("2026-12-01T00:00:00Z",
                                         certRecord("Windows Certificate Store", fingerprintOf('a'),
                                                    "old", "RSA-2048"),
                                         {"Invalid port (skipped)"}));
  testfs::writeFile(
      dir / "WEB01.json",
      evidenceJson("2026-12-05T00:00:00Z", certRecord("Windows Certificate Store",
                                                      fingerprintOf('b'), "new", "ECDSA-P-256")));
  testfs::writeFile(dir / "HOST01.csv",
                    "service,protocol,suite,algorithm,source,fingerprint,evidence\n"
                    "Windows Certificate Store,X.509 certificate,Not applicable,RSA-2048,Windows "
                    "Certificate Store," +
                        fingerprintOf('c') +
                        ",public-certificate; subject=csv; not-after=2030-01-01; "
                        "trust=not-verified\n");
  Report a, b;
  report(dir, {dir / "HOST01.json", "HOST01=" + (dir / "WEB01.json"), dir / "HOST01.csv"}, &a,
         "a.cdx.json");
  report(dir, {dir / "HOST01.csv", "HOST01=" + (dir / "WEB01.json"), dir / "HOST01.json"}, &b,
         "b.cdx.json");
  EXPECT_EQ(a.cbom, b.cbom);
  EXPECT_EQ(a.machines(), (std::vector<std::string>{"HOST01"}));
  EXPECT_EQ(a.property("korvanel:machine:scannedAt"),
            (std::vector<std::string>{"2026-12-05T00:00:00Z"}));
  // Nothing of the older scans: neither their certificates nor their warnings.
  EXPECT_EQ(a.cbom.find(cbom::certificateRef(fingerprintOf('a'))), std::string::npos);
  EXPECT_EQ(a.cbom.find(cbom::certificateRef(fingerprintOf('c'))), std::string::npos);
  EXPECT_NE(a.cbom.find(cbom::certificateRef(fingerprintOf('b'))), std::string::npos);
  EXPECT_EQ(a.property("korvanel:machine:warningCount"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(
      a.property("korvanel:machine:superseded"),
      (std::vector<std::string>{(dir / "HOST01.csv") + " (no scan time)",
                                (dir / "HOST01.json") + " (scannedAt 2026-12-01T00:00:00Z)"}));

  // The HTML lists them too.
  ASSERT_EQ(runReport({"korvanel-report", "-html", dir / "r.html", dir / "HOST01.json",
                       "HOST01=" + (dir / "WEB01.json")}),
            0);
  std::string html = testfs::readFile(dir / "r.html");
  EXPECT_NE(html.find("<td>2026-12-01T00:00:00Z</td><td>2026-12-05T00:00:00Z</td>"),
            std::string::npos);
}

TEST(ReportScans, IdenticalInputsCountOnce) {
  testfs::TempDir dir;
  std::string doc =
      evidenceJson("2026-12-01T00:00:00Z",
                   certRecord("Windows Certificate Store", fingerprintOf('a'), "a", "RSA-2048"));
  for (const char* site : {"siteB", "siteA"}) {
    std::filesystem::create_directories(dir / site);
    testfs::writeFile(testfs::join(dir / site, "korvanel-evidence.json"), doc);
  }
  testfs::writeFile(dir / "HOST.json", doc);
  Report r;
  // One copy named twice, two more copies under other names: one scan,
  // under the operator's name.
  report(dir, {dir / "siteB", dir / "HOST.json", dir / "siteA", "NAMED=" + (dir / "HOST.json")},
         &r);
  EXPECT_EQ(r.machines(), (std::vector<std::string>{"NAMED"}));
  EXPECT_TRUE(r.property("korvanel:machine:superseded").empty());
  EXPECT_EQ(strings(component(r.root,
                              cbom::certificateRef(fingerprintOf('a')))["evidence"]["occurrences"],
                    "location"),
            (std::vector<std::string>{cbom::machineRef("NAMED")}));
  // Without a name, the smallest of the names the copies give.
  Report unnamed;
  report(dir, {dir / "siteB", dir / "siteA", dir / "HOST.json"}, &unnamed, "u.cdx.json");
  EXPECT_EQ(unnamed.machines(), (std::vector<std::string>{"HOST"}));
}

// An evidence file whose SHA-256 an agent CBOM names is the same run: it
// takes the CBOM's machine (the host name the agent recorded) and nothing
// is counted twice. An evidence file the CBOM does not name is not.
TEST(ReportScans, EvidenceTheCbomNamesIsItsRun) {
  testfs::TempDir dir;
  const std::string at = "2026-12-01T00:00:00Z";
  const std::string ev = evidenceWithWarnings(
      at, certRecord("Windows Certificate Store", fingerprintOf('a'), "a", "0"),
      {"Targets file: open t.txt: No such file or directory"});
  std::filesystem::create_directories(dir / "siteA");
  std::filesystem::create_directories(dir / "siteB");
  testfs::writeFile(testfs::join(dir / "siteA", "korvanel-evidence.json"), ev);
  // The agent's own CBOM of that run, as its writer makes it.
  cbom::Inventory inv;
  cbom::Machine m{"korvanel-evidence", at, "windows/amd64", "WEB01", testcerts::sha256Hex(ev)};
  m.WarningsKnown = true;
  m.Warnings = {"Targets file: open t.txt: No such file or directory"};
  inv.Machines[m.Name] = m;
  cbom::AlgorithmInfo key = cbom::classifyKeyOid("2.16.840.1.101.3.4.3.18");  // ML-DSA-65
  inv.Algorithms[cbom::algorithmRef(key)] = key;
  cbom::Certificate& c = inv.Certificates[fingerprintOf('a')];
  c.Fingerprint = fingerprintOf('a');
  c.Subject = "a";
  c.NotAfterDate = "2030-01-01";
  c.NotAfter = "2030-01-01T00:00:00Z";
  c.KeyAlgorithmRef = cbom::algorithmRef(key);
  c.Occurrences.push_back({cbom::internText(&inv, "korvanel-evidence"),
                           cbom::internText(&inv, "Windows Certificate Store"),
                           cbom::internText(&inv, "Windows Certificate Store")});
  testfs::writeFile(testfs::join(dir / "siteB", "run.cdx.json"),
                    cbom::writeCbom(inv, {"Korvanel Local Agent", "0.1.0"}));
  Report r;
  report(dir, {dir / "siteA", dir / "siteB"}, &r);
  EXPECT_EQ(r.machines(), (std::vector<std::string>{"WEB01"}));
  EXPECT_EQ(r.property("korvanel:machine:hostname"), (std::vector<std::string>{"WEB01"}));
  EXPECT_EQ(r.property("korvanel:machine:warning"), m.Warnings);
  simdjson::dom::element cert = component(r.root, cbom::certificateRef(fingerprintOf('a')));
  EXPECT_EQ(strings(cert["evidence"]["occurrences"], "location"),
            (std::vector<std::string>{cbom::machineRef("WEB01")}));
  EXPECT_EQ(strings(cert["cryptoProperties"]["certificateProperties"]["relatedCryptographicAssets"],
                    "ref"),
            (std::vector<std::string>{cbom::algorithmRef(key)}));

  // The same evidence with one byte changed is another run: its own machine.
  std::string changed = ev;
  changed.replace(changed.find("subject=a;"), 10, "subject=b;");
  std::filesystem::remove(testfs::join(dir / "siteA", "korvanel-evidence.json"));
  testfs::writeFile(testfs::join(dir / "siteA", "korvanel-evidence.json"), changed);
  Report apart;
  report(dir, {dir / "siteA", dir / "siteB"}, &apart, "apart.cdx.json");
  EXPECT_EQ(apart.machines(), (std::vector<std::string>{"WEB01", "siteA"}));
}

// What a scan could not see reaches the CBOM: per machine, as a device
// component and in compositions, which the validator accepts.
TEST(ReportScans, WarningsReachTheCbom) {
  testfs::TempDir dir;
  const std::vector<std::string> warnings = {
      "Windows certificate store read failed: exit status 1",
      "TLS endpoint unavailable: 10.0.0.9:443 (connect: Connection refused)",
      "Certificate directory limit reached; inspect remaining files separately",
      "A warning of some later agent"};
  testfs::writeFile(
      dir / "GAPS.json",
      evidenceWithWarnings(
          "2026-12-01T00:00:00Z",
          certRecord("Windows Certificate Store", fingerprintOf('a'), "a", "RSA-2048"), warnings));
  testfs::writeFile(
      dir / "CLEAN.json",
      evidenceWithWarnings(
          "2026-12-01T00:00:00Z",
          certRecord("Windows Certificate Store", fingerprintOf('a'), "a", "RSA-2048"), {}));
  testfs::writeFile(
      dir / "OLD.json",
      evidenceJson("2026-10-01T00:00:00Z",
                   certRecord("Windows Certificate Store", fingerprintOf('a'), "a", "RSA-2048")));
  testfs::writeFile(dir / "TABLE.csv",
                    "service,protocol,suite,algorithm,source,fingerprint,evidence\n");
  Report r;
  report(dir, {dir.path()}, &r);
  EXPECT_EQ(r.machines(), (std::vector<std::string>{"CLEAN", "GAPS", "OLD", "TABLE"}));
  EXPECT_EQ(r.property("korvanel:machine:warning"), warnings);
  EXPECT_EQ(r.property("korvanel:machine:warningCount"), (std::vector<std::string>{"0", "4", "0"}));
  EXPECT_EQ(r.property("korvanel:machine:stale"), (std::vector<std::string>{"61"}));
  // Each machine's facts are its device's own: the warnings, the count
  // and the kinds of gap are GAPS's, the warnings not recorded TABLE's.
  auto facts = [&r](const std::string& machine) {
    simdjson::dom::element device = component(r.root, cbom::machineRef(machine));
    EXPECT_EQ(S(device["type"]), "device");
    EXPECT_EQ(S(device["name"]), machine);
    std::vector<std::string> all;
    simdjson::dom::array props;
    EXPECT_EQ(device["properties"].get(props), simdjson::SUCCESS);
    for (simdjson::dom::element p : props) all.push_back(S(p["name"]) + "=" + S(p["value"]));
    return all;
  };
  std::vector<std::string> expected = {"korvanel:machine:scannedAt=2026-12-01T00:00:00Z",
                                       "korvanel:machine:platform=windows/amd64",
                                       "korvanel:machine:warningCount=4"};
  for (const std::string& w : warnings) expected.push_back("korvanel:machine:warning=" + w);
  for (const char* kind : {"failed-source", "unreachable-endpoint", "limit-reached", "other"}) {
    expected.push_back(std::string("korvanel:coverage-gap=") + kind);
  }
  EXPECT_EQ(facts("GAPS"), expected);
  EXPECT_EQ(facts("OLD"), (std::vector<std::string>{
                              "korvanel:machine:scannedAt=2026-10-01T00:00:00Z",
                              "korvanel:machine:platform=windows/amd64",
                              "korvanel:machine:warningCount=0", "korvanel:machine:stale=61"}));
  EXPECT_EQ(facts("TABLE"),
            (std::vector<std::string>{"korvanel:coverage-gap=warnings-not-recorded"}));
  simdjson::dom::array compositions;
  ASSERT_EQ(r.root["compositions"].get(compositions), simdjson::SUCCESS);
  ASSERT_EQ(compositions.size(), 2u);
  EXPECT_EQ(S(compositions.at(0)["aggregate"]), "incomplete");
  EXPECT_EQ(strings(compositions.at(0)["assemblies"], nullptr),
            (std::vector<std::string>{cbom::machineRef("GAPS")}));
  EXPECT_EQ(S(compositions.at(1)["aggregate"]), "unknown");
  EXPECT_EQ(strings(compositions.at(1)["assemblies"], nullptr),
            (std::vector<std::string>{cbom::machineRef("TABLE")}));
  cbom::Summary s;
  {
    Fleet fleet;
    Reader reader;
    std::string buffer, err;
    for (const Input& in : gatherInputs({dir.path()}, nullptr)) {
      if (in.Path.ends_with(".cdx.json")) continue;
      ASSERT_TRUE(addInput(in, &reader, &buffer, &fleet, &err)) << err;
    }
    finish(&fleet);
    s = cbom::summarize(fleet.Inv);
  }
  EXPECT_EQ(s.Machines, 4u);
  EXPECT_EQ(s.MachinesWithGaps, 2u);  // GAPS, and OLD: stale
  EXPECT_EQ(s.MachinesCoverageUnknown, 1u);
}

}  // namespace
}  // namespace report
