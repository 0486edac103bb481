#include "collectors/tls_targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "certs/test_certs.h"
#include "certs/x509.h"
#include "platform/test_fs.h"

namespace collectors {
namespace {

std::string writeTargets(const std::string& name, const std::string& content) {
  std::string path = testfs::programTempDir() / ("korvanel_targets_" + name);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path;
}

std::string repeatLines(int n, const std::string& prefix) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += prefix + std::to_string(i) + ".test:443\n";
  return out;
}

// Runs the collector over content with a probe that refuses every
// endpoint, so that each probe shows up as one warning in file order.
std::vector<std::string> scanWithRefusingProbe(const std::string& name, const std::string& content,
                                               std::vector<Endpoint>* probed = nullptr) {
  inventory::RunInventory inv;
  scanTargetsWith(inv, writeTargets(name, content),
                  [&](const Endpoint& ep, TlsObservation*, std::string* err) {
                    if (probed) probed->push_back(ep);
                    *err = "refused";
                    return false;
                  });
  EXPECT_FALSE(inv.assets.has_value());
  return inv.warnings.value_or(std::vector<std::string>{});
}

std::string unavailable(const std::string& target) {
  return "TLS endpoint unavailable: " + target + " (refused)";
}

const std::string kLimit = "Maximum 100 explicitly authorized endpoints per run";
const std::string kBadLine = "Invalid host:port line (skipped)";
const std::string kBadPort = "Invalid port (skipped)";

TEST(ScanTargetsTest, FileRules) {
  const std::string longHost(65535 - 4, 'h');  // with ":443" exactly 65,535 bytes
  struct Case {
    std::string name, content;
    std::vector<std::string> warnings;
  } cases[] = {
      {"empty", "", {}},
      {"comments",
       "# first\n\n   \t\n  # indented comment\r\na.test:443\r\n#b.test:443\n",
       {unavailable("a.test:443")}},
      {"no_final_newline",
       "a.test:443\nb.test:444",
       {unavailable("a.test:443"), unavailable("b.test:444")}},
      {"trimmed", "  \t a.test:443 \t\r\n", {unavailable("a.test:443")}},
      {"invalid_lines",
       "hostonly\n:443\n[]:443\na.test:0\na.test:65536\na.test:65535\na.test:+443\na.test:0443\n"
       "[::1]:8443\na.test:\n",
       {kBadLine, kBadLine, kBadLine, kBadPort, kBadPort, unavailable("a.test:65535"),
        unavailable("a.test:+443"), unavailable("a.test:0443"), unavailable("[::1]:8443"),
        kBadPort}},
      {"byte_order_mark",
       "\xef\xbb\xbf# saved with a mark\nb.test:443\n",
       {kBadLine, unavailable("b.test:443")}},
      {"longest_line",
       longHost + ":443\nb.test:443\n",
       {unavailable(longHost + ":443"), unavailable("b.test:443")}},
      {"line_too_long",
       "a.test:443\n" + longHost + "h:443\nb.test:443\n",
       {unavailable("a.test:443"), "Targets read error: line longer than 65536 bytes"}},
      {"twice", "a.test:443\na.test:443\n", {unavailable("a.test:443"), unavailable("a.test:443")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanWithRefusingProbe(c.name, c.content), c.warnings) << c.name;
  }
}

TEST(ScanTargetsTest, ProbesAtMostOneHundredEndpointLines) {
  struct Case {
    std::string name, content;
    int probes;
    bool limited;
  } cases[] = {
      {"150_valid", repeatLines(150, "h"), 100, true},
      {"100_valid", repeatLines(100, "h"), 100, false},
      {"100_valid_with_comments",
       [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "# note\n\n h" + std::to_string(i) + ".test:443\n";
         return s;
       }(),
       100, false},
      // Invalid endpoint lines count; the 101st line is not read at all.
      {"invalid_lines_count",
       "hostonly\n:443\na.test:0\n" + repeatLines(97, "h") + "last.test:443\nx\n", 97, true},
  };
  for (const auto& c : cases) {
    std::vector<Endpoint> probed;
    std::vector<std::string> warnings = scanWithRefusingProbe(c.name, c.content, &probed);
    EXPECT_EQ(static_cast<int>(probed.size()), c.probes) << c.name;
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), kLimit), c.limited ? 1 : 0) << c.name;
    if (c.limited) {
      EXPECT_EQ(warnings.back(), kLimit) << c.name;
    }
  }
}

TEST(ScanTargetsTest, PassesHostWithoutBracketsAndPortValue) {
  std::vector<Endpoint> probed;
  scanWithRefusingProbe("endpoints", "[::1]:0443\nexample.test:+8443\n", &probed);
  ASSERT_EQ(probed.size(), 2u);
  EXPECT_EQ(probed[0].host, "::1");
  EXPECT_EQ(probed[0].port, 443);
  EXPECT_EQ(probed[0].target, "[::1]:0443");
  EXPECT_EQ(probed[1].host, "example.test");
  EXPECT_EQ(probed[1].port, 8443);
}

