#include "collectors/pem_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "certs/test_certs.h"
#include "platform/test_fs.h"

namespace collectors {
namespace {

using testfs::TempDir;

constexpr char kService[] = "Selected certificate directory: ";
constexpr char kLimitWarning[] =
    "Certificate directory limit reached; inspect remaining files separately";

// Distinct certificates, made once per process.
const std::string& certDer(size_t i) {
  static std::vector<std::string> made;
  while (made.size() <= i) {
    testcerts::CertProfile profile;
    profile.subject = {{"CN", "cert-" + std::to_string(made.size()) + ".test"}};
    profile.serial = static_cast<long>(made.size()) + 1;
    made.push_back(testcerts::makeCert(profile, testcerts::ecKey("P-256")));
  }
  return made[i];
}

std::string certPem(size_t i) { return testcerts::toPem(certDer(i)); }

// A stored record as the tests look at it.
struct Record {
  std::string service;
  std::string fingerprint;
  bool operator==(const Record&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << "{" << r.service << ", " << r.fingerprint.substr(0, 12) << "}";
}

Record recordOf(const std::string& name, size_t cert) {
  return {kService + name, testcerts::sha256Hex(certDer(cert))};
}

std::vector<Record> records(const inventory::RunInventory& inv) {
  std::vector<Record> out;
  if (!inv.assets) return out;
  for (const inventory::Asset& a : *inv.assets) {
    EXPECT_EQ(a.Source, "Selected certificate directory");
    out.push_back({a.Service, a.Fingerprint});
  }
  return out;
}

std::vector<std::string> warnings(const inventory::RunInventory& inv) {
  return inv.warnings ? *inv.warnings : std::vector<std::string>{};
}

// Scans on its own thread so that a scan that blocks fails the test
// instead of hanging it, reading ahead or not.
inventory::RunInventory scanOnce(const std::string& root, int limit, bool readAhead) {
  auto inv = std::make_shared<inventory::RunInventory>();
  bool finished = testfs::finishesWithin(
      [inv, root, limit, readAhead] { internal::scanPEM(*inv, root, limit, readAhead); },
      std::chrono::seconds(60));
  EXPECT_TRUE(finished) << "scanning " << root << " did not finish";
  if (!finished) return inventory::RunInventory{};
  return std::move(*inv);
}

// Scans both ways, which must record and warn alike; the result of the
// scan as the agent runs it.
inventory::RunInventory scan(const std::string& root, int limit = 500) {
  inventory::RunInventory inlined = scanOnce(root, limit, false);
  inventory::RunInventory ahead = scanOnce(root, limit, true);
  EXPECT_EQ(records(ahead), records(inlined)) << "reading ahead and not differ";
  EXPECT_EQ(warnings(ahead), warnings(inlined)) << "reading ahead and not differ";
  EXPECT_EQ(ahead.assets.has_value(), inlined.assets.has_value());
  return ahead;
}

TEST(FileExtension, IsTheLowerCasedTailOfTheFinalElement) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"a.pem", ".pem"},
      {"CERT.PEM", ".pem"},
      {"a.Crt", ".crt"},
      {".pem", ".pem"},
      {"a.pem.bak", ".bak"},
      {"README", ""},
      {"a.", "."},
      {"dir.pem/README", ""},
      {"dir.pem\\README", ""},
      {"C:\\certs\\x.CER", ".cer"},
      {"/a/b.d/c", ""},
      {"x.\xC3\x84", ".\xC3\xA4"},  // non-ASCII letters are mapped too
  };
  for (const Case& c : cases) EXPECT_EQ(fileExtension(c.path), c.ext) << c.path;
}

TEST(IsCertificateFileName, ReadsThreeExtensionsInAnyCase) {
  struct Case {
    const char* path;
    bool read;
  } cases[] = {
      {"a.pem", true},
      {"CERT.PEM", true},
      {"a.Crt", true},
      {"x.cEr", true},
      {".pem", true},
      {"C:\\certs\\x.CER", true},
      {"a.pem.bak", false},
      {"a.der", false},
      {"pem", false},
      {"a.pe", false},
      {"a.pemm", false},
      {"dir.pem/README", false},
      {"a.\xEF\xBD\x90"
       "em",
       false},  // FULLWIDTH p: lower-cases to itself
      {"a.\xC4\xB0"
       "em",
       false},  // I WITH DOT ABOVE lower-cases to an ASCII i
  };
  for (const Case& c : cases) EXPECT_EQ(isCertificateFileName(c.path), c.read) << c.path;
}

