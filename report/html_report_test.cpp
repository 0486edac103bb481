// The HTML report as the program writes it: from the store's history, and
// through the -html option.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "html/html.h"
#include "html/html_testutil.h"
#include "platform/test_fs.h"
#include "report/changes.h"
#include "report/run.h"
#include "report/trend.h"

namespace report {
namespace {

using namespace htmltest;
using html::StoreHistory;
using html::writeHtml;
using htmltest::Fleet;

// Three monthly scans of one machine whose name needs escaping: in
// November its endpoint's group became X25519MLKEM768, in December its
// certificate was replaced.
struct Months {
  Fleet oct, nov, dec;
  Months() {
    const std::string host = "WEB<1>&\"";
    const std::string tls13 = "TLS_AES_128_GCM_SHA256";
    for (auto [f, at] :
         {std::pair{&oct, "2026-10-05T08:00:00Z"}, std::pair{&nov, "2026-11-05T08:00:00Z"},
          std::pair{&dec, "2026-12-05T08:00:00Z"}}) {
      f->machine(host, at);
      const bool replaced = f == &dec;
      f->cert(fp(replaced ? 2 : 1), replaced ? "CN=new <leaf>" : "CN=old", "2030-06-01", "RSA-2048",
              {{host, "10.0.0.1:443", "tls"}});
      f->endpoint(host, "10.0.0.1:443", "1.3", tls13, {fp(replaced ? 2 : 1)},
                  f == &oct ? "x25519" : "X25519MLKEM768");
      cbom::normalize(&f->inv);
    }
  }
  TrendMonth month(const Fleet& f, const std::string& name) const {
    TrendMonth m;
    m.Month = name;
    m.Machines = f.inv.Machines.size();
    countTrend(f.inv, &m);
    return m;
  }
};

TEST(WriteHtml, TrendAndChangesFromTheStore) {
  Months m;
  StoreHistory history;
  history.Trend = {m.month(m.oct, "2026-10"), m.month(m.nov, "2026-11"), m.month(m.dec, "2026-12")};
  history.Since = "2026-11-30";
  history.Changes = fleetChanges(m.nov.inv, m.dec.inv);
  const std::string html = writeHtml(m.dec.inv, kTool, &history);
  keep("trend.html", html);
  expectOnlyOurMarkup(html);
  // Broken now, quantum-vulnerable, post-quantum safe, unknown; then the
  // post-quantum key exchanges and the machines scanned.
  EXPECT_EQ(tableRows(html, "trend-months"), (std::vector<std::vector<std::string>>{
                                                 {"2026-10", "0", "2", "0", "0", "0 of 1", "1"},
                                                 {"2026-11", "0", "1", "1", "0", "1 of 1", "1"},
                                                 {"2026-12", "0", "1", "1", "0", "1 of 1", "1"}}));
  const std::string host = "WEB&lt;1&gt;&amp;&quot;";
  EXPECT_EQ(tableRows(html, "changes-rows"),
            (std::vector<std::vector<std::string>>{
                {host, "gone", "certificate", fp(1), "CN=old", "quantum-vulnerable", "\u2013"},
                {host, "appeared", "certificate", fp(2), "CN=new &lt;leaf&gt;", "\u2013",
                 "quantum-vulnerable"}}));
  EXPECT_NE(html.find("<h2 id=\"changes-h\">Changed since 2026-11-30</h2>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"#trend\">Trend</a>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"#changes\">Changes</a>"), std::string::npos);

  // The group's move is a change of tier, October to December, and says
  // what the group became.
  history.Since = "2026-10-31";
  history.Changes = fleetChanges(m.oct.inv, m.dec.inv);
  const std::vector<std::vector<std::string>> rows =
      tableRows(writeHtml(m.dec.inv, kTool, &history), "changes-rows");
  EXPECT_NE(std::find(rows.begin(), rows.end(),
                      std::vector<std::string>{host, "tier-changed", "endpoint", "10.0.0.1:443",
                                               "x25519 became X25519MLKEM768", "quantum-vulnerable",
                                               "post-quantum-safe"}),
            rows.end());

  // Without a since date no changes section; without history the document
  // of a plain run.
  history.Since.clear();
  const std::string trendOnly = writeHtml(m.dec.inv, kTool, &history);
  EXPECT_NE(trendOnly.find("id=\"trend\""), std::string::npos);
  EXPECT_EQ(trendOnly.find("id=\"changes\""), std::string::npos);
  const std::string plain = writeHtml(m.dec.inv, kTool);
  EXPECT_EQ(plain.find("id=\"trend\""), std::string::npos);
  EXPECT_EQ(plain.find("href=\"#trend\""), std::string::npos);
}

TEST(TrendMonths, LastDayOfMonth) {
  for (auto [month, last] : {std::pair{"2026-01", "2026-01-31"}, std::pair{"2026-02", "2026-02-28"},
                             std::pair{"2028-02", "2028-02-29"}, std::pair{"2100-02", "2100-02-28"},
                             std::pair{"2000-02", "2000-02-29"}, std::pair{"2026-04", "2026-04-30"},
                             std::pair{"2026-12", "2026-12-31"}, std::pair{"2026-13", "2026-13"},
                             std::pair{"20x6-02", "20x6-02"}, std::pair{"2026", "2026"}}) {
    EXPECT_EQ(lastDayOfMonth(month), last) << month;
  }
}

// The program writes the report alone or beside the CBOM, created like
// the CBOM: never over an existing file.
TEST(HtmlOption, WritesTheReportAloneOrWithTheCbomAndNeverOverwrites) {
  testfs::TempDir dir;
  const std::string evidence =
      "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",\"scannedAt\":"
      "\"2026-03-04T05:06:07Z\",\"platform\":\"windows/amd64\",\"assets\":[{\"service\":"
      "\"Windows Certificate Store\",\"protocol\":\"X.509 certificate\",\"suite\":\"Not "
      "applicable\",\"algorithm\":\"RSA-2048\",\"source\":\"Windows Certificate Store\","
      "\"fingerprint\":\"" +
      fp(7) +
      "\",\"evidence\":\"public-certificate; subject=\\u003cb\\u003eRoot; "
      "not-after=2033-01-01; trust=not-verified\"}]}\n";
  ASSERT_TRUE(testfs::writeFile(dir / "HOST-A.json", evidence));
  const std::string html = dir / "r.html", cbomPath = dir / "r.cdx.json";
  ASSERT_EQ(runReport({"korvanel-report", "-html", html, dir / "HOST-A.json"}), 0);
  std::string written = testfs::readFile(html);
  EXPECT_NE(written.find("<td>&lt;b&gt;Root</td>"), std::string::npos);
  EXPECT_NE(written.find("<td>HOST-A</td>"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(cbomPath));
  if (!testfs::builtForWindows()) {
    EXPECT_EQ(std::filesystem::status(html).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  // An existing file is left as it was, and the run fails.
  EXPECT_EQ(runReport({"korvanel-report", "-html", html, dir / "HOST-A.json"}), 1);
  EXPECT_EQ(testfs::readFile(html), written);
  // Both outputs from one run: the same report bytes.
  const std::string second = dir / "s.html";
  ASSERT_EQ(runReport({"korvanel-report", "-cbom", cbomPath, "-html", second, dir / "HOST-A.json"}),
            0);
  EXPECT_EQ(testfs::readFile(second), written);
  EXPECT_NE(testfs::readFile(cbomPath).find("\"bomFormat\""), std::string::npos);
  EXPECT_EQ(runReport({"korvanel-report", dir / "HOST-A.json"}), 2);
}

}  // namespace
}  // namespace report