TEST(ScanTargetsTest, UnreadableFile) {
  std::string missing = testfs::programTempDir() / "korvanel_targets_missing" + "/none";
  inventory::RunInventory inv;
  int probes = 0;
  scanTargetsWith(inv, missing, [&](const Endpoint&, TlsObservation*, std::string*) {
    ++probes;
    return false;
  });
  EXPECT_EQ(probes, 0);
  ASSERT_TRUE(inv.warnings.has_value());
  ASSERT_EQ(inv.warnings->size(), 1u);
  EXPECT_EQ((*inv.warnings)[0].rfind("Targets file: open " + missing + ": ", 0), 0u)
      << (*inv.warnings)[0];
}

TEST(ScanTargetsTest, DirectoryInsteadOfFile) {
  std::string dir = testfs::programTempDir() / "korvanel_targets_dir";
  std::filesystem::create_directories(dir);
  inventory::RunInventory inv;
  scanTargetsWith(inv, dir, [](const Endpoint&, TlsObservation*, std::string*) { return false; });
  ASSERT_TRUE(inv.warnings.has_value());
  ASSERT_EQ(inv.warnings->size(), 1u);
  const std::string& w = (*inv.warnings)[0];
  // POSIX opens a directory and fails the read; Windows fails the open.
  EXPECT_TRUE(w.rfind("Targets read error: read " + dir + ": ", 0) == 0 ||
              w.rfind("Targets file: open " + dir + ": ", 0) == 0)
      << w;
  EXPECT_EQ(w.find('\n'), std::string::npos) << w;
}

certs::Certificate parsed(const std::string& der) {
  certs::Certificate cert;
  EXPECT_TRUE(certs::parseCertificate(certs::asBytes(der), &cert));
  return cert;
}

TEST(RecordObservationTest, ChainThenEndpointRecord) {
  testcerts::CertProfile caProfile;
  caProfile.subject = {{"CN", "Test CA"}};
  caProfile.ca = true;
  testcerts::CertProfile leafProfile;
  leafProfile.subject = {{"CN", "leaf.test"}};
  leafProfile.issuer = caProfile.subject;
  std::string caDer = testcerts::makeCert(caProfile, testcerts::ecKey("P-384"));
  std::string leafDer =
      testcerts::makeCert(leafProfile, testcerts::rsaKey(2048), &testcerts::ecKey("P-384"));

  TlsObservation seen;
  seen.version = 0x0303;
  seen.suite = 0xC030;
  seen.chain = {parsed(leafDer), parsed(caDer)};
  seen.group = "x25519";
  seen.signatureScheme = "rsa_pss_rsae_sha256";
  TlsObservation otherExchange = seen;
  otherExchange.group = "secp384r1";
  otherExchange.signatureScheme = "rsa_pkcs1_sha256";
  inventory::RunInventory inv;
  recordObservation(inv, "example.test:443", seen);
  recordObservation(inv, "example.test:443", seen);  // the same observation is stored once
  // The group and the signature scheme are not part of the records.
  recordObservation(inv, "example.test:443", otherExchange);
  ASSERT_TRUE(inv.assets.has_value());
  ASSERT_EQ(inv.assets->size(), 3u);
  const auto& a = *inv.assets;
  const std::string suite = "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384";
  EXPECT_EQ(a[0].Service, "example.test:443");
  EXPECT_EQ(a[0].Algorithm, "RSA-2048");
  EXPECT_EQ(a[0].Fingerprint, testcerts::sha256Hex(leafDer));
  EXPECT_EQ(a[1].Service, "example.test:443 chain-depth-1");
  EXPECT_EQ(a[1].Algorithm, "ECDSA-P-384");
  EXPECT_EQ(a[1].Fingerprint, testcerts::sha256Hex(caDer));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(a[i].Protocol, "TLS 1.2");
    EXPECT_EQ(a[i].Suite, suite);
    EXPECT_EQ(a[i].Source, "Authorized TLS target");
  }
  EXPECT_EQ(a[2].Service, "example.test:443");
  EXPECT_EQ(a[2].Protocol, "TLS 1.2");
  EXPECT_EQ(a[2].Suite, suite);
  EXPECT_EQ(a[2].Algorithm, suite);
  EXPECT_EQ(a[2].Source, "Authorized TLS target");
  EXPECT_EQ(a[2].Fingerprint, "");
  EXPECT_EQ(a[2].Evidence,
            "observed-negotiated-cipher; trust=not-verified; active-probe=explicitly-authorized");
  EXPECT_FALSE(inv.warnings.has_value());

  seen.suite = 0x1302;  // other parameters: new records
  seen.version = 0x0304;
  recordObservation(inv, "example.test:443", seen);
  EXPECT_EQ(inv.assets->size(), 6u);
}

TEST(RecordObservationTest, NoCertificateIsAWarningAndNoRecord) {
  inventory::RunInventory inv;
  recordObservation(inv, "[::1]:8443", TlsObservation{0x0304, 0x1301, {}, "", ""});
  EXPECT_FALSE(inv.assets.has_value());
  ASSERT_TRUE(inv.warnings.has_value());
  EXPECT_EQ(*inv.warnings, std::vector<std::string>{"No peer certificate: [::1]:8443"});
}

}  // namespace
}  // namespace collectors