TEST(BaseName, IsTheFinalElementWithoutVolumeOrTrailingSeparators) {
  struct Case {
    const char* path;
    const char* base;
  } cases[] = {
      {"x.pem", "x.pem"},
      {"/etc/ssl/certs/ca.pem", "ca.pem"},
      {"certs/sub/a.crt", "a.crt"},
      {"certs/sub/", "sub"},
      {"certs/sub//", "sub"},
      {"C:\\a\\b.pem", "b.pem"},
      {"C:/a/b.pem", "b.pem"},
      {"C:b.pem", "b.pem"},
      {"C:\\a\\dir\\", "dir"},
      {"\\\\server\\share\\x.crt", "x.crt"},
      {"//server/share/x.crt", "x.crt"},
      {"\\\\server\\share\\dir\\\\", "dir"},
      {"\\\\server\\share", ""},
      {"\\\\server\\share\\", ""},
      {"a\\b/c.cer", "c.cer"},
      {"/", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(baseName(c.path), c.base) << c.path;
}

TEST(MentionsPrivateKey, MatchesTheThreeOpeningsAsPlainBytes) {
  struct Case {
    std::string data;
    bool mentions;
  } cases[] = {
      {"-----BEGIN PRIVATE KEY-----\n", true},
      {"-----BEGIN RSA PRIVATE KEY-----\n", true},
      {"-----BEGIN EC PRIVATE KEY-----\n", true},
      {"text -----BEGIN PRIVATE KEY", true},  // closing hyphens not needed
      {"------BEGIN EC PRIVATE KEY", true},   // a sixth hyphen before still holds five
      {std::string("\0\x30\x82", 3) + "-----BEGIN RSA PRIVATE KEY", true},
      {"-----BEGIN CERTIFICATE-----\n-----BEGIN PRIVATE KEY-----", true},
      {"-----BEGIN ENCRYPTED PRIVATE KEY-----\n", false},
      {"-----BEGIN DSA PRIVATE KEY-----\n", false},
      {"-----BEGIN OPENSSH PRIVATE KEY-----\n", false},
      {"-----BEGIN PUBLIC KEY-----\n", false},
      {"-----BEGIN private key-----\n", false},
      {"----BEGIN PRIVATE KEY-----\n", false},
      {"-----BEGIN  PRIVATE KEY-----\n", false},
      {"-----BEGIN\nPRIVATE KEY-----\n", false},
      {"-----BEGIN PRIVATE KE", false},
      {"-----END PRIVATE KEY-----\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mentionsPrivateKey(c.data), c.mentions) << c.data;
}

TEST(ScanPEM, ReadsOnlyCertificateExtensionsInAnyCase) {
  struct Case {
    const char* name;
    bool read;
  } cases[] = {
      {"CERT.PEM", true}, {"a.Crt", true},      {"b.cer", true},   {".pem", true},
      {"c.pEm", true},    {"a.pem.bak", false}, {"a.der", false},  {"README", false},
      {"pem", false},     {"d.pem~", false},    {"e.pemx", false}, {"f.xpem", false},
  };
  TempDir t;
  std::vector<Record> want;
  size_t i = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(testfs::writeFile(t / c.name, certPem(i)));
    if (c.read) want.push_back(recordOf(c.name, i));
    ++i;
  }
  // The walk visits names in byte order, and so records them.
  std::sort(want.begin(), want.end(),
            [](const Record& a, const Record& b) { return a.service < b.service; });
  inventory::RunInventory inv = scan(t.path());
  EXPECT_EQ(records(inv), want);
  EXPECT_EQ(warnings(inv), std::vector<std::string>{});
}

TEST(ScanPEM, SkipsWholeFilesThatNameAPrivateKey) {
  const std::string pkcs8 = testcerts::privateKeyPem(testcerts::ecKey("P-256"));
  const std::string body = "MHcCAQEEIA==\n";
  struct Case {
    const char* name;
    std::string content;
    bool recorded;
  } cases[] = {
      {"a-pkcs8.pem", certPem(0) + pkcs8, false},
      {"b-pkcs8-first.pem", pkcs8 + certPem(1), false},
      {"c-rsa.pem",
       certPem(2) + "-----BEGIN RSA PRIVATE KEY-----\n" + body + "-----END RSA PRIVATE KEY-----\n",
       false},
      {"d-ec.pem",
       certPem(3) + "-----BEGIN EC PRIVATE KEY-----\n" + body + "-----END EC PRIVATE KEY-----\n",
       false},
      {"e-marker-in-text.crt", "notes: -----BEGIN PRIVATE KEY\n" + certPem(4), false},
      {"f-encrypted.pem",
       certPem(5) + "-----BEGIN ENCRYPTED PRIVATE KEY-----\n" + body +
           "-----END ENCRYPTED PRIVATE KEY-----\n",
       true},
      {"g-public-key.pem",
       certPem(6) + "-----BEGIN PUBLIC KEY-----\n" + body + "-----END PUBLIC KEY-----\n", true},
  };
  TempDir t;
  std::vector<Record> want;
  size_t i = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(testfs::writeFile(t / c.name, c.content));
    if (c.recorded) want.push_back(recordOf(c.name, i));
    ++i;
  }
  EXPECT_EQ(records(scan(t.path())), want);
}

// A PEM certificate padded with trailing text to the given size.
std::string paddedPem(size_t cert, size_t size) {
  std::string s = certPem(cert);
  s.resize(size, 'x');
  return s;
}

TEST(ScanPEM, ReadsFilesUpToTwoMebibytes) {
  TempDir t;
  ASSERT_TRUE(testfs::writeFile(t / "a-at-limit.pem", paddedPem(0, 2097152)));
  ASSERT_TRUE(testfs::writeFile(t / "b-over-limit.pem", paddedPem(1, 2097153)));
  ASSERT_TRUE(testfs::writeFile(t / "c-far-over.pem", paddedPem(2, 3 * 1024 * 1024)));
  EXPECT_EQ(records(scan(t.path())), std::vector<Record>{recordOf("a-at-limit.pem", 0)});
}

// The size bound is on the size the walk reports, a link's own; through the
// link only the first 2 MiB and one byte of its target are read.
TEST(ScanPEM, BoundsALinkedFileByTheWalksSizeAndTheReadCap) {
  TempDir t, elsewhere;
  ASSERT_TRUE(testfs::writeFile(elsewhere / "at-limit", paddedPem(0, 2097152)));
  ASSERT_TRUE(testfs::writeFile(elsewhere / "over-limit", paddedPem(1, 2097153)));
  // A certificate that ends on the cap's last byte, and one just past it.
  std::string tail = certPem(3);
  tail.pop_back();  // the final line feed
  std::string large = paddedPem(2, 2097153 - tail.size() - 1) + "\n" + tail;
  large += "\n" + certPem(4) + std::string(1024 * 1024, 'x');
  ASSERT_TRUE(testfs::writeFile(elsewhere / "large", large));
  if (!testfs::makeSymlink(elsewhere / "at-limit", t / "a.pem")) {
    GTEST_SKIP() << "no symbolic links here";
  }
  ASSERT_TRUE(testfs::makeSymlink(elsewhere / "over-limit", t / "b.pem"));
  ASSERT_TRUE(testfs::makeSymlink(elsewhere / "large", t / "c.pem"));
  EXPECT_EQ(records(scan(t.path())),
            (std::vector<Record>{recordOf("a.pem", 0), recordOf("b.pem", 1), recordOf("c.pem", 2),
                                 recordOf("c.pem", 3)}));
}

TEST(ScanPEM, ReadsLinkedFilesButNeverEntersLinks) {
  TempDir t, elsewhere;
  std::string outside = elsewhere / "outside";
  ASSERT_TRUE(testfs::makeDir(outside));
  ASSERT_TRUE(testfs::writeFile(testfs::join(outside, "hidden.pem"), certPem(0)));
  ASSERT_TRUE(testfs::writeFile(elsewhere / "target.txt", certPem(1)));
  ASSERT_TRUE(testfs::writeFile(t / "z-plain.pem", certPem(2)));
  if (!testfs::makeSymlink(elsewhere / "target.txt", t / "link.pem")) {
    GTEST_SKIP() << "no symbolic links here";
  }
  ASSERT_TRUE(testfs::makeSymlink(outside, t / "dir-link"));
  ASSERT_TRUE(testfs::makeSymlink(outside, t / "dir-link.pem"));
  ASSERT_TRUE(testfs::makeSymlink(t / "loop-b.pem", t / "loop-a.pem"));
  ASSERT_TRUE(testfs::makeSymlink(t / "loop-a.pem", t / "loop-b.pem"));
  ASSERT_TRUE(testfs::makeSymlink(t / "nothing.pem", t / "dangling.pem"));
  ASSERT_TRUE(testfs::makeSymlink(t.path(), t / "self"));

  inventory::RunInventory inv = scan(t.path());
  EXPECT_EQ(records(inv),
            (std::vector<Record>{recordOf("link.pem", 1), recordOf("z-plain.pem", 2)}));
  EXPECT_EQ(warnings(inv), std::vector<std::string>{});
}

// Opening a FIFO for reading waits for a writer: neither it nor a link to
// it may stop the scan.
TEST(ScanPEM, PassesOverFifosAtOnce) {
  TempDir t;
  if (!testfs::makeFifo(t / "x.pem")) GTEST_SKIP() << "no FIFOs here";
  ASSERT_TRUE(testfs::makeSymlink(t / "x.pem", t / "link-to-fifo.pem"));
  ASSERT_TRUE(testfs::writeFile(t / "z.pem", certPem(0)));
  EXPECT_EQ(records(scan(t.path())), std::vector<Record>{recordOf("z.pem", 0)});
}

TEST(ScanPEM, RecordsInWalkOrderAndFileOrder) {
  TempDir t;
  ASSERT_TRUE(testfs::writeFile(t / "b.pem", certPem(0)));
  ASSERT_TRUE(testfs::writeFile(t / "A.pem", certPem(1) + "between\n" + certPem(2)));
  ASSERT_TRUE(testfs::makeDir(t / "a-sub"));
  ASSERT_TRUE(testfs::writeFile(testfs::join(t / "a-sub", "y.cer"), certDer(3)));  // DER
  ASSERT_TRUE(testfs::writeFile(t / "c.crt", certPem(4)));
  EXPECT_EQ(records(scan(t.path())),
            (std::vector<Record>{recordOf("A.pem", 1), recordOf("A.pem", 2), recordOf("y.cer", 3),
                                 recordOf("b.pem", 0), recordOf("c.crt", 4)}));
}

TEST(ScanPEM, SameNameInTwoDirectoriesSharesOneService) {
  TempDir t;
  for (const char* dir : {"one", "two"}) {
    ASSERT_TRUE(testfs::makeDir(t / dir));
    ASSERT_TRUE(testfs::writeFile(testfs::join(t / dir, "x.pem"), certPem(0)));
  }
  ASSERT_TRUE(testfs::makeDir(t / "three"));
  ASSERT_TRUE(testfs::writeFile(testfs::join(t / "three", "x.pem"), certPem(1)));
  // The same certificate under the same name is one record.
  EXPECT_EQ(records(scan(t.path())),
            (std::vector<Record>{recordOf("x.pem", 0), recordOf("x.pem", 1)}));
}

TEST(ScanPEM, LimitCountsFilesThatYieldCertificates) {
  struct Case {
    const char* name;
    int certFiles;
    int emptyFiles;  // named .pem, yield nothing
    int limit;
    int recorded;
    bool warned;
  } cases[] = {
      {"below", 499, 0, 500, 499, false},
      {"exactly", 500, 0, 500, 500, true},
      {"one over", 501, 0, 500, 500, true},
      {"non-yielding files do not count", 499, 30, 500, 499, false},
      {"zero", 3, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    // Certificate files and empty ones interleave in walk order.
    for (int i = 0; i < c.certFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%04d.pem", i);
      ASSERT_TRUE(testfs::writeFile(t / name, certPem(static_cast<size_t>(i))));
    }
    for (int i = 0; i < c.emptyFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%04d-empty.pem", i * 10);
      ASSERT_TRUE(testfs::writeFile(t / name, "no certificate here\n"));
    }
    inventory::RunInventory inv = scan(t.path(), c.limit);
    std::vector<Record> got = records(inv);
    ASSERT_EQ(static_cast<int>(got.size()), c.recorded);
    // The first files in walk order are the ones recorded.
    for (int i = 0; i < c.recorded; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "f%04d.pem", i);
      EXPECT_EQ(got[static_cast<size_t>(i)], recordOf(name, static_cast<size_t>(i)));
    }
    EXPECT_EQ(warnings(inv),
              c.warned ? std::vector<std::string>{kLimitWarning} : std::vector<std::string>{});
  }
}

TEST(ScanPEM, LimitCountsFilesNotCertificates) {
  TempDir t;
  ASSERT_TRUE(testfs::writeFile(t / "a.pem", certPem(0) + certPem(1) + certPem(2)));
  ASSERT_TRUE(testfs::writeFile(t / "b.pem", certPem(3)));
  inventory::RunInventory inv = scan(t.path(), 1);
  EXPECT_EQ(records(inv), (std::vector<Record>{recordOf("a.pem", 0), recordOf("a.pem", 1),
                                               recordOf("a.pem", 2)}));
  EXPECT_EQ(warnings(inv), std::vector<std::string>{kLimitWarning});
}

// A root that cannot be read records nothing and says so, with the error
// that names it, before the limit warning: missing, below a file (not a
// directory), without permission, or what a Windows command line makes of
// a quoted folder that ends in a backslash ("C:\My Certs\" -out C:\q.json
// makes the rest of the line the folder's name).
TEST(ScanPEM, UnreadableRootIsWarned) {
  TempDir t;
  ASSERT_TRUE(testfs::writeFile(t / "file.pem", certPem(0)));
  std::string locked = t / "locked";
  ASSERT_TRUE(testfs::makeDir(locked));
  ASSERT_TRUE(testfs::writeFile(testfs::join(locked, "in.pem"), certPem(1)));
  bool lockable = !testfs::ignoresPermissions() && testfs::setMode(locked, 0);
  struct Case {
    const char* what;
    std::string root;
    const char* call;  // of the error text that names the root
  } cases[] = {
      {"missing", t / "missing", "lstat"},
      {"below a file", testfs::join(t / "file.pem", "x"), "lstat"},
      {"a quoting slip", t / "My Certs\" -out C:\\q.json", "lstat"},
      {"no permission", locked, "open"},
  };
  for (const Case& c : cases) {
    if (c.root == locked && !lockable) continue;  // permission bits do not bind this process
    for (int limit : {500, 0}) {
      inventory::RunInventory inv = scan(c.root, limit);
      EXPECT_FALSE(inv.assets.has_value()) << c.what;
      std::vector<std::string> got = warnings(inv);
      ASSERT_EQ(got.size(), limit == 0 ? 2u : 1u) << c.what;
      std::string start =
          "Certificate directory read: " + std::string(c.call) + " " + c.root + ": ";
      EXPECT_EQ(got[0].rfind(start, 0), 0u) << c.what << ": " << got[0];
      EXPECT_GT(got[0].size(), start.size()) << c.what;
      if (limit == 0) {
        EXPECT_EQ(got[1], kLimitWarning) << c.what;
      }
    }
  }
  // An empty directory that can be read is no such case.
  ASSERT_TRUE(testfs::makeDir(t / "empty"));
  EXPECT_EQ(warnings(scan(t / "empty")), std::vector<std::string>{});
}

TEST(ScanPEM, RootThatIsAFileIsScannedAlone) {
  TempDir t;
  ASSERT_TRUE(testfs::writeFile(t / "only.crt", certPem(0)));
  ASSERT_TRUE(testfs::writeFile(t / "other.pem", certPem(1)));
  EXPECT_EQ(records(scan(t / "only.crt")), std::vector<Record>{recordOf("only.crt", 0)});
  ASSERT_TRUE(testfs::writeFile(t / "notes.txt", certPem(2)));
  EXPECT_EQ(records(scan(t / "notes.txt")), std::vector<Record>{});
}

TEST(ScanPEM, WalkThatFailsIsWarnedBeforeTheLimit) {
  inventory::RunInventory inv = scan(std::string("certs\0x", 7), 0);
  EXPECT_EQ(warnings(inv),
            (std::vector<std::string>{"Certificate directory read: path contains a NUL byte",
                                      kLimitWarning}));
}

TEST(ScanPEM, PassesOverUnreadableEntriesWithoutWarning) {
  if (testfs::ignoresPermissions()) GTEST_SKIP() << "permission bits do not bind this process";
  TempDir t;
  std::string lockedDir = t / "locked-dir";
  ASSERT_TRUE(testfs::makeDir(lockedDir));
  ASSERT_TRUE(testfs::writeFile(testfs::join(lockedDir, "in.pem"), certPem(0)));
  ASSERT_TRUE(testfs::writeFile(t / "locked.pem", certPem(1)));
  ASSERT_TRUE(testfs::writeFile(t / "open.pem", certPem(2)));
  ASSERT_TRUE(testfs::setMode(lockedDir, 0));
  ASSERT_TRUE(testfs::setMode(t / "locked.pem", 0));
  inventory::RunInventory inv = scan(t.path());
  EXPECT_EQ(records(inv), std::vector<Record>{recordOf("open.pem", 2)});
  EXPECT_EQ(warnings(inv), std::vector<std::string>{});
}

}  // namespace
}  // namespace collectors
