/*
 * Tests the work list at two levels. The first test builds an inventory by hand with Fleet and
 * compares the complete CSV, line by line, with the expected rows, so a wrong order, a missing row
 * and an extra row all fail it. The second runs the report command on an evidence file in a
 * temporary directory and checks its exit codes and which output files exist afterwards. Its steps
 * build on each other: the list written by the first run is the existing file that the second run
 * must refuse.
 */
#include "report/worklist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cbom/classify.h"
#include "platform/test_fs.h"
#include "report/run.h"

namespace report {
namespace {

std::string fp(int n) {
  char buf[65];
  snprintf(buf, sizeof buf, "%064x", n);
  return buf;
}

struct Place {
  std::string machine, service, source;
};

// Builds an inventory piece by piece. Certificates are filed under fp(n), so a test can reach one
// again by its number, as it does to set a Role.
struct Fleet {
  cbom::Inventory inv;
  void machine(const std::string& name, const std::string& scannedAt,
               std::vector<std::string> warnings = {}) {
    inv.Machines[name] = cbom::Machine{name, scannedAt, "windows/amd64"};
    inv.Machines[name].WarningsKnown = true;
    inv.Machines[name].Warnings = std::move(warnings);
  }
  void cert(int n, const std::string& subject, const std::string& date, const std::string& key,
            const std::vector<Place>& places) {
    // The certificate holds only a reference to its algorithm, so the algorithm must be filed
    // under that same reference. Two certificates with the same key type simply store the same
    // entry twice.
    cbom::AlgorithmInfo info = cbom::classifyKey(key);
    inv.Algorithms[cbom::algorithmRef(info)] = info;
    cbom::Certificate& c = inv.Certificates[fp(n)];
    c.Fingerprint = fp(n);
    c.Subject = subject;
    c.NotAfterDate = date;
    c.KeyAlgorithmRef = cbom::algorithmRef(info);
    for (const Place& p : places) {
      // Occurrences hold references into the inventory's text table, not the strings;
      // writeWorklist looks the machine's name up there again.
      c.Occurrences.push_back({cbom::internText(&inv, p.machine), cbom::internText(&inv, p.service),
                               cbom::internText(&inv, p.source)});
    }
  }
};

// Splits at newlines and drops them; a final newline adds no empty line. A quoted field with a
// newline inside would be cut in two, so the texts used here have none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// One row per machine and asset to act on, by machine then tier then
// deadline; what is not to act on is left out.
TEST(Worklist, RowsPerMachineAndAssetToActOn) {
  Fleet f;
  // The latest scan of the fleet: expiry and staleness are measured from 2026-12-01.
  f.machine("HOST-B", "2026-12-01T10:00:00Z");
  f.machine("HOST-A", "2026-12-01T09:00:00Z",
            {"TLS endpoint unavailable: 10.0.0.9:443 (connect: refused)"});
  // 30 days of September, 31 of October and 30 of November make this scan 91 days old, enough for
  // a stale row.
  f.machine("OLD", "2026-09-01T00:00:00Z");
  // Three places but two rows: the two on HOST-A are joined with "; " in one where field, and
  // HOST-B gets its own row.
  f.cert(1, "CN=Weak", "2040-01-01", "RSA-1024",
         {{"HOST-A", "Selected certificate directory: weak.pem", "Selected certificate directory"},
          {"HOST-A", "Windows Certificate Store", "Windows Certificate Store"},
          {"HOST-B", "Windows Certificate Store", "Windows Certificate Store"}});
  // Still valid in 2032, past the first deadline of 2030, so it is listed; CN=Short, with the same
  // key, ends in June 2030 and is not.
  f.cert(2, "CN=Legacy", "2032-01-01", "RSA-2048", {{"HOST-A", "s", "x"}});
  f.cert(3, "CN=Modern", "2040-01-01", "ECDSA-P-256", {{"HOST-A", "s", "x"}});
  // Expires before its deadline, or its key is unknown: nothing to do.
  f.cert(4, "CN=Short", "2030-06-01", "RSA-2048", {{"HOST-A", "s", "x"}});
  f.cert(5, "CN=Unknown", "2040-01-01", "0", {{"HOST-A", "s", "x"}});
  // A trust-store root is its vendor's to replace: never on the list,
  // though broken now; an intermediate CA is the organisation's own.
  f.cert(7, "CN=Root", "2040-01-01", "RSA-1024", {{"HOST-A", "s", "x"}});
  // at() throws if the certificate is missing, where [] would quietly add an empty one.
  f.inv.Certificates.at(fp(7)).Role = cbom::kRoleTrustAnchor;
  f.cert(8, "CN=Issuing", "2040-01-01", "RSA-2048", {{"HOST-B", "s", "x"}});
  f.inv.Certificates.at(fp(8)).Role = cbom::kRoleIntermediateCa;
  // A text from the inputs that a spreadsheet would run.
  f.cert(6, "=HYPERLINK(\"x\")", "2020-01-01", "RSA-4096", {{"HOST-B", "s", "x"}});
  // The post-quantum key exchange keeps this endpoint off the list; no expected row names
  // 10.0.0.1.
  cbom::Endpoint hybrid{"HOST-B", "10.0.0.1:443",   "1.3", "TLS_AES_128_GCM_SHA256",
                        {},       "X25519MLKEM768", "",    0};
  // No key exchange group is given, so the size is unknown and the earlier deadline, 2030,
  // applies. The chain's first fingerprint fills the sha256 column, though certificate 3 itself
  // was only placed on HOST-A.
  cbom::Endpoint classic{
      "HOST-B", "10.0.0.2:443", "1.2", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", {fp(3)}, "", "", 0};
  f.inv.Endpoints[cbom::endpointKey(hybrid)] = hybrid;
  f.inv.Endpoints[cbom::endpointKey(classic)] = classic;
  cbom::normalize(&f.inv);

  std::vector<std::string> got = lines(writeWorklist(f.inv));
  // Names and assets sort as bytes: "=" comes before "C", which puts the HYPERLINK row ahead of
  // CN=Weak, and "TLS endpoint" comes before "certificate" because capitals precede small letters.
  // On HOST-A, Legacy precedes Modern by year, 2030 before 2035.
  const std::vector<std::string> want = {
      "machine,tier,deadline,asset,name,sha256,where,reason",
      "HOST-A,broken now,now,certificate,CN=Weak," + fp(1) +
          ",Selected certificate directory: weak.pem (Selected certificate directory); Windows "
          "Certificate Store (Windows Certificate Store),RSA-PKCS1-1.5-1024: under 112-bit "
          "security",
      "HOST-A,quantum-vulnerable,\"deprecated after 2030, disallowed after 2035\",certificate,"
      "CN=Legacy," +
          fp(2) + ",s (x),RSA-PKCS1-1.5-2048: broken by a quantum computer",
      "HOST-A,quantum-vulnerable,disallowed after 2035,certificate,CN=Modern," + fp(3) +
          ",s (x),ECDSA-P-256: broken by a quantum computer",
      "HOST-A,unknown,,coverage gap,unreachable endpoint,,,TLS endpoint unavailable: "
      "10.0.0.9:443 (connect: refused)",
      "HOST-B,broken now,now,certificate,\"'=HYPERLINK(\"\"x\"\")\"," + fp(6) +
          ",s (x),\"expired 2020-01-01, before the latest scan (2026-12-01)\"",
      "HOST-B,broken now,now,certificate,CN=Weak," + fp(1) +
          ",Windows Certificate Store (Windows Certificate Store),RSA-PKCS1-1.5-1024: under "
          "112-bit security",
      "HOST-B,quantum-vulnerable,\"deprecated after 2030, disallowed after 2035\",TLS endpoint,"
      "10.0.0.2:443," +
          fp(3) +
          ",TLS 1.2 TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,\"ECDH: size unknown, the earlier "
          "deadline applies\"",
      "HOST-B,quantum-vulnerable,\"deprecated after 2030, disallowed after 2035\",certificate,"
      "CN=Issuing," +
          fp(8) + ",s (x),RSA-PKCS1-1.5-2048: broken by a quantum computer",
      "OLD,unknown,,coverage gap,stale,,,\"scanned 2026-09-01T00:00:00Z, 91 days before the "
      "latest scan\"",
  };
  EXPECT_EQ(got, want);
}

TEST(WorklistOption, WrittenOnceBesideTheOtherOutputsAndNeverOverwritten) {
  testfs::TempDir dir;
  // One certificate, broken now for its RSA-1024 key although it is valid until 2033. The subject
  // "Root" alone does not make it a trust anchor, so it stays on the list.
  const std::string evidence =
      "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",\"scannedAt\":"
      "\"2026-03-04T05:06:07Z\",\"platform\":\"windows/amd64\",\"assets\":[{\"service\":"
      "\"Windows Certificate Store\",\"protocol\":\"X.509 certificate\",\"suite\":\"Not "
      "applicable\",\"algorithm\":\"RSA-1024\",\"source\":\"Windows Certificate Store\","
      "\"fingerprint\":\"" +
      fp(7) +
      "\",\"evidence\":\"public-certificate; subject=Root; "
      "not-after=2033-01-01; trust=not-verified\"}]}\n";
  ASSERT_TRUE(testfs::writeFile(dir / "HOST-A.json", evidence));
  const std::string list = dir / "work.csv", html = dir / "r.html";
  ASSERT_EQ(runReport({"korvanel-report", "-worklist", list, dir / "HOST-A.json"}), 0);
  const std::string written = testfs::readFile(list);
  // The header and one row; as the only scan is also the latest, no stale row joins them.
  EXPECT_EQ(lines(written).size(), 2u);
  // The header's 52 characters and its newline put the first row at offset 53.
  EXPECT_EQ(written.find("HOST-A,broken now,now,certificate,Root,"), 53u);
  // An existing file is refused before anything is read or written.
  EXPECT_EQ(runReport({"korvanel-report", "-html", html, "-worklist", list, dir / "HOST-A.json"}),
            1);
  EXPECT_EQ(testfs::readFile(list), written);
  EXPECT_FALSE(std::filesystem::exists(html));
  // The same path for two outputs is a usage error.
  EXPECT_EQ(runReport({"korvanel-report", "-html", html, "-worklist", html, dir / "HOST-A.json"}),
            2);
  // The refused run before left no file at html, so the 2 comes from the repeated path, not from
  // an output that already exists.
  EXPECT_FALSE(std::filesystem::exists(html));
}

}  // namespace
}  // namespace report
