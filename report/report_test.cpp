// korvanel-report end to end: evidence from real runs of the built agent
// (a certificate directory, a TLS endpoint on loopback, a store listing from
// the stand-in powershell.exe) rolled up into one CBOM, which the official
// CycloneDX validator must accept.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>

#include "cbom/classify.h"
#include "cbom/model.h"
#include "cbom/writer.h"
#include "certs/asset.h"
#include "certs/test_certs.h"
#include "collectors/tls_server_testutil.h"
#include "platform/fake_powershell_testutil.h"
#include "platform/process.h"
#include "platform/test_fs.h"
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

// Checks a CBOM with the official validator. Windows builds, whose tests
// run under an emulator without node, leave that to the Linux build, which
// must write the same bytes.
void expectValid(const std::string& path) {
  const std::string validator = KORVANEL_CBOM_VALIDATOR;
  if (validator.empty()) return;
  std::string cmd =
      "node '" + validator + "/validate.mjs' '" + path + "' > '" + path + ".validation' 2>&1";
  int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << testfs::readFile(path + ".validation");
}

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
            (std::vector<std::string>{"HOSTDIR", "HOSTSTORE", "HOSTTLS"}));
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

  // Dependencies: the endpoint on its chain and algorithms, each
  // certificate on its key algorithm.
  bool endpointDeps = false;
  simdjson::dom::array deps;
  ASSERT_EQ(root["dependencies"].get(deps), simdjson::SUCCESS);
  for (simdjson::dom::element d : deps) {
    if (S(d["ref"]) != cbom::endpointRef(e)) continue;
    endpointDeps = true;
    std::vector<std::string> on = strings(d["dependsOn"], nullptr);
    EXPECT_EQ(
        on, (std::vector<std::string>{cbom::certificateRef(leaf), cbom::certificateRef(ca),
                                      "crypto/algorithm/AES-256-GCM", "crypto/algorithm/SHA-384"}));
  }
  EXPECT_TRUE(endpointDeps);
  EXPECT_NE(cbom.find("\"timestamp\":\"20"), std::string::npos);
}

// A small fleet of evidence written straight from records.
std::string evidenceJson(const std::string& scannedAt, const std::string& records) {
  return "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",\"scannedAt\":\"" + scannedAt +
         "\",\"platform\":\"windows/amd64\",\"assets\":[" + records + "]}\n";
}

std::string certRecord(const std::string& service, const std::string& fp,
                       const std::string& subject, const std::string& algorithm) {
  return "{\"service\":\"" + service +
         "\",\"protocol\":\"X.509 certificate\",\"suite\":\"Not applicable\",\"algorithm\":\"" +
         algorithm + "\",\"source\":\"Windows Certificate Store\",\"fingerprint\":\"" + fp +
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
                      ": byte 8: not the evidence of Korvanel Local Agent\"}"),
            std::string::npos)
      << cbom;

  // The output is never replaced.
  EXPECT_EQ(runReport({"korvanel-report", "-cbom", out, dir / "good.json"}), 1);
  EXPECT_EQ(testfs::readFile(out), cbom);

  // NAME=PATH names the machine.
  std::string named = dir / "named.cdx.json";
  EXPECT_EQ(runReport({"korvanel-report", "-cbom", named, "HOST-A=" + (dir / "good.json")}), 0);
  EXPECT_NE(testfs::readFile(named).find("{\"name\":\"korvanel:machine\",\"value\":\"HOST-A\"}"),
            std::string::npos);

  EXPECT_EQ(runReport({"korvanel-report", "-cbom"}), 2);
  EXPECT_EQ(runReport({"korvanel-report", dir / "good.json"}), 2);
  EXPECT_EQ(runReport({"korvanel-report", "-cbom", dir / "x.json"}), 2);
  EXPECT_EQ(runReport({"korvanel-report", "-h"}), 0);
  EXPECT_EQ(runReport({"korvanel-report", "-version"}), 0);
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

  // The metadata properties with the given name, in order.
  std::vector<std::string> property(const std::string& name) {
    std::vector<std::string> values;
    simdjson::dom::array props;
    if (root["metadata"]["properties"].get(props) != simdjson::SUCCESS) return values;
    for (simdjson::dom::element p : props) {
      if (S(p["name"]) == name) values.push_back(S(p["value"]));
    }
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
  EXPECT_EQ(r.property("korvanel:machine"), (std::vector<std::string>{"siteA", "siteB"}));
  EXPECT_EQ(strings(component(r.root,
                              cbom::certificateRef(fingerprintOf('a')))["evidence"]["occurrences"],
                    "location"),
            (std::vector<std::string>{"siteA"}));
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
  EXPECT_EQ(a.property("korvanel:machine"), (std::vector<std::string>{"HOST01"}));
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
  EXPECT_EQ(r.property("korvanel:machine"), (std::vector<std::string>{"NAMED"}));
  EXPECT_TRUE(r.property("korvanel:machine:superseded").empty());
  EXPECT_EQ(strings(component(r.root,
                              cbom::certificateRef(fingerprintOf('a')))["evidence"]["occurrences"],
                    "location"),
            (std::vector<std::string>{"NAMED"}));
  // Without a name, the smallest of the names the copies give.
  Report unnamed;
  report(dir, {dir / "siteB", dir / "siteA", dir / "HOST.json"}, &unnamed, "u.cdx.json");
  EXPECT_EQ(unnamed.property("korvanel:machine"), (std::vector<std::string>{"HOST"}));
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
  cbom::Machine m{"korvanel-evidence", at, "windows/amd64", "WEB01", certs::sha256Hex(ev)};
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
  EXPECT_EQ(r.property("korvanel:machine"), (std::vector<std::string>{"WEB01"}));
  EXPECT_EQ(r.property("korvanel:machine:hostname"), (std::vector<std::string>{"WEB01"}));
  EXPECT_EQ(r.property("korvanel:machine:warning"), m.Warnings);
  simdjson::dom::element cert = component(r.root, cbom::certificateRef(fingerprintOf('a')));
  EXPECT_EQ(strings(cert["evidence"]["occurrences"], "location"),
            (std::vector<std::string>{"WEB01"}));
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
  EXPECT_EQ(apart.property("korvanel:machine"), (std::vector<std::string>{"WEB01", "siteA"}));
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
  EXPECT_EQ(r.property("korvanel:machine"),
            (std::vector<std::string>{"CLEAN", "GAPS", "OLD", "TABLE"}));
  EXPECT_EQ(r.property("korvanel:machine:warning"), warnings);
  EXPECT_EQ(r.property("korvanel:machine:warningCount"), (std::vector<std::string>{"0", "4", "0"}));
  EXPECT_EQ(r.property("korvanel:machine:stale"), (std::vector<std::string>{"61"}));
  simdjson::dom::element gaps = component(r.root, cbom::machineRef("GAPS"));
  EXPECT_EQ(S(gaps["type"]), "device");
  EXPECT_EQ(strings(gaps["properties"], "value"),
            (std::vector<std::string>{"failed-source", "unreachable-endpoint", "limit-reached",
                                      "other"}));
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
