#include "certs/blob.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "certs/test_certs.h"

namespace certs {
namespace {

std::string certWithName(const std::string& cn) {
  testcerts::CertProfile profile;
  profile.subject = {{"CN", cn}};
  return testcerts::makeCert(profile, testcerts::ecKey("P-256"));
}

// The subjects of the stored records, in order.
std::vector<std::string> storedNames(const inventory::RunInventory& inv) {
  std::vector<std::string> names;
  if (!inv.assets) return names;
  for (const auto& a : *inv.assets) {
    size_t begin = a.Evidence.find("subject=") + 8;
    names.push_back(a.Evidence.substr(begin, a.Evidence.find(';', begin) - begin));
  }
  return names;
}

class BlobTest : public testing::Test {
 protected:
  BlobTest() : a_(certWithName("a.test")), b_(certWithName("b.test")), c_(certWithName("c.test")) {}
  std::string a_, b_, c_;
};

TEST_F(BlobTest, RecordsEveryPemCertificateInFileOrder) {
  inventory::RunInventory inv;
  std::string pem = "leading text\n" + testcerts::toPem(b_) + testcerts::toPem(a_) + "between\n" +
                    testcerts::toPem(c_);
  EXPECT_EQ(parsePublicCerts(inv, pem, "Selected certificate directory: x.pem",
                             "Selected certificate directory"),
            3);
  EXPECT_EQ(storedNames(inv), (std::vector<std::string>{"b.test", "a.test", "c.test"}));
  for (const auto& a : *inv.assets) {
    EXPECT_EQ(a.Service, "Selected certificate directory: x.pem");
    EXPECT_EQ(a.Source, "Selected certificate directory");
    EXPECT_EQ(a.Protocol, "X.509 certificate");
    EXPECT_EQ(a.Suite, "Not applicable");
  }
  EXPECT_EQ((*inv.assets)[0].Fingerprint, testcerts::sha256Hex(b_));
}

TEST_F(BlobTest, CountsWhatParsed) {
  std::string damaged = a_.substr(0, a_.size() - 1);  // DER one byte short
  const std::string privateKey = testcerts::privateKeyPem(testcerts::ecKey("P-256"));
  struct Case {
    std::string name, data;
    int count;
    std::vector<std::string> stored;
  } cases[] = {
      {"certificate and private key", testcerts::toPem(a_) + privateKey, 1, {"a.test"}},
      {"private key and certificate", privateKey + testcerts::toPem(a_), 1, {"a.test"}},
      {"DER", a_, 1, {"a.test"}},
      {"DER and a line feed", a_ + "\n", 0, {}},
      {"DER with a byte before it", "\n" + a_, 0, {}},
      {"text", "no certificate here\n", 0, {}},
      {"empty", "", 0, {}},
      {"only block damaged", testcerts::toPem(damaged), 0, {}},
      {"damaged and good block", testcerts::toPem(damaged) + testcerts::toPem(b_), 1, {"b.test"}},
      {"same certificate twice", testcerts::toPem(a_) + testcerts::toPem(a_), 2, {"a.test"}},
      {"other labels",
       testcerts::toPem(a_, "TRUSTED CERTIFICATE") + testcerts::toPem(a_, "X509 CERTIFICATE") +
           testcerts::toPem(a_, "certificate") + testcerts::toPem(a_, "CERTIFICATE REQUEST"),
       0,
       {}},
      {"block without END before a good block",
       "-----BEGIN CERTIFICATE-----\nMIIB\n" + testcerts::toPem(b_),
       1,
       {"b.test"}},
      {"block with mismatched END before a good block",
       "-----BEGIN CERTIFICATE-----\nMIIB\n-----END X509 CRL-----\n" + testcerts::toPem(b_),
       1,
       {"b.test"}},
      {"CRLF line ends",
       [&] {
         std::string crlf;
         for (char ch : testcerts::toPem(c_)) {
           if (ch == '\n') crlf += '\r';
           crlf += ch;
         }
         return crlf;
       }(),
       1,
       {"c.test"}},
  };
  for (const auto& c : cases) {
    inventory::RunInventory inv;
    EXPECT_EQ(parsePublicCerts(inv, c.data, "svc", "src"), c.count) << c.name;
    EXPECT_EQ(storedNames(inv), c.stored) << c.name;
  }
}

// A DER certificate whose subject carries PEM text: the PEM certificate in
// it wins, and the DER is read only when that PEM certificate is unusable.
TEST_F(BlobTest, DerIsTriedOnlyWithoutGoodPemCertificate) {
  struct Case {
    std::string name, embedded, stored;
  } cases[] = {
      {"good embedded block", testcerts::toPem(b_), "b.test"},
      {"damaged embedded block", testcerts::toPem(b_.substr(1)), "outer.test"},
  };
  for (const auto& c : cases) {
    testcerts::CertProfile profile;
    profile.subject = {{"CN", "outer.test"}, {"1.2.3.4", "\n" + c.embedded}};
    profile.issuer = {{"CN", "issuer"}};
    std::string outer = testcerts::makeCert(profile, testcerts::ecKey("P-256"));
    inventory::RunInventory inv;
    EXPECT_EQ(parsePublicCerts(inv, outer, "svc", "src"), 1) << c.name;
    EXPECT_EQ(storedNames(inv), std::vector<std::string>{c.stored}) << c.name;
  }
}

TEST_F(BlobTest, EmptyServiceIsTheSubjectName) {
  inventory::RunInventory inv;
  EXPECT_EQ(parsePublicCerts(inv, testcerts::toPem(a_) + testcerts::toPem(b_), "", "src"), 2);
  ASSERT_EQ(inv.assets->size(), 2u);
  EXPECT_EQ((*inv.assets)[0].Service, "a.test");
  EXPECT_EQ((*inv.assets)[1].Service, "b.test");
}

// Threads that read certificates, several at once, and then end: each gets
// the same records, and nothing the reader keeps between certificates is
// tied to a thread that has gone.
TEST_F(BlobTest, ReadsOnThreadsThatEnd) {
  std::string pem = testcerts::toPem(a_) + testcerts::toPem(b_);
  std::string p384 = testcerts::makeCert({}, testcerts::ecKey("P-384"));
  auto read = [&] {
    inventory::RunInventory inv;
    parsePublicCerts(inv, pem, "s", "src");
    parsePublicCerts(inv, p384, "s", "src");
    return inv.assets ? *inv.assets : std::vector<inventory::Asset>{};
  };
  const std::vector<inventory::Asset> want = read();
  ASSERT_EQ(want.size(), 3u);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::vector<inventory::Asset>> got(4);
    std::vector<std::thread> threads;
    for (auto& g : got) threads.emplace_back([&g, &read] { g = read(); });
    for (std::thread& t : threads) t.join();
    for (const auto& g : got) {
      ASSERT_EQ(g.size(), want.size());
      for (size_t i = 0; i < g.size(); ++i) {
        EXPECT_EQ(g[i].Fingerprint, want[i].Fingerprint);
        EXPECT_EQ(g[i].Algorithm, want[i].Algorithm);
      }
    }
  }
}

}  // namespace
}  // namespace certs
