#include "collectors/system_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "certs/test_certs.h"
#include "platform/fake_powershell_testutil.h"
#include "platform/process.h"

namespace collectors {
namespace {

using std::chrono::milliseconds;

constexpr char kFailed[] = "Windows certificate store read failed: ";

std::string certNamed(const std::string& cn) {
  testcerts::CertProfile profile;
  profile.subject = {{"CN", cn}};
  return testcerts::makeCert(profile, testcerts::ecKey("P-256"));
}

// A listing line: the certificate as one line of standard Base64.
std::string base64(const std::string& der) { return testcerts::toBase64(der); }

std::vector<std::string> fingerprints(const inventory::RunInventory& inv) {
  std::vector<std::string> out;
  if (inv.assets) {
    for (const inventory::Asset& a : *inv.assets) out.push_back(a.Fingerprint);
  }
  return out;
}

size_t recordCount(const inventory::RunInventory& inv) {
  return inv.assets ? inv.assets->size() : 0;
}

std::vector<std::string> warnings(const inventory::RunInventory& inv) {
  return inv.warnings ? *inv.warnings : std::vector<std::string>();
}

TEST(StoreCommand, ScriptAndArguments) {
  const std::string script =
      "Get-ChildItem -Path 'Cert:\\CurrentUser\\My','Cert:\\CurrentUser\\Root',"
      "'Cert:\\CurrentUser\\CA','Cert:\\LocalMachine\\My','Cert:\\LocalMachine\\Root',"
      "'Cert:\\LocalMachine\\CA' -ErrorAction SilentlyContinue | ForEach-Object { "
      "[Convert]::ToBase64String($_.RawData) }";
  EXPECT_EQ(kStoreScript, script);
  EXPECT_EQ(kStoreScript.size(), 253u);
  EXPECT_EQ(storeArguments(),
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", script}));
  // It travels as one double-quoted Windows argument, unchanged inside.
  EXPECT_EQ(kStoreScript.find('"'), std::string_view::npos);
  EXPECT_EQ(platform::quoteWindowsArg(kStoreScript), "\"" + script + "\"");
}

// A certificate whose Base64 ends in padding.
std::string paddedCert(const std::string& cn) {
  for (std::string name = cn;; name += "x") {
    std::string der = certNamed(name);
    if (der.size() % 3 != 0) return der;
  }
}

class SystemStore : public ::testing::Test {
 protected:
  platform::FakeDir fake_;
  platform::ScopedPath path_{{fake_.str()}};
};

TEST_F(SystemStore, RecordsEveryListedCertificate) {
  std::string a = certNamed("a.test"), b = certNamed("b.test"), c = paddedCert("c.test"),
              d = certNamed("d.test"), e = certNamed("e.test"), f = certNamed("f.test"),
              g = certNamed("g.test");
  std::string unpadded = base64(c);
  while (unpadded.back() == '=') unpadded.pop_back();
  std::string withBlank = base64(d);
  withBlank.insert(40, " ");
  std::string withTab = base64(d);
  withTab.insert(40, "\t");
  std::string splitByCr = base64(b);
  splitByCr.insert(30, "\r\r");
  const std::string listing =
      base64(a) + "\r\n" +                                                 // CRLF line end
      "\n  \t\n" +                                                         // blank lines
      "MIIB\n" +                                                           // too short
      "not base64 at all, but longer than sixty bytes in length!!!!!\n" +  //
      withBlank + "\n" + withTab + "\n" +                                  // refused inside
      unpadded + "\n" +                                                    // padding is mandatory
      splitByCr + "\n" +  // carriage returns inside are ignored
      "\xc2\xa0\xe3\x80\x80\t" + base64(g) + " \xe2\x80\xa8\v\n" +  // Unicode white space
      base64(a) + "\n" +                                            // listed again
      base64(testcerts::toPem(e)) + "\n" +                          // the decoded bytes may be PEM
      base64(f);  // the last line has no line feed
  fake_.writeFile("listing", listing);
  fake_.script("args got\ncat listing\n");

  inventory::RunInventory inv;
  systemStore(inv);

  EXPECT_EQ(fake_.readFile("got"), std::string("-NoProfile") + '\0' + "-NonInteractive" + '\0' +
                                       "-Command" + '\0' + std::string(kStoreScript) + '\0');
  EXPECT_EQ(warnings(inv), std::vector<std::string>());
  // a once, though listed twice (one store and another share the Service).
  ASSERT_EQ(fingerprints(inv),
            (std::vector<std::string>{testcerts::sha256Hex(a), testcerts::sha256Hex(b),
                                      testcerts::sha256Hex(g), testcerts::sha256Hex(e),
                                      testcerts::sha256Hex(f)}));
  for (const inventory::Asset& asset : *inv.assets) {
    EXPECT_EQ(asset.Service, "Windows Certificate Store");
    EXPECT_EQ(asset.Source, "Windows Certificate Store");
    EXPECT_EQ(asset.Protocol, "X.509 certificate");
    EXPECT_EQ(asset.Suite, "Not applicable");
  }
}

// Lines listed again (trimmed alike) are passed over; past the number of
// distinct lines the collector remembers, every line is still read and a
// certificate seen before still gives one record.
TEST(StoreListing, RepeatedLinesAndMoreDistinctLinesThanRemembered) {
  std::string a = certNamed("a.test"), b = certNamed("b.test"), c = certNamed("c.test");
  std::string listing = base64(a) + "\n \t" + base64(a) + "\r\n" + base64(b) + "\n";
  // Distinct lines that decode to bytes that are no certificate.
  for (int i = 0; i < 70000; ++i) {
    std::string junk = std::to_string(i);
    junk.resize(48, '.');
    listing += base64(junk) + "\n";
  }
  listing += base64(a) + "\n" + base64(c) + "\n" + base64(b) + "\n" + base64(c) + "\n";
  inventory::RunInventory inv;
  addStoreListing(inv, listing);
  EXPECT_EQ(fingerprints(inv),
            (std::vector<std::string>{testcerts::sha256Hex(a), testcerts::sha256Hex(b),
                                      testcerts::sha256Hex(c)}));
  EXPECT_EQ(warnings(inv), std::vector<std::string>());
}

TEST_F(SystemStore, FailedRunsRecordNothing) {
  const std::string good = base64(certNamed("good.test")) + "\n";
  fake_.writeFile("listing", good + good);
  // Exactly the cap in total: the listing, then a line that is not Base64.
  fake_.writeFile("filler",
                  "#" + std::string(platform::kMaxProgramOutput - 2 * good.size() - 2, 'A'));
  struct Case {
    const char* script;
    milliseconds limit;
    std::string warning;  // empty: none, and the listing's record
  } cases[] = {
      {"cat listing\n", milliseconds(20000), ""},
      {"cat listing\nexit 3\n", milliseconds(20000), "exit status 3"},
      {"cat listing\nsleep 30000\n", milliseconds(500), "exit status 1"},
      // The program has ended with status 0; what it started and left
      // holding the output does not cost its listing.
      {"cat listing\ngrandchild 30000\n", milliseconds(20000), ""},
      {"cat listing\ngrandchild 30000\nexit 3\n", milliseconds(20000), "exit status 3"},
      {"cat listing\ncat filler\nout 1\n", milliseconds(60000), ""},
      {"cat listing\ncat filler\nout 2\n", milliseconds(60000), "collector output exceeded 25 MB"},
  };
  for (const Case& c : cases) {
    inventory::RunInventory inv;
    fake_.script(c.script);
    systemStore(inv, "powershell.exe", c.limit);
    if (c.warning.empty()) {
      EXPECT_EQ(warnings(inv), std::vector<std::string>()) << c.script;
      EXPECT_EQ(recordCount(inv), 1u) << c.script;
    } else {
      EXPECT_EQ(warnings(inv), std::vector<std::string>{kFailed + c.warning}) << c.script;
      EXPECT_EQ(recordCount(inv), 0u) << c.script;
    }
  }
}

TEST_F(SystemStore, ProgramThatCannotBeStarted) {
  platform::FakeDir empty(false);
  {
    platform::ScopedPath path({empty.str()});
    inventory::RunInventory inv;
    systemStore(inv);
    EXPECT_EQ(warnings(inv), std::vector<std::string>{std::string(kFailed) +
                                                      "program \"powershell.exe\" not found on "
                                                      "the executable search path"});
    EXPECT_EQ(recordCount(inv), 0u);
  }
  {
    // Found only through a relative entry: refused, never run.
    fake_.writeFile("listing", base64(certNamed("x.test")) + "\n");
    fake_.script("cat listing\n");
    platform::ScopedCwd cwd(fake_.path().parent_path());
    platform::ScopedPath path({fake_.path().filename().string(), empty.str()});
    inventory::RunInventory inv;
    systemStore(inv);
    ASSERT_EQ(warnings(inv).size(), 1u);
    EXPECT_EQ(warnings(inv)[0].rfind(kFailed, 0), 0u);
    EXPECT_NE(warnings(inv)[0].find("refused"), std::string::npos) << warnings(inv)[0];
    EXPECT_EQ(recordCount(inv), 0u);
    EXPECT_FALSE(fake_.ran());
  }
}

}  // namespace
}  // namespace collectors
