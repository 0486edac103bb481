#include "cbom/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cbom/cbom_check_testutil.h"
#include "cbom/uuid.h"
#include "platform/test_fs.h"

namespace cbom {
namespace {

// Checks the text as the CBOM's consumers read it (Linux builds; the
// Windows checks compare bytes with the Linux build instead).
void expectValid(const std::string& text) {
  testfs::TempDir dir;
  std::string path = dir / "c.cdx.json";
  ASSERT_TRUE(testfs::writeFile(path, text));
  expectValidCbomFiles({path});
}

void addAlgorithm(Inventory* inv, const AlgorithmInfo& a) { inv->Algorithms[algorithmRef(a)] = a; }

const std::string kFp = std::string(62, 'a') + "01";

// One certificate seen twice, with what only the agent knows about it, and
// one endpoint with its group and signature scheme.
Inventory richInventory() {
  Inventory inv;
  AlgorithmInfo key = classifyKeyOid("2.16.840.1.101.3.4.3.18");
  AlgorithmInfo sig = classifyKey("ECDSA-P-384");
  addAlgorithm(&inv, key);
  addAlgorithm(&inv, sig);
  Certificate c;
  c.Fingerprint = kFp;
  c.Subject = "pq.example \"test\" <&>";
  c.NotAfterDate = "2031-05-06";
  c.NotAfter = "2031-05-06T12:34:56Z";
  c.NotBefore = "2026-01-02T03:04:05Z";
  c.SerialNumber = "0a1b";
  c.Issuer = "CN=Issuer";
  c.KeyAlgorithmRef = algorithmRef(key);
  c.SignatureAlgorithmRef = algorithmRef(sig);
  c.KeyAlgorithmOid = key.Oid;
  uint32_t m1 = internText(&inv, "HOST/2"), m0 = internText(&inv, "HOST 1");
  uint32_t svc = internText(&inv, "[::1]:8443"), src = internText(&inv, "Authorized TLS target");
  c.Occurrences = {{m1, svc, src}, {m0, svc, src}, {m1, svc, src}};
  inv.Certificates[kFp] = c;
  Endpoint e;
  e.Machine = "HOST/2";
  e.Target = "[::1]:8443";
  e.Version = "1.3";
  e.Suite = "TLS_AES_256_GCM_SHA384";
  e.Chain = {kFp};
  e.Group = "X25519MLKEM768";
  e.SignatureScheme = "mldsa65";
  std::optional<SuiteInfo> suite = classifySuite(e.Suite);
  for (const AlgorithmInfo& a : suite->Algorithms) addAlgorithm(&inv, a);
  addAlgorithm(&inv, classifyGroup(e.Group));
  inv.Endpoints[endpointKey(e)] = e;
  inv.Machines["HOST 1"] = {"HOST 1", "2026-12-01T00:00:00Z", "windows/amd64"};
  inv.Machines["HOST/2"] = {"HOST/2", "2026-12-02T00:00:00Z", ""};
  normalize(&inv);
  return inv;
}

TEST(CbomWriter, WritesWhatIsKnownAndValidates) {
  Inventory inv = richInventory();
  std::string text = writeCbom(inv, {"korvanel-report", "0.1.0"});
  expectValid(text);
  ASSERT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  for (const char* part : {
           "\"timestamp\":\"2026-12-02T00:00:00Z\"",
           "\"serialNumber\":\"0a1b\",\"subjectName\":\"pq.example \\\"test\\\" "
           "\\u003c\\u0026\\u003e\","
           "\"issuerName\":\"CN=Issuer\",\"notValidBefore\":\"2026-01-02T03:04:05Z\","
           "\"notValidAfter\":\"2031-05-06T12:34:56Z\"",
           "\"relatedCryptographicAssets\":[{\"type\":\"algorithm\",\"ref\":\"crypto/algorithm/"
           "ML-DSA-65\"},{\"type\":\"algorithm\",\"ref\":\"crypto/algorithm/ECDSA-P-384\"}]",
           // Occurrences in text order, repeats dropped.
           "\"occurrences\":[{\"location\":\"machine/"
           "HOST%201\",\"additionalContext\":\"service=[::1]:8443\"},"
           "{\"location\":\"machine/HOST%2F2\"",
           "\"bom-ref\":\"crypto/protocol/tls/HOST%2F2/[::1]:8443/1.3/TLS_AES_256_GCM_SHA384\"",
           "\"tlsGroups\":[\"X25519MLKEM768\"],\"tlsSignatureSchemes\":[\"mldsa65\"]",
           "\"algorithmFamily\":\"ML-DSA\",\"parameterSetIdentifier\":\"65\","
           "\"classicalSecurityLevel\":192,\"nistQuantumSecurityLevel\":3},\"oid\":"
           "\"2.16.840.1.101.3.4.3.18\"",
           // Each machine a device of its own, with its own facts.
           "{\"type\":\"device\",\"bom-ref\":\"machine/HOST%201\",\"name\":\"HOST 1\","
           "\"properties\":[{\"name\":\"korvanel:machine:scannedAt\",\"value\":\"2026-12-01T00:"
           "00:00Z\"},{\"name\":\"korvanel:machine:platform\",\"value\":\"windows/amd64\"},",
           "{\"type\":\"device\",\"bom-ref\":\"machine/HOST%2F2\",\"name\":\"HOST/2\","
           "\"properties\":[{\"name\":\"korvanel:machine:scannedAt\",\"value\":\"2026-12-02T00:"
           "00:00Z\"},",
           "\"location\":\"machine/HOST%2F2\"}]}",
           "{\"ref\":\"machine/HOST%201\",\"dependsOn\":[]}",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin " << text;
  }
}

// Each machine is a device component that its occurrences and endpoints
// name as their location, its facts its own properties and none in the
// metadata; a machine the inventory holds no facts of, which an occurrence
// or endpoint still names, is a device too, so that no location dangles.
TEST(CbomWriter, EveryMachineIsADeviceTheLocationsName) {
  struct Case {
    const char* what;
    bool machinesHeld;
    std::vector<std::string> parts;
  } cases[] = {
      {"facts held",
       true,
       {"{\"type\":\"device\",\"bom-ref\":\"machine/HOST%201\",\"name\":\"HOST "
        "1\",\"properties\":[{\"name\":\"korvanel:machine:scannedAt\"",
        "{\"type\":\"device\",\"bom-ref\":\"machine/HOST%2F2\",\"name\":\"HOST/"
        "2\",\"properties\":[{\"name\":\"korvanel:machine:scannedAt\""}},
      {"facts not held",
       false,
       {"{\"type\":\"device\",\"bom-ref\":\"machine/HOST%201\",\"name\":\"HOST 1\"}",
        "{\"type\":\"device\",\"bom-ref\":\"machine/HOST%2F2\",\"name\":\"HOST/2\"}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inventory inv = richInventory();
    if (!c.machinesHeld) inv.Machines.clear();
    std::string text = writeCbom(inv, {"korvanel-report", "0.1.0"});
    expectValid(text);
    for (const std::string& part : c.parts) {
      EXPECT_NE(text.find(part), std::string::npos) << part << "\nin " << text;
    }
    for (const char* ref : {"machine/HOST%201", "machine/HOST%2F2"}) {
      EXPECT_NE(text.find("{\"ref\":\"" + std::string(ref) + "\",\"dependsOn\":[]}"),
                std::string::npos)
          << ref;
    }
    // The certificate found on both, the endpoint on the second.
    EXPECT_NE(text.find("{\"location\":\"machine/HOST%201\",\"additionalContext\""),
              std::string::npos);
    EXPECT_NE(text.find("\"occurrences\":[{\"location\":\"machine/HOST%2F2\"}]"),
              std::string::npos);
    EXPECT_EQ(text.find("\"metadata\":{\"timestamp\"") != std::string::npos, c.machinesHeld)
        << "a timestamp only from scans held";
    EXPECT_EQ(text.find("korvanel:machine\""), std::string::npos);
  }
}

// An endpoint whose group was recorded lists it and claims nothing
// unknown; one read from evidence lists the unknown key exchange, whose
// component has no level, and names the fields it cannot fill.
TEST(CbomWriter, UnrecordedKeyExchangeIsUnknownNotSafe) {
  Inventory inv = richInventory();
  std::string known = writeCbom(inv, {"korvanel-report", "0.1.0"});
  const std::string knownSuite =
      "\"cipherSuites\":[{\"name\":\"TLS_AES_256_GCM_SHA384\",\"algorithms\":[\"crypto/algorithm/"
      "AES-256-GCM\",\"crypto/algorithm/SHA-384\",\"crypto/algorithm/X25519MLKEM768\"],";
  EXPECT_NE(known.find(knownSuite), std::string::npos) << known;
  EXPECT_EQ(known.find("korvanel:unknown"), std::string::npos);
  EXPECT_EQ(known.find("key-exchange:unknown"), std::string::npos);

  Endpoint e = inv.Endpoints.begin()->second;
  e.Machine = "HOST 1";
  e.Group.clear();
  e.SignatureScheme.clear();
  for (const AlgorithmInfo& a : endpointAlgorithms(e)) addAlgorithm(&inv, a);
  inv.Endpoints[endpointKey(e)] = e;
  std::string text = writeCbom(inv, {"korvanel-report", "0.1.0"});
  expectValid(text);
  // The endpoint with its group is written as before.
  EXPECT_NE(text.find(knownSuite), std::string::npos);
  size_t at = text.find("\"bom-ref\":\"" + endpointRef(e) + "\"");
  ASSERT_NE(at, std::string::npos);
  std::string component = text.substr(at, text.find("\"bom-ref\"", at + 1) - at);
  EXPECT_NE(component.find("\"algorithms\":[\"crypto/algorithm/AES-256-GCM\",\"crypto/algorithm/"
                           "SHA-384\",\"crypto/algorithm/key-exchange:unknown\"]"),
            std::string::npos)
      << component;
  EXPECT_EQ(component.find("tlsGroups\":"), std::string::npos);
  EXPECT_NE(component.find("\"properties\":[{\"name\":\"korvanel:unknown\",\"value\":"
                           "\"tlsGroups\"},{\"name\":\"korvanel:unknown\",\"value\":"
                           "\"tlsSignatureSchemes\"}]}"),
            std::string::npos)
      << component;
  EXPECT_NE(
      text.find("{\"type\":\"cryptographic-asset\",\"bom-ref\":\"crypto/algorithm/"
                "key-exchange:unknown\",\"name\":\"key-exchange:unknown\",\"cryptoProperties\":{"
                "\"assetType\":\"algorithm\",\"algorithmProperties\":{\"primitive\":"
                "\"unknown\"}},\"properties\":[{\"name\":\"korvanel:quantum-status\","
                "\"value\":\"needs-review\"}]}"),
      std::string::npos)
      << text;
  // And it depends on the unknown key exchange like on its other algorithms.
  EXPECT_NE(text.find("\"ref\":\"" + endpointRef(e) +
                      "\",\"dependsOn\":[\"crypto/certificate/sha256:" + kFp +
                      "\",\"crypto/algorithm/AES-256-GCM\",\"crypto/algorithm/SHA-384\","
                      "\"crypto/algorithm/key-exchange:unknown\"]"),
            std::string::npos);
}

// Counts the occurrences of part in text.
size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(CbomWriter, EveryComponentIsInTheDependencyGraph) {
  Inventory inv = richInventory();
  // A certificate whose key algorithm the inventory does not hold depends on
  // nothing it could name.
  Certificate lone = inv.Certificates.begin()->second;
  lone.Fingerprint = std::string(64, 'f');
  lone.KeyAlgorithmRef = "crypto/algorithm/absent";
  lone.SignatureAlgorithmRef.clear();
  inv.Certificates[lone.Fingerprint] = lone;
  std::string text = writeCbom(inv, {"korvanel-report", "0.1.0"});
  expectValid(text);
  std::string graph = text.substr(text.find("\"dependencies\":["));
  // One entry per component, algorithms included, each named once.
  EXPECT_EQ(count(graph, "{\"ref\":"), count(text, "\"bom-ref\":"));
  for (const auto& [ref, a] : inv.Algorithms) {
    EXPECT_EQ(count(graph, "{\"ref\":\"" + ref + "\","), 1u) << ref;
  }
  for (const char* part : {
           "{\"ref\":\"crypto/algorithm/ML-DSA-65\",\"dependsOn\":[]}",
           "{\"ref\":\"crypto/certificate/sha256:ffffffffffffffffffffffffffffffffffffffffffffffffff"
           "ffffffffffffff\",\"dependsOn\":[]}",
       }) {
    EXPECT_NE(graph.find(part), std::string::npos) << part << "\nin " << graph;
  }
  EXPECT_NE(graph.find("{\"ref\":\"crypto/certificate/sha256:" + kFp +
                       "\",\"dependsOn\":[\"crypto/algorithm/ML-DSA-65\",\"crypto/algorithm/"
                       "ECDSA-P-384\"]}"),
            std::string::npos)
      << graph;
  // The endpoint: its chain, then the algorithms of its suite and group.
  EXPECT_NE(graph.find("{\"ref\":\"crypto/protocol/tls/HOST%2F2/[::1]:8443/1.3/"
                       "TLS_AES_256_GCM_SHA384\",\"dependsOn\":[\"crypto/certificate/sha256:" +
                       kFp + "\","),
            std::string::npos)
      << graph;
}

TEST(CbomWriter, TheDateOfTheEvidenceBecomesMidnight) {
  Inventory inv;
  AlgorithmInfo key = classifyKey("0");
  addAlgorithm(&inv, key);
  Certificate c;
  c.Fingerprint = kFp;
  c.NotAfterDate = "2030-01-01";
  c.KeyAlgorithmRef = algorithmRef(key);
  inv.Certificates[kFp] = c;
  inv.Machines["m"] = {"m", "", ""};  // CSV evidence: no scan time
  std::string text = writeCbom(inv, {"korvanel-report", "0.1.0"});
  expectValid(text);
  EXPECT_NE(text.find("\"notValidAfter\":\"2030-01-01T00:00:00Z\""), std::string::npos);
  // No subject: the component is named by its fingerprint.
  EXPECT_NE(text.find("\"name\":\"" + kFp + "\""), std::string::npos);
  EXPECT_EQ(text.find("timestamp"), std::string::npos);
  EXPECT_EQ(text.find("\"certificateProperties\":{\"serialNumber\""), std::string::npos);
  EXPECT_NE(text.find("{\"name\":\"korvanel:quantum-status\",\"value\":\"needs-review\"}"),
            std::string::npos);
  EXPECT_EQ(summarize(inv).Unknown, 1u);
  EXPECT_EQ(summarize(inv).QuantumVulnerable, 0u);
}

// The bom-refs of the components and those the dependencies name, in
// order, read off the text.
std::vector<std::string> refsAfter(const std::string& text, const std::string& key, size_t from,
                                   size_t to) {
  std::vector<std::string> refs;
  for (size_t at = text.find(key, from); at < to; at = text.find(key, at + 1)) {
    size_t start = at + key.size();
    refs.push_back(text.substr(start, text.find('"', start) - start));
  }
  return refs;
}

// Every component is in "dependencies" once, those without any with an
// empty list; a hybrid depends on both its halves, which are listed, and a
// SHA-1 signature on its hash.
TEST(CbomWriter, EveryComponentIsADependencyAndHybridsHaveBothHalves) {
  Inventory inv = richInventory();
  AlgorithmInfo sha1Sig = classifyKeyOid("1.2.840.10045.4.1");
  addAlgorithm(&inv, sha1Sig);
  inv.Certificates.begin()->second.SignatureAlgorithmRef = algorithmRef(sha1Sig);
  std::string text = writeCbom(inv, {"korvanel-report", "0.1.0"});
  expectValid(text);
  size_t deps = text.find("\"dependencies\":[");
  ASSERT_NE(deps, std::string::npos);
  std::vector<std::string> components = refsAfter(text, "\"bom-ref\":\"", 0, deps);
  std::vector<std::string> listed = refsAfter(text, "{\"ref\":\"", deps, text.size());
  std::sort(components.begin(), components.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, components);
  for (const char* part : {
           "{\"ref\":\"crypto/algorithm/X25519MLKEM768\",\"dependsOn\":[\"crypto/algorithm/"
           "ML-KEM-768\",\"crypto/algorithm/x25519\"]}",
           "\"name\":\"X25519MLKEM768\",\"cryptoProperties\":{\"assetType\":\"algorithm\","
           "\"algorithmProperties\":{\"primitive\":\"combiner\"",
           "{\"ref\":\"crypto/algorithm/ECDSA-SHA-1\",\"dependsOn\":[\"crypto/algorithm/SHA-1\"]}",
           "\"name\":\"ECDSA-SHA-1\",\"cryptoProperties\":{\"assetType\":\"algorithm\","
           "\"algorithmProperties\":{\"primitive\":\"signature\",\"algorithmFamily\":\"ECDSA\","
           "\"classicalSecurityLevel\":63,",
           "{\"ref\":\"crypto/algorithm/SHA-384\",\"dependsOn\":[]}",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin " << text;
  }
  // The halves are components of their own, the x25519 one vulnerable.
  EXPECT_NE(text.find("\"bom-ref\":\"crypto/algorithm/x25519\""), std::string::npos);
  EXPECT_NE(text.find("\"bom-ref\":\"crypto/algorithm/ML-KEM-768\""), std::string::npos);
}

// The serial number is a version-5 UUID of the content: the same inventory
// gives the same one whatever order it was built in, another one another.
TEST(CbomWriter, SerialNumberIsNameBasedOnTheContent) {
  auto serialOf = [](const std::string& text) {
    const std::string key = ",\"serialNumber\":\"urn:uuid:";
    size_t at = text.rfind(key);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return std::string();
    EXPECT_EQ(text.substr(at + key.size() + 36), "\"}\n");
    return text.substr(at + key.size(), 36);
  };
  Inventory inv = richInventory();
  std::string text = writeCbom(inv, {"korvanel-report", "0.1.0"});
  std::string serial = serialOf(text);
  ASSERT_EQ(serial.size(), 36u);
  EXPECT_EQ(serial[14], '5');                                          // version 5
  EXPECT_NE(std::string("89ab").find(serial[19]), std::string::npos);  // RFC variant
  // It is the UUID of the bytes before it.
  Uuid ns{};
  ASSERT_TRUE(parseUuid("ec1f86b5-363b-4460-a4d8-bea973dbb3b0", &ns));
  EXPECT_EQ(uuidText(uuidV5(ns, text.substr(0, text.rfind(",\"serialNumber\"")))), serial);
  // Built again with the texts interned the other way round: the same.
  Inventory again;
  internText(&again, "Authorized TLS target");
  internText(&again, "[::1]:8443");
  Inventory rich = richInventory();
  for (auto& [fp, c] : rich.Certificates) {
    Certificate copy = c;
    copy.Occurrences.clear();
    for (const Occurrence& o : c.Occurrences) {
      copy.Occurrences.push_back({internText(&again, rich.Texts[o.Machine]),
                                  internText(&again, rich.Texts[o.Service]),
                                  internText(&again, rich.Texts[o.Source])});
    }
    again.Certificates[fp] = copy;
  }
  again.Algorithms = rich.Algorithms;
  again.Endpoints = rich.Endpoints;
  again.Machines = rich.Machines;
  normalize(&again);
  EXPECT_EQ(serialOf(writeCbom(again, {"korvanel-report", "0.1.0"})), serial);
  inv.Machines["HOST 1"].Platform = "windows/arm64";
  EXPECT_NE(serialOf(writeCbom(inv, {"korvanel-report", "0.1.0"})), serial);
}

// The extension of the files a certificate was read from, where they
// agree; none where they differ, where a file has none or where the
// certificate was also found elsewhere than in a file.
TEST(CbomWriter, CertificateFileExtensionWhereTheFilesAgree) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> places;  // service, source
    const char* want;                                         // empty: left out
  };
  const std::string dir = "Selected certificate directory";
  const Case cases[] = {
      {{{dir + ": a.pem", dir}, {dir + ": b.pem", dir}}, "pem"},
      {{{dir + ": a.crt", dir}}, "crt"},
      {{{dir + ": a.pem", dir}, {dir + ": b.crt", dir}}, ""},
      {{{dir + ": noext", dir}}, ""},
      {{{dir + ": a.", dir}}, ""},
      {{{dir + ": a.pem", dir}, {"127.0.0.1:443", "Authorized TLS target"}}, "pem"},
      {{{"Windows Certificate Store", "Windows Certificate Store"}}, ""},
  };
  for (const Case& c : cases) {
    Inventory inv;
    AlgorithmInfo key = classifyKey("ECDSA-P-256");
    addAlgorithm(&inv, key);
    Certificate cert;
    cert.Fingerprint = kFp;
    cert.NotAfterDate = "2030-01-01";
    cert.KeyAlgorithmRef = algorithmRef(key);
    for (const auto& [service, source] : c.places) {
      cert.Occurrences.push_back(
          {internText(&inv, "m"), internText(&inv, service), internText(&inv, source)});
    }
    inv.Certificates[kFp] = cert;
    std::string text = writeCbom(inv, {"korvanel-report", "0.1.0"});
    SCOPED_TRACE(c.places.front().first);
    if (&c == &cases[0]) expectValid(text);
    if (*c.want) {
      EXPECT_NE(text.find("\"certificateFileExtension\":\"" + std::string(c.want) + "\""),
                std::string::npos);
    } else {
      EXPECT_EQ(text.find("certificateFileExtension"), std::string::npos);
    }
  }
}

// An occurrence's context names the source only where the service does not
// imply it, or where the service itself holds "; source=".
TEST(CbomWriter, OccurrenceContextNamesTheSourceOnlyWhereNeeded) {
  const std::string dir = "Selected certificate directory";
  const std::pair<std::string, std::string> cases[][2] = {
      {{dir + ": a.pem", dir}, {"service=" + dir + ": a.pem", ""}},
      {{"Windows Certificate Store", "Windows Certificate Store"},
       {"service=Windows Certificate Store", ""}},
      {{"10.0.0.1:443 chain-depth-1", "Authorized TLS target"},
       {"service=10.0.0.1:443 chain-depth-1", ""}},
      {{dir + ": a.pem", "Authorized TLS target"},
       {"service=" + dir + ": a.pem; source=Authorized TLS target", ""}},
      {{dir + ": x; source=" + dir, dir},
       {"service=" + dir + ": x; source=" + dir + "; source=" + dir, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[1].first);
    Inventory inv;
    AlgorithmInfo key = classifyKey("ECDSA-P-256");
    addAlgorithm(&inv, key);
    Certificate cert;
    cert.Fingerprint = kFp;
    cert.NotAfterDate = "2030-01-01";
    cert.KeyAlgorithmRef = algorithmRef(key);
    cert.Occurrences.push_back(
        {internText(&inv, "m"), internText(&inv, c[0].first), internText(&inv, c[0].second)});
    inv.Certificates[kFp] = cert;
    std::string text = writeCbom(inv, {"korvanel-report", "0.1.0"});
    EXPECT_NE(text.find("\"additionalContext\":\"" + c[1].first + "\"}"), std::string::npos)
        << text;
  }
}

// A spread that works on a window of pieces at once, each on a thread of
// its own and the last first, then takes them in order: the bytes must not
// depend on which piece was written when.
SpreadWork scrambled(size_t threads, size_t* taken) {
  SpreadWork spread;
  spread.Threads = threads;
  spread.Run = [taken](size_t count, size_t window, const auto& work, const auto& take) {
    for (size_t base = 0; base < count; base += window) {
      const size_t end = std::min(count, base + window);
      std::vector<std::thread> pool;
      for (size_t i = end; i-- > base;)
        pool.emplace_back([&work, i, window] { work(i, i % window); });
      for (std::thread& t : pool) t.join();
      for (size_t i = base; i < end; ++i) take(i, i % window), ++*taken;
    }
  };
  return spread;
}

TEST(CbomWriter, PiecesMakeTheSameTextOnAnyNumberOfThreads) {
  Inventory many = richInventory();
  // Enough certificates for many pieces, and one seen in so many places
  // that it is a piece larger than the others by itself.
  for (int i = 0; i < 3000; ++i) {
    Certificate c = many.Certificates.begin()->second;
    char hex[65];
    std::snprintf(hex, sizeof hex, "%064x", i);
    c.Fingerprint = hex;
    if (i == 1500) {
      for (int m = 0; m < 20000; ++m) {
        c.Occurrences.push_back({internText(&many, "HOST-" + std::to_string(m)),
                                 c.Occurrences[0].Service, c.Occurrences[0].Source});
      }
    }
    many.Certificates[hex] = c;
  }
  normalize(&many);
  // Without algorithms a certificate is the first component, and without
  // anything no array has an element.
  Inventory noAlgorithms = richInventory();
  noAlgorithms.Algorithms.clear();
  struct Case {
    const char* name;
    Inventory inv;
    bool severalPieces;
  } cases[] = {{"nothing", Inventory(), false},
               {"one certificate", richInventory(), false},
               {"no algorithms", noAlgorithms, false},
               {"many certificates", many, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string whole = writeCbom(c.inv, {"korvanel-report", "0.1.0"});
    ASSERT_EQ(whole.back(), '\n');
    for (size_t threads : {1, 2, 8}) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      std::string joined;
      size_t pieces = 0, taken = 0;
      writeCbom(
          c.inv, {"korvanel-report", "0.1.0"},
          [&](std::string_view p) {
            joined.append(p);
            ++pieces;
          },
          scrambled(threads, &taken));
      EXPECT_TRUE(joined == whole) << "the texts differ";
      if (c.severalPieces) {
        EXPECT_GT(pieces, 10u);
        if (threads > 1) {
          EXPECT_EQ(taken + 1, pieces);
        }
      }
    }
  }
  expectValid(writeCbom(noAlgorithms, {"korvanel-report", "0.1.0"}));
}

}  // namespace
}  // namespace cbom
