// korvanel-report with an inventory store: what is reported from the store
// is byte for byte what a plain run over the same latest inputs writes, at
// any -as-of date, and -since lists what changed machine by machine.
#include "report/store_io.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "cbom/classify.h"
#include "cbom/writer.h"
#include "certs/test_certs.h"
#include "inventory/evidence_text.h"
#include "platform/test_fs.h"
#include "report/run.h"

namespace report {
namespace {

std::string evidence(const std::string& scannedAt, const std::vector<std::string>& records,
                     const std::vector<std::string>& warnings = {}) {
  std::string doc = "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",\"scannedAt\":\"" +
                    scannedAt + "\",\"platform\":\"windows/amd64\",\"assets\":[";
  for (size_t i = 0; i < records.size(); ++i) doc += (i ? "," : "") + records[i];
  doc += "]";
  if (!warnings.empty()) {
    doc += ",\"warnings\":[";
    for (size_t i = 0; i < warnings.size(); ++i) doc += (i ? ",\"" : "\"") + warnings[i] + "\"";
    doc += "]";
  }
  return doc + "}\n";
}

std::string cert(char c, const std::string& subject, const std::string& algorithm = "RSA-2048") {
  return "{\"service\":\"Windows Certificate Store\",\"protocol\":\"X.509 certificate\","
         "\"suite\":\"Not applicable\",\"algorithm\":\"" +
         algorithm + "\",\"source\":\"Windows Certificate Store\",\"fingerprint\":\"" +
         std::string(64, c) + "\",\"evidence\":\"public-certificate; subject=" + subject +
         "; not-after=2030-01-01; trust=not-verified\"}";
}

std::string endpoint(const std::string& target, const std::string& version,
                     const std::string& suite) {
  return "{\"service\":\"" + target + "\",\"protocol\":\"TLS " + version + "\",\"suite\":\"" +
         suite + "\",\"algorithm\":\"" + suite + "\",\"source\":\"" +
         std::string(inventory::kTlsSource) + "\",\"fingerprint\":\"\",\"evidence\":\"" +
         std::string(inventory::kEndpointEvidence) + "\"}";
}

std::string csvEvidence(char c, const std::string& subject) {
  return "service,protocol,suite,algorithm,source,fingerprint,evidence\n"
         "Windows Certificate Store,X.509 certificate,Not applicable,ECDSA-P-256,"
         "Windows Certificate Store," +
         std::string(64, c) + ",public-certificate; subject=" + subject +
         "; not-after=2031-05-06; trust=not-verified\n";
}

int run(std::vector<std::string> args) {
  args.insert(args.begin(), "korvanel-report");
  return runReport(args);
}

// A report from the store without what only the store gives: its trend
// and changes sections and their links.
std::string withoutStoreSections(std::string html) {
  for (const char* id : {"trend", "changes"}) {
    const std::string link = std::string("<li><a href=\"#") + id + "\">";
    size_t at = html.find(link);
    if (at != std::string::npos) html.erase(at, html.find("</li>", at) + 5 - at);
    at = html.find(std::string("<section id=\"") + id + "\"");
    if (at != std::string::npos) html.erase(at, html.find("</section>\n", at) + 11 - at);
  }
  return html;
}

// A fleet of three machines over two months: HOST01 scanned twice (with a
// TLS endpoint whose suite changed), HOST02 as CSV, HOST03 once with
// warnings in the second month.
struct Fleet2 {
  testfs::TempDir dir;
  std::string nov, dec;
  Fleet2() {
    nov = dir / "nov";
    dec = dir / "dec";
    EXPECT_TRUE(testfs::makeDir(nov));
    EXPECT_TRUE(testfs::makeDir(dec));
    const std::string tls12 = "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256";
    EXPECT_TRUE(testfs::writeFile(
        testfs::join(nov, "HOST01.json"),
        evidence("2026-11-02T08:00:00Z", {cert('a', "CN=old"), cert('b', "CN=kept"),
                                          endpoint("10.0.0.1:443", "1.2", tls12)})));
    EXPECT_TRUE(testfs::writeFile(testfs::join(nov, "HOST02.csv"), csvEvidence('c', "CN=csv")));
    EXPECT_TRUE(
        testfs::writeFile(testfs::join(dec, "HOST01.json"),
                          evidence("2026-12-02T08:00:00Z",
                                   {cert('b', "CN=kept"), cert('d', "CN=new", "Ed25519"),
                                    endpoint("10.0.0.1:443", "1.3", "TLS_AES_128_GCM_SHA256")})));
    EXPECT_TRUE(testfs::writeFile(
        testfs::join(dec, "HOST03.json"),
        evidence("2026-12-03T09:00:00Z", {cert('b', "CN=kept")},
                 {"TLS endpoint unavailable: 10.0.0.9:443 (connection refused)"})));
  }
  std::string path(const std::string& name) const { return dir / name; }
};

TEST(ReportStore, FromTheStoreIsTheSameBytesAsAPlainRunOverTheLatestScans) {
  Fleet2 f;
  const std::string db = f.path("inv.db");
  ASSERT_EQ(run({"-db", db, f.nov}), 0);
  ASSERT_EQ(run({"-db", db, f.dec}), 0);
  // Ingesting again adds nothing.
  ASSERT_EQ(run({"-db", db, f.nov, f.dec}), 0);
  ASSERT_EQ(run({"-db", db, "-cbom", f.path("store.cdx.json"), "-html", f.path("store.html"),
                 "-worklist", f.path("store.csv")}),
            0);
  ASSERT_EQ(run({"-cbom", f.path("plain.cdx.json"), "-html", f.path("plain.html"), "-worklist",
                 f.path("plain.csv"), testfs::join(f.dec, "HOST01.json"),
                 testfs::join(f.nov, "HOST02.csv"), testfs::join(f.dec, "HOST03.json")}),
            0);
  const std::string cbom = testfs::readFile(f.path("store.cdx.json"));
  ASSERT_FALSE(cbom.empty());
  EXPECT_EQ(cbom, testfs::readFile(f.path("plain.cdx.json")));
  // The report from the store adds its trend section and the link to it;
  // the rest is the plain run's document.
  EXPECT_EQ(withoutStoreSections(testfs::readFile(f.path("store.html"))),
            testfs::readFile(f.path("plain.html")));
  EXPECT_EQ(testfs::readFile(f.path("store.csv")), testfs::readFile(f.path("plain.csv")));
  // Only the latest scan of HOST01 stands; nothing is listed as superseded.
  EXPECT_EQ(cbom.find("superseded"), std::string::npos);

  // Ingest and report in one run give the same.
  const std::string db2 = f.path("inv2.db");
  ASSERT_EQ(run({"-db", db2, "-cbom", f.path("both.cdx.json"), f.nov, f.dec}), 0);
  EXPECT_EQ(testfs::readFile(f.path("both.cdx.json")), cbom);
}

// The report's fleet is the trend's last month's where that month's scans
// are the report's, and made apart where they are not (a CSV scan, dated
// by its ingest, after the last month of scan times): the same bytes as a
// plain run over the latest files either way.
TEST(ReportStore, TheReportsFleetIsTheLastMonthsOrItsOwn) {
  Fleet2 f;
  struct Case {
    const char* name;
    std::vector<std::string> ingest, latest;
  } cases[] = {
      {"the last month's scans",
       {testfs::join(f.nov, "HOST01.json"), testfs::join(f.dec, "HOST01.json"),
        testfs::join(f.dec, "HOST03.json")},
       {testfs::join(f.dec, "HOST01.json"), testfs::join(f.dec, "HOST03.json")}},
      {"a CSV scan ingested after the last month",
       {testfs::join(f.nov, "HOST01.json"), testfs::join(f.nov, "HOST02.csv")},
       {testfs::join(f.nov, "HOST01.json"), testfs::join(f.nov, "HOST02.csv")}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(n++);
    const std::string db = f.path("inv" + tag + ".db");
    std::vector<std::string> ingest = {"-db", db};
    ingest.insert(ingest.end(), c.ingest.begin(), c.ingest.end());
    ASSERT_EQ(run(ingest), 0);
    ASSERT_EQ(run({"-db", db, "-cbom", f.path("store" + tag + ".cdx.json"), "-html",
                   f.path("store" + tag + ".html")}),
              0);
    std::vector<std::string> plain = {"-cbom", f.path("plain" + tag + ".cdx.json"), "-html",
                                      f.path("plain" + tag + ".html")};
    plain.insert(plain.end(), c.latest.begin(), c.latest.end());
    ASSERT_EQ(run(plain), 0);
    const std::string cbom = testfs::readFile(f.path("store" + tag + ".cdx.json"));
    ASSERT_FALSE(cbom.empty());
    EXPECT_EQ(cbom, testfs::readFile(f.path("plain" + tag + ".cdx.json")));
    const std::string html = testfs::readFile(f.path("store" + tag + ".html"));
    EXPECT_NE(html.find("<section id=\"trend\""), std::string::npos);
    EXPECT_EQ(withoutStoreSections(html), testfs::readFile(f.path("plain" + tag + ".html")));
  }
}

TEST(ReportStore, AsOfReportsTheFleetOfThatDate) {
  Fleet2 f;
  const std::string db = f.path("inv.db");
  ASSERT_EQ(run({"-db", db, f.nov, f.dec}), 0);
  ASSERT_EQ(run({"-db", db, "-as-of", "2026-11-30", "-cbom", f.path("nov-store.cdx.json")}), 0);
  // The CSV scan is dated by its ingest (today), so it is not in November.
  ASSERT_EQ(run({"-cbom", f.path("nov.cdx.json"), testfs::join(f.nov, "HOST01.json")}), 0);
  EXPECT_EQ(testfs::readFile(f.path("nov-store.cdx.json")),
            testfs::readFile(f.path("nov.cdx.json")));
  // The end of the day counts: HOST03's scan of 2026-12-03 09:00 is in.
  ASSERT_EQ(run({"-db", db, "-as-of", "2026-12-03", "-cbom", f.path("dec-store.cdx.json")}), 0);
  EXPECT_NE(testfs::readFile(f.path("dec-store.cdx.json")).find("HOST03"), std::string::npos);
  // Before any scan there is nothing to write.
  EXPECT_EQ(run({"-db", db, "-as-of", "2020-01-01", "-cbom", f.path("none.cdx.json")}), 1);
  EXPECT_EQ(testfs::readFile(f.path("none.cdx.json")), "");
}

TEST(ReportStore, SinceListsWhatChangedPerMachine) {
  Fleet2 f;
  const std::string db = f.path("inv.db");
  ASSERT_EQ(run({"-db", db, f.nov, f.dec}), 0);
  const std::string csv = f.path("changes.csv");
  ASSERT_EQ(run({"-db", db, "-as-of", "2026-12-31", "-since", "2026-11-30", "-changes", csv}), 0);
  EXPECT_EQ(testfs::readFile(csv),
            "machine,change,kind,asset,name,before,after\n"
            "HOST01,gone,certificate," +
                std::string(64, 'a') +
                ",CN=old,quantum-vulnerable,\n"
                "HOST01,appeared,certificate," +
                std::string(64, 'd') +
                ",CN=new,,quantum-vulnerable\n"
                // Without a group the TLS 1.3 endpoint is not known to
                // be safe.
                "HOST01,tier-changed,endpoint,10.0.0.1:443,,quantum-vulnerable,unknown\n"
                "HOST01,gone,endpoint,10.0.0.1:443,TLS 1.2 "
                "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256,quantum-vulnerable,\n"
                "HOST01,appeared,endpoint,10.0.0.1:443,TLS 1.3 TLS_AES_128_GCM_SHA256,,"
                "unknown\n"
                // The CSV scan has no time: it counts from its ingest, today.
                "HOST02,appeared,certificate," +
                std::string(64, 'c') +
                ",CN=csv,,quantum-vulnerable\n"
                "HOST02,appeared,machine,,,,\n"
                "HOST03,appeared,certificate," +
                std::string(64, 'b') +
                ",CN=kept,,quantum-vulnerable\n"
                "HOST03,appeared,machine,,,,\n");
  // Never over an existing file.
  EXPECT_EQ(run({"-db", db, "-since", "2026-11-30", "-changes", csv}), 1);
}

TEST(ReportStore, TheHtmlShowsTheTrendAndWhatChanged) {
  Fleet2 f;
  const std::string db = f.path("inv.db");
  ASSERT_EQ(run({"-db", db, f.nov, f.dec}), 0);
  const std::string csv = f.path("changes.csv");
  ASSERT_EQ(run({"-db", db, "-as-of", "2026-12-31", "-since", "2026-11-30", "-changes", csv,
                 "-html", f.path("since.html")}),
            0);
  const std::string html = testfs::readFile(f.path("since.html"));
  auto rows = [&](const std::string& id) {
    size_t at = html.find("<table id=\"" + id + "\"");
    EXPECT_NE(at, std::string::npos) << id;
    at = html.find("<tbody>", at);
    std::string body = html.substr(at + 7, html.find("</tbody>", at) - at - 7);
    std::vector<std::string> out;
    for (size_t r = 0; (r = body.find("<tr>", r)) != std::string::npos;) {
      size_t end = body.find("</tr>", r);
      std::string row = body.substr(r + 4, end - r - 4), cells;
      for (size_t c = 0; (c = row.find("<td", c)) != std::string::npos;) {
        c = row.find('>', c) + 1;
        size_t e = row.find("</td>", c);
        cells += (cells.empty() ? "" : "|") + row.substr(c, e - c);
        c = e;
      }
      out.push_back(cells);
      r = end;
    }
    return out;
  };
  // November: HOST01 alone; December: HOST01 and HOST03 scanned, and the
  // CSV scan of HOST02 counted from its ingest.
  EXPECT_EQ(rows("trend-months"),
            (std::vector<std::string>{"2026-11|0|3|0|0|0 of 1|1", "2026-12|0|3|0|1|0 of 1|2"}));
  // The same facts as the CSV, row for row.
  std::vector<std::string> fromCsv;
  std::string text = testfs::readFile(csv);
  for (size_t at = text.find('\n') + 1; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    std::string cells;
    for (size_t c = 0;;) {
      size_t comma = line.find(',', c);
      std::string v = line.substr(c, comma == std::string::npos ? std::string::npos : comma - c);
      cells += (c == 0 ? "" : "|") + v;
      if (comma == std::string::npos) break;
      c = comma + 1;
    }
    fromCsv.push_back(cells);
    at = end + 1;
  }
  std::vector<std::string> fromHtml = rows("changes-rows");
  for (std::string& r : fromHtml) {
    for (size_t at; (at = r.find("\u2013")) != std::string::npos;) r.erase(at, 3);
  }
  EXPECT_EQ(fromHtml, fromCsv);
  EXPECT_NE(html.find("Changed since 2026-11-30"), std::string::npos);

  // Up to an as-of date the trend stops at its month.
  ASSERT_EQ(run({"-db", db, "-as-of", "2026-11-30", "-html", f.path("nov.html")}), 0);
  const std::string nov = testfs::readFile(f.path("nov.html"));
  EXPECT_NE(nov.find("<td>2026-11</td>"), std::string::npos);
  EXPECT_EQ(nov.find("<td>2026-12</td>"), std::string::npos);
  EXPECT_EQ(nov.find("id=\"changes\""), std::string::npos);
}

// The CBOM the agent writes beside its evidence: the machine's one TLS
// endpoint with the group it negotiated.
std::string agentCbom(const std::string& machine, const std::string& scannedAt,
                      const std::string& target, const std::string& group) {
  cbom::Inventory inv;
  inv.Machines[machine] = {machine, scannedAt, "windows/amd64", "", ""};
  cbom::Endpoint e{
      machine, target, "1.3", "TLS_AES_128_GCM_SHA256", {}, group, "ecdsa_secp256r1_sha256"};
  for (const cbom::AlgorithmInfo& a : cbom::endpointAlgorithms(e)) {
    inv.Algorithms[cbom::algorithmRef(a)] = a;
  }
  inv.Endpoints[cbom::endpointKey(e)] = e;
  cbom::normalize(&inv);
  return cbom::writeCbom(inv, {"Korvanel Local Agent", "0.1.0"});
}

// Two months of one machine with the agent's CBOMs beside its evidence: in
// December its endpoint's group became the hybrid one and a certificate
// expired. The store keeps the CBOMs, so that its reports are a plain
// run's over the same files, and the changes are moves between tiers, the
// group's among them.
TEST(ReportStore, AgentCbomsAreKeptAndChangesAreByTier) {
  testfs::TempDir dir;
  const std::string nov = dir / "nov", dec = dir / "dec";
  ASSERT_TRUE(testfs::makeDir(nov));
  ASSERT_TRUE(testfs::makeDir(dec));
  const std::string target = "10.0.0.1:443", tls13 = "TLS_AES_128_GCM_SHA256";
  auto expiring = [](const std::string& notAfter) {
    return "{\"service\":\"Windows Certificate Store\",\"protocol\":\"X.509 certificate\","
           "\"suite\":\"Not applicable\",\"algorithm\":\"ECDSA-P-256\",\"source\":\"Windows "
           "Certificate Store\",\"fingerprint\":\"" +
           std::string(64, 'e') +
           "\",\"evidence\":\"public-certificate; subject=CN=exp; not-after=" + notAfter +
           "; trust=not-verified\"}";
  };
  for (auto [folder, at, group] : {std::tuple{nov, "2026-11-02T08:00:00Z", "x25519"},
                                   std::tuple{dec, "2026-12-02T08:00:00Z", "X25519MLKEM768"}}) {
    ASSERT_TRUE(
        testfs::writeFile(testfs::join(folder, "HOST01.json"),
                          evidence(at, {expiring("2026-12-01"), endpoint(target, "1.3", tls13)})));
    ASSERT_TRUE(testfs::writeFile(testfs::join(folder, "HOST01.cdx.json"),
                                  agentCbom("HOST01", at, target, group)));
  }
  const std::string db = dir / "inv.db";
  ASSERT_EQ(run({"-db", db, nov, dec}), 0);
  ASSERT_EQ(run({"-db", db, "-cbom", dir / "store.cdx.json", "-html", dir / "store.html"}), 0);
  ASSERT_EQ(run({"-cbom", dir / "plain.cdx.json", "-html", dir / "plain.html", dec}), 0);
  const std::string cbom = testfs::readFile(dir / "store.cdx.json");
  EXPECT_NE(cbom.find("X25519MLKEM768"), std::string::npos);
  EXPECT_NE(cbom.find("ecdsa_secp256r1_sha256"), std::string::npos);
  EXPECT_EQ(cbom, testfs::readFile(dir / "plain.cdx.json"));
  EXPECT_EQ(withoutStoreSections(testfs::readFile(dir / "store.html")),
            testfs::readFile(dir / "plain.html"));
  // November's fleet is November's CBOM too.
  ASSERT_EQ(run({"-db", db, "-as-of", "2026-11-30", "-cbom", dir / "nov-store.cdx.json"}), 0);
  ASSERT_EQ(run({"-cbom", dir / "nov-plain.cdx.json", nov}), 0);
  EXPECT_EQ(testfs::readFile(dir / "nov-store.cdx.json"),
            testfs::readFile(dir / "nov-plain.cdx.json"));

  const std::string csv = dir / "changes.csv";
  ASSERT_EQ(run({"-db", db, "-since", "2026-11-30", "-changes", csv}), 0);
  EXPECT_EQ(testfs::readFile(csv),
            "machine,change,kind,asset,name,before,after\n"
            // The same certificate, expired by December's scan.
            "HOST01,tier-changed,certificate," +
                std::string(64, 'e') +
                ",CN=exp,quantum-vulnerable,broken-now\n"
                "HOST01,tier-changed,endpoint,10.0.0.1:443,x25519 became X25519MLKEM768,"
                "quantum-vulnerable,post-quantum-safe\n");
}

// A month in which a machine's records did not change: its file has a new
// scan time, and the store knows its records by their bytes without
// reading them again. What is around them is still read and checked as a
// plain run would, and records that differ are read.
TEST(ReportStore, RecordsKnownByTheirBytesAreSharedWithoutReadingThem) {
  Fleet2 f;
  const std::string records =
      cert('b', "CN=kept") + "," + endpoint("10.0.0.1:443", "1.3", "TLS_AES_128_GCM_SHA256");
  auto file = [&](const std::string& head, const std::string& assets, const std::string& tail) {
    return "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",\"scannedAt\":\"" + head +
           "\",\"platform\":\"windows/amd64\",\"assets\":[" + assets + "]" + tail + "}\n";
  };
  struct Case {
    const char* name;
    std::string text;
    bool sameSet;  // shares the first month's record set
    bool bad;
  };
  const std::vector<Case> cases = {
      {"a new time", file("2027-01-02T08:00:00Z", records, ""), true, false},
      {"a new time and warnings",
       file("2027-01-02T08:00:00Z", records,
            ",\"warnings\":[\"TLS endpoint unavailable: 10.0.0.9:443 (timeout) ]\"]"),
       true, false},
      {"another record", file("2027-01-02T08:00:00Z", records + "," + cert('c', "CN=more"), ""),
       false, false},
      {"a time that is none", file("2027-13-02T08:00:00Z", records, ""), false, true},
      {"warnings that are not text", file("2027-01-02T08:00:00Z", records, ",\"warnings\":[1]"),
       false, true},
  };
  for (const Case& c : cases) {
    testfs::TempDir dir;
    const std::string first = dir / "HOST01.json", next = dir / "next";
    ASSERT_TRUE(testfs::writeFile(first, file("2026-12-02T08:00:00Z", records, "")));
    ASSERT_TRUE(testfs::makeDir(next));
    const std::string later = testfs::join(next, "HOST01.json");
    ASSERT_TRUE(testfs::writeFile(later, c.text));
    std::unique_ptr<store::Store> db;
    std::string err;
    ASSERT_TRUE(store::open(dir / "inv.db", &db, &err)) << err;
    IngestResult result;
    ASSERT_TRUE(ingest(db.get(), {{"HOST01", first}}, false, &result, &err)) << err;
    ASSERT_TRUE(ingest(db.get(), {{"HOST01", later}}, false, &result, &err)) << err;
    std::vector<store::ScanHeader> scans;
    ASSERT_TRUE(store::listScans(db.get(), &scans, &err)) << err;
    // The verdict on a bad file is the plain run's, word for word.
    Reader reader;
    std::string buffer;
    ReadInput read;
    readInput({"HOST01", later}, &reader, &buffer, &read);
    ASSERT_EQ(read.Kind == ReadKind::Bad, c.bad) << c.name;
    if (c.bad) {
      ASSERT_EQ(result.Skipped.size(), 1u) << c.name;
      EXPECT_EQ(result.Skipped[0].Error, read.Fault.What) << c.name;
      EXPECT_EQ(read.Fault.Path, later) << c.name;
      EXPECT_EQ(scans.size(), 1u) << c.name;
      continue;
    }
    ASSERT_EQ(scans.size(), 2u) << c.name;
    EXPECT_EQ(scans[0].RecordSet == scans[1].RecordSet, c.sameSet) << c.name;
    db.reset();
    ASSERT_EQ(run({"-db", dir / "inv.db", "-cbom", dir / "store.cdx.json"}), 0);
    ASSERT_EQ(run({"-cbom", dir / "plain.cdx.json", later}), 0);
    EXPECT_EQ(testfs::readFile(dir / "store.cdx.json"), testfs::readFile(dir / "plain.cdx.json"))
        << c.name;
  }
}

TEST(ReportStore, OptionErrors) {
  testfs::TempDir dir;
  const std::string db = dir / "inv.db";
  const std::vector<std::vector<std::string>> cases = {
      {"-as-of", "2026-01-01", "-cbom", dir / "a.json", dir.path()},
      {"-since", "2026-01-01", "-cbom", dir / "a.json", dir.path()},
      {"-db", db, "-changes", dir / "c.csv"},
      {"-db", db, "-as-of", "2026-02-30", "-cbom", dir / "a.json"},
      {"-db", db, "-since", "yesterday"},
      {"-db", db},
      {"-db", db, "-cbom", dir / "a.json", "-changes", dir / "a.json", "-since", "2026-01-01"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c), 2) << c[0] << " " << c[1];
  }
  EXPECT_EQ(testfs::readFile(db), "");
}

TEST(ReportStore, ABadInputIngestsNothingUnlessSkipped) {
  Fleet2 f;
  ASSERT_TRUE(testfs::writeFile(testfs::join(f.dec, "BAD.json"), "{\"tool\":\"x\"}\n"));
  const std::string db = f.path("inv.db");
  EXPECT_EQ(run({"-db", db, f.nov, f.dec}), 1);
  EXPECT_EQ(run({"-db", db, "-cbom", f.path("a.cdx.json")}), 1);  // holds no scans
  EXPECT_EQ(run({"-db", db, "-skip-bad", f.nov, f.dec}), 0);
  EXPECT_EQ(run({"-db", db, "-cbom", f.path("b.cdx.json")}), 0);
}

// The digest by which a record set is known again is of its exact bytes
// in the file: the "assets" array ends at the bracket that closes it
// outside every string, whatever quotes, backslashes and brackets its
// strings hold.
TEST(ReportStore, TheRecordsDigestIsOfTheAssetsArrayWithItsStringsAsTheyAre) {
  // A certificate of a file (its name as JSON text) in a selected folder.
  auto record = [](const std::string& file, const std::string& subject) {
    return "{\"service\":\"" + std::string(inventory::kDirectorySource) + ": " + file +
           "\",\"protocol\":\"X.509 certificate\",\"suite\":\"Not applicable\",\"algorithm\":"
           "\"RSA-2048\",\"source\":\"" +
           std::string(inventory::kDirectorySource) + "\",\"fingerprint\":\"" +
           std::string(64, 'e') + "\",\"evidence\":\"public-certificate; subject=" + subject +
           "; not-after=2030-01-01; trust=not-verified\"}";
  };
  struct Case {
    const char* name;
    std::string assets;
  };
  const std::vector<Case> cases = {
      {"plain", "[" + record("a.pem", "CN=a") + "]"},
      {"escaped quotes and brackets", "[" + record("a.pem", "CN=a \\\"]}\\\" x") + "]"},
      {"an escaped backslash inside", "[" + record("a.pem", "CN=a\\\\b ]") + "]"},
      {"an escaped backslash and quote", "[" + record("a \\\\\\\"].pem", "CN=a") + "]"},
      {"a string ending in a backslash", "[" + record("certs\\\\", "CN=a]") + "]"},
      {"two records, brackets between",
       "[" + record("[a].pem", "CN={a}") + ",\n " + record("b.pem", "CN=b") + "]"},
  };
  for (const Case& c : cases) {
    testfs::TempDir dir;
    const std::string path = dir / "HOST01.json";
    ASSERT_TRUE(testfs::writeFile(path,
                                  "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\","
                                  "\"scannedAt\":\"2026-12-02T08:00:00Z\",\"platform\":"
                                  "\"windows/amd64\",\"assets\":" +
                                      c.assets + ",\"warnings\":[\"a ] \\\" [\"]}\n"));
    std::unique_ptr<store::Store> db;
    std::string err;
    ASSERT_TRUE(store::open(dir / "inv.db", &db, &err)) << err;
    IngestResult result;
    ASSERT_TRUE(ingest(db.get(), {{"HOST01", path}}, false, &result, &err)) << err;
    ASSERT_EQ(result.Added, 1u) << c.name
                                << (result.Skipped.empty() ? "" : ": " + result.Skipped[0].Error);
    store::Digests digests;
    ASSERT_TRUE(store::loadDigests(db.get(), &digests, &err)) << err;
    EXPECT_TRUE(digests.RecordSets.contains(testcerts::sha256Hex(c.assets))) << c.name;
  }
}

// Many inputs go to the workers several at a time: whatever the number of
// threads, the scans get the ids of the inputs' order, each bad, repeated
// or own-CBOM input is said once in that order, and the store's report is
// the same bytes.
TEST(ReportStore, ManyInputsIngestInTheirOrderOnAnyNumberOfThreads) {
  testfs::TempDir dir;
  std::vector<Input> inputs;
  for (int i = 0; i < 53; ++i) {
    const std::string machine = "HOST" + std::to_string(i);
    const std::string path = dir / (machine + ".json");
    std::string text = evidence(
        "2026-12-02T08:00:00Z",
        {cert("0123456789abcde"[i % 15], "CN=m" + std::to_string(i)), cert('f', "CN=shared")});
    if (i % 17 == 5) text = "{\"tool\":\"x\"}\n";  // bad
    ASSERT_TRUE(testfs::writeFile(path, text));
    inputs.push_back({machine, path});
    if (i % 11 == 3) inputs.push_back({machine, path});  // the same bytes again
  }
  inputs.push_back({"GONE", dir / "missing.json"});
  struct Outcome {
    IngestResult Result;
    std::vector<std::pair<std::string, std::string>> Scans;  // by id: machine, SHA-256
    std::string Cbom;
  };
  auto ingestOn = [&](size_t threads) {
    Outcome o;
    const std::string db = dir / ("t" + std::to_string(threads) + ".db");
    std::unique_ptr<store::Store> s;
    std::string err;
    EXPECT_TRUE(store::open(db, &s, &err)) << err;
    EXPECT_TRUE(ingest(s.get(), inputs, true, &o.Result, &err, threads)) << err;
    std::vector<store::ScanHeader> scans;
    EXPECT_TRUE(store::listScans(s.get(), &scans, &err)) << err;
    for (const store::ScanHeader& h : scans) o.Scans.emplace_back(h.Machine, h.Sha256);
    s.reset();
    const std::string cbom = dir / ("t" + std::to_string(threads) + ".cdx.json");
    EXPECT_EQ(run({"-db", db, "-cbom", cbom}), 0);
    o.Cbom = testfs::readFile(cbom);
    return o;
  };
  const Outcome one = ingestOn(1);
  ASSERT_EQ(one.Result.Bad, 4u)  // three bad files and the missing one
      << (one.Result.Skipped.empty() ? "" : one.Result.Skipped[0].Error);
  EXPECT_EQ(one.Result.Known, 5u);
  ASSERT_EQ(one.Scans.size(), 53u - 3u);
  for (size_t i = 1; i < one.Scans.size(); ++i) {
    EXPECT_LT(std::stoi(one.Scans[i - 1].first.substr(4)), std::stoi(one.Scans[i].first.substr(4)));
  }
  for (size_t threads : {2, 3, 8}) {
    const Outcome o = ingestOn(threads);
    EXPECT_EQ(o.Result.Added, one.Result.Added) << threads;
    EXPECT_EQ(o.Result.Known, one.Result.Known) << threads;
    ASSERT_EQ(o.Result.Skipped.size(), one.Result.Skipped.size()) << threads;
    for (size_t i = 0; i < o.Result.Skipped.size(); ++i) {
      EXPECT_EQ(o.Result.Skipped[i].Path, one.Result.Skipped[i].Path) << threads;
      EXPECT_EQ(o.Result.Skipped[i].Error, one.Result.Skipped[i].Error) << threads;
    }
    EXPECT_EQ(o.Scans, one.Scans) << threads;
    EXPECT_EQ(o.Cbom, one.Cbom) << threads;
  }
}

// Runs sql on a store file, past its CHECK constraints, as a user editing
// it with an SQL tool might.
void editStore(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const std::string all = "PRAGMA ignore_check_constraints = ON; " + sql;
  EXPECT_EQ(sqlite3_exec(db, all.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sql << ": " << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(ReportStore, RowsEditedOutsideTheProgramAreRefusedAsABadFileIs) {
  Fleet2 f;
  const std::string db = f.path("inv.db");
  ASSERT_EQ(run({"-db", db, f.nov, f.dec}), 0);
  const char* edits[] = {
      "",  // unedited: reported
      "UPDATE certificate SET not_after = '2030-02-31'",
      "UPDATE certificate SET evidence = replace(evidence, '2030-01-01', '2030-02-31')",
      "UPDATE scan SET scanned_at = '2026-12-02 08:00:00' WHERE format = 'json'",
      "UPDATE scan SET scanned_at = '2026-12-02T08:00:00Z' WHERE format = 'csv'",
      "UPDATE scan SET ingested_at = 'yesterday'",
      "UPDATE scan SET sha256 = 'x' WHERE format = 'csv'",
      "UPDATE machine SET name = '' WHERE name = 'HOST03'",
      "UPDATE certificate SET fingerprint = 'AA'",
      "UPDATE scan_warning SET text = CAST(X'C328' AS TEXT)",
      "UPDATE occurrence SET certificate_id = 999",
  };
  int n = 0;
  for (const char* edit : edits) {
    SCOPED_TRACE(edit);
    const std::string copy = f.path("edited-" + std::to_string(n) + ".db");
    const std::string cbom = f.path("edited-" + std::to_string(n++) + ".cdx.json");
    ASSERT_TRUE(testfs::writeFile(copy, testfs::readFile(db)));
    if (*edit) editStore(copy, edit);
    testing::internal::CaptureStderr();
    const int status = run({"-db", copy, "-cbom", cbom});
    const std::string said = testing::internal::GetCapturedStderr();
    if (!*edit) {
      EXPECT_EQ(status, 0) << said;
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(
        said.find("; not what ingest writes (rows edited, or written by an older korvanel-report)"),
        std::string::npos)
        << said;
    EXPECT_EQ(testfs::readFile(cbom), "");  // nothing written
  }
}

TEST(ReportStore, CalendarDates) {
  for (const char* good : {"2026-01-31", "2024-02-29", "0001-01-01"}) {
    EXPECT_TRUE(isCalendarDate(good)) << good;
  }
  for (const char* bad : {"2026-02-29", "2026-13-01", "2026-1-01", "2026-01-01T00:00:00Z", "",
                          "2026/01/01", "2026-04-31"}) {
    EXPECT_FALSE(isCalendarDate(bad)) << bad;
  }
}

}  // namespace
}  // namespace report
