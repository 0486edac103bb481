/*
 * Tests the report page from the outside: a Fleet builds an inventory, writeHtml turns it into one
 * string, and the tests read figures, table rows or raw pieces of markup back out of that string.
 * Several tests start from smallFleet, which has 5 certificates on 3 machines and 2 endpoints, and
 * add certificates from fp(6) up, so a change to that fleet shifts expected numbers in many
 * places. Changes to an inventory show only in pages rendered after them. foldYears and
 * groupDigits are tested directly at the end.
 */
#include "html/html.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "cbom/classify.h"
#include "html/html_chart.h"
#include "html/html_testutil.h"

namespace html {
namespace {

using namespace htmltest;

// The opening is compared byte for byte because its order matters: a policy in a meta element
// governs only what comes after it, so it has to stand ahead of the style element.
TEST(WriteHtml, HeadOpensWithCharsetAndAPolicyForbiddingScriptsAndLoads) {
  std::string html = writeHtml(smallFleet().inv, kTool);
  keep("html_test_small.html", html);
  const std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src '" +
      std::string(kHtmlStyleHash) + "'; base-uri 'none'; form-action 'none'\">";
  EXPECT_EQ(html.substr(0, head.size()), head);
  // Seven characters are the length of "sha256-", the prefix a policy needs in front of the
  // encoded hash.
  EXPECT_EQ(std::string(kHtmlStyleHash).substr(0, 7), "sha256-");
  // One style element, holding exactly the hashed style sheet.
  size_t open = html.find("<style>");
  ASSERT_NE(open, std::string::npos);
  EXPECT_EQ(html.find("<style", open + 1), std::string::npos);
  // The browser hashes the exact text between the tags, so even one added line break would make it
  // refuse the style sheet. The 7 skips "<style>" itself.
  EXPECT_EQ(html.substr(open + 7, html.find("</style>") - open - 7), kHtmlStyle);
  // "</body></html>" and the line feed make 15 characters; nothing may follow them.
  EXPECT_EQ(html.substr(html.size() - 15), "</body></html>\n");
  expectOnlyOurMarkup(html);
}

// Shares are taken over the 5 certificates, not the 7 occurrences: 4 of 5 is 80.0% and 1 of 5 is
// 20.0%. Vulnerable, unknown and resistant add up to all certificates (4 + 1 + 0), just as the two
// TLS versions add up to the endpoints.
TEST(WriteHtml, HeadlineFigures) {
  std::string html = writeHtml(smallFleet().inv, kTool);
  EXPECT_EQ(figure(html, "machines"), "3");
  EXPECT_EQ(figure(html, "certificates"), "5");
  EXPECT_EQ(figure(html, "occurrences"), "7");
  EXPECT_EQ(figure(html, "vulnerable"), "4");
  EXPECT_EQ(figure(html, "vulnerable-share"), "80.0%");
  EXPECT_EQ(figure(html, "unknown"), "1");
  EXPECT_EQ(figure(html, "unknown-share"), "20.0%");
  EXPECT_EQ(figure(html, "resistant"), "0");
  EXPECT_EQ(figure(html, "resistant-share"), "0.0%");
  EXPECT_EQ(figure(html, "endpoints"), "2");
  EXPECT_EQ(figure(html, "endpoints-1.3"), "1");
  EXPECT_EQ(figure(html, "endpoints-1.2"), "1");
  // The TLS 1.2 endpoint agreed its keys by ECDHE; the TLS 1.3 one's group
  // was not recorded, so it is unknown, not safe.
  EXPECT_EQ(figure(html, "key-exchange-vulnerable"), "1");
  EXPECT_EQ(figure(html, "key-exchange-resistant"), "0");
  EXPECT_EQ(figure(html, "key-exchange-unknown"), "1");
  EXPECT_NE(html.find("latest scan <time>2026-06-02T11:00:00Z</time>"), std::string::npos);
}

// The cases sit on the rounding edge: 1 of 16 is 6.25% and goes up to 6.3%, 1 of 2,000 is exactly
// 0.05% and becomes 0.1%, while 1 of 2,001 lies just below and becomes 0.0%. Rounding halves to
// even would turn the first into 6.2%.
TEST(WriteHtml, SharesRoundHalfUpToATenthOfAPercent) {
  struct Case {
    int vulnerable, others;
    const char* want;
  } cases[] = {{1, 2, "33.3%"}, {2, 1, "66.7%"},  {1, 7, "12.5%"},   {1, 15, "6.3%"},
               {0, 3, "0.0%"},  {3, 0, "100.0%"}, {1, 1999, "0.1%"}, {1, 2000, "0.0%"}};
  for (const Case& c : cases) {
    Fleet f;
    int n = 0;
    // Each certificate gets a fingerprint of its own, so that the total is the sum of both counts.
    for (int i = 0; i < c.vulnerable; ++i) f.cert(fp(++n), "v", "2030-01-01", "RSA-2048", {});
    // The algorithm text "0" is not counted as vulnerable but still belongs to the total the share
    // is taken over.
    for (int i = 0; i < c.others; ++i) f.cert(fp(++n), "o", "2030-01-01", "0", {});
    EXPECT_EQ(figure(writeHtml(f.inv, kTool), "vulnerable-share"), c.want)
        << c.vulnerable << " of " << c.vulnerable + c.others;
  }
  // With no certificates there is nothing to divide by, and the page shows a dash, which cannot be
  // misread as a measured 0.0%.
  Fleet none;
  EXPECT_EQ(figure(writeHtml(none.inv, kTool), "vulnerable-share"), "\u2013");
}

// Broken now first, then quantum-vulnerable certificates still valid after
// their own first deadline (2030 for 112 bits, 2035 above), the earlier
// deadline first, then the most widely deployed.
TEST(WriteHtml, ReplaceFirstRanksByTierThenDeadlineThenReach) {
  Fleet f = smallFleet();
  // Shares the 2035 deadline with Root One and Far Future, but is on three machines against two
  // and one, so reach alone puts it ahead of them.
  f.cert(fp(6), "Wide Leaf", "2099-12-31", "ECDSA-P-384",
         {{"A", "s", "x"}, {"B", "s", "x"}, {"C", "s", "x"}});
  // A date that cannot be read gives no deadline to compare, so this one stays out of the table
  // while its tier still counts it.
  f.cert(fp(7), "Odd Date", "soon", "RSA-2048", {{"A", "s", "x"}});
  // A year of five digits has to be compared as a number: as text, "12000" would sort before
  // "2035" and the certificate would seem to expire in time.
  f.cert(fp(8), "Far Future", "12000-01-01", "RSA-3072", {{"A", "s", "x"}});
  // RSA-2048 has 112-bit strength, so its deadline is 2030 and expiry in 2031 is already too late;
  // a key above 112 bits with the same date would be left out.
  f.cert(fp(9), "Past 2030", "2031-06-01", "RSA-2048", {{"A", "s", "x"}});
  // Broken by key size alone, though it expires well before 2030.
  f.cert(fp(10), "Weak Key", "2027-01-01", "RSA-1024", {{"A", "s", "x"}});
  // The key is strong, but the date is one day before the latest scan (2026-06-02), which puts it
  // in the broken tier. Two machines against one place it above Weak Key.
  f.cert(fp(11), "Expired", "2026-06-01", "RSA-4096", {{"A", "s", "x"}, {"B", "s", "x"}});
  std::string html = writeHtml(f.inv, kTool);
  auto rows = tableRows(html, "replace-first");
  std::vector<std::string> subjects;
  for (const auto& r : rows) subjects.push_back(r[0]);
  // Left out: RSA-2048 to 2030-12-31 and Ed25519 to 2031 expire before
  // their deadlines; the unknown key and the date that is no date.
  EXPECT_EQ(subjects, (std::vector<std::string>{"Expired", "Weak Key", "Past 2030", "Wide Leaf",
                                                "Root One", "Far Future"}));
  // Stops the test here if rows are missing, since the lines below index up to rows[4].
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0][3], "broken now");
  EXPECT_EQ(rows[0][4], "now");
  EXPECT_EQ(rows[2][3], "quantum-vulnerable");
  EXPECT_EQ(rows[2][4], "deprecated after 2030, disallowed after 2035");
  EXPECT_EQ(rows[4][2], "RSA-PKCS1-1.5-4096");
  EXPECT_EQ(rows[4][4], "disallowed after 2035");
  EXPECT_EQ(rows[4][6], "2");
  EXPECT_EQ(rows[4][7], "3");
  // Where found: the first three places, and how many more.
  EXPECT_EQ(rows[4][8].rfind("HOST01: Windows Certificate Store (CurrentUser\\Root); HOST02: ", 0),
            0u);
  // Root One has exactly three places, so all of them fit and no remainder is announced.
  EXPECT_EQ(rows[4][8].find("more place"), std::string::npos);
  EXPECT_EQ(rows[3][8], "A: s (x); B: s (x); C: s (x)");
  EXPECT_EQ(figure(html, "replace-first"), "6");
  // Added after html was rendered. Only the new page read into rows holds this certificate; the
  // checks on html further down still describe the eleven certificates before it.
  f.cert(fp(12), "Many Places", "2099-01-01", "RSA-1024",
         {{"A", "s", "1"}, {"A", "s", "2"}, {"A", "s", "3"}, {"B", "s", "4"}, {"C", "s", "5"}});
  rows = tableRows(writeHtml(f.inv, kTool), "replace-first");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0][0], "Many Places");
  // Five places, three shown, hence 2 more.
  EXPECT_EQ(rows[0][8], "A: s (1); A: s (2); A: s (3); 2 more places in the work list (-worklist)");

  // The broken ones, with why, in their own list; the tiers split every
  // certificate once.
  auto broken = tableRows(html, "broken");
  ASSERT_EQ(broken.size(), 2u);
  EXPECT_EQ(broken[0][1], "Expired");
  EXPECT_EQ(broken[0][3], "expired 2026-06-01, before the latest scan (2026-06-02)");
  EXPECT_EQ(broken[1][3], "RSA-PKCS1-1.5-1024: under 112-bit security");
  // The tiers cover all eleven certificates: 2 + 8 + 0 + 1. The 8 include those the table leaves
  // out because they expire in time or have no readable date.
  EXPECT_EQ(figure(html, "tier-broken-now"), "2");
  EXPECT_EQ(figure(html, "tier-quantum-vulnerable"), "8");
  EXPECT_EQ(figure(html, "tier-post-quantum-safe"), "0");
  EXPECT_EQ(figure(html, "tier-unknown"), "1");
  // The two deadlines split the quantum-vulnerable tier, 3 + 5 = 8, by key strength and not by
  // expiry.
  EXPECT_EQ(figure(html, "due-2030"), "3");
  EXPECT_EQ(figure(html, "due-2035"), "5");
  EXPECT_EQ(figure(html, "broken-now"), "2");
}

// Every machine with something to act on has its own section, with no
// cut: its own broken-now certificates with where they were found, its
// endpoints to act on and its gaps; shared certificates are counted.
TEST(WriteHtml, DrillDownPerMachineWithSomethingToActOn) {
  Fleet f = smallFleet();
  const std::string dir = "C:\\certs\\";
  // On two machines, so neither section lists it as a row of its own; both only count it as
  // shared.
  f.cert(fp(6), "Shared Weak", "2040-01-01", "RSA-1024",
         {{"HOST01", "Windows Certificate Store", "Windows Certificate Store"},
          {"HOST02", "Windows Certificate Store", "Windows Certificate Store"}});
  // 400 is more than the 300 rows at which the long tables are cut, so a cap applied here by
  // mistake would show.
  for (int i = 0; i < 400; ++i) {
    f.cert(fp(100 + i), "Own Expired " + std::to_string(i), "2020-01-01", "ECDSA-P-256",
           {{"HOST02", dir + std::to_string(i) + ".pem", "Selected certificate directory"}});
  }
  // A machine with a scan time equal to the latest and no warnings. WarningsKnown is set so that
  // it does not count as a machine of unknown coverage.
  f.inv.Machines["CLEAN"] = cbom::Machine{"CLEAN", "2026-06-02T11:00:00Z", "", "", ""};
  f.inv.Machines["CLEAN"].WarningsKnown = true;
  cbom::normalize(&f.inv);
  std::string html = writeHtml(f.inv, kTool);
  // CLEAN has nothing; EMPTY is stale; HOST01 and HOST02 hold certificates to act on.
  EXPECT_EQ(html.find("<bdi>CLEAN</bdi>"), std::string::npos);
  // EMPTY, HOST01 and HOST02. The sections are numbered in that order, which is where machine-0,
  // machine-1 and machine-2 below come from.
  EXPECT_EQ(figure(html, "drill-down-machines"), "3");
  auto empty = tableRows(html, "machine-0-assets");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0][2], "stale");
  // HOST01's one endpoint is unknown, not to act on: only counts.
  EXPECT_TRUE(tableRows(html, "machine-1-assets").empty());
  // The shared broken certificate is Shared Weak; the quantum-vulnerable one to replace is Root
  // One.
  EXPECT_NE(html.find("HOST01</bdi>: 0 listed, 1 shared certificate broken now, 1 "
                      "quantum-vulnerable to replace</summary>"),
            std::string::npos);
  // HOST02's own 400, none cut, then its TLS 1.2 endpoint (ECDHE: quantum-vulnerable).
  auto host02 = tableRows(html, "machine-2-assets");
  // 400 certificates of its own plus one endpoint. The certificates are broken now and come first,
  // so the endpoint has index 400.
  ASSERT_EQ(host02.size(), 401u);
  EXPECT_EQ(host02[400][1], "TLS endpoint");
  EXPECT_EQ(host02[400][0], "quantum-vulnerable");
  EXPECT_EQ(host02[0][0], "broken now");
  EXPECT_EQ(host02[0][4],
            "C:\\certs\\0.pem (Selected certificate directory): expired 2020-01-01, before the "
            "latest scan (2026-06-02)");
}

// Trust-store roots are the vendors' to replace: Replace first, the
// drill-down and the count of certificates to replace first leave them out,
// and they are counted and listed apart. Intermediate CAs, end entities and
// certificates of unknown role stay; where roles are unknown the page says
// how to learn them.
TEST(WriteHtml, TrustAnchorsAreListedApartFromReplaceFirst) {
  // The same inventory is rendered first without roles and then with them, so any difference
  // between the two pages comes from the roles alone.
  Fleet f = smallFleet();
  f.cert(fp(6), "Weak Root", "2040-01-01", "RSA-1024", {{"HOST02", "s", "x"}});
  f.cert(fp(7), "Issuing CA", "2040-01-01", "RSA-2048", {{"HOST02", "s", "x"}});
  f.cert(fp(8), "Own Leaf", "2040-01-01", "ECDSA-P-256", {{"HOST02", "s", "x"}});
  f.cert(fp(9), "Old Leaf", "2040-01-01", "RSA-3072", {{"HOST02", "s", "x"}});
  const std::string evidenceOnly = writeHtml(f.inv, kTool);
  // Root One from the small fleet and the four added here: without a role, a root is treated like
  // any other certificate to replace.
  EXPECT_EQ(figure(evidenceOnly, "replace-first"), "5");
  EXPECT_EQ(figure(evidenceOnly, "trust-anchors-vulnerable"), "0");
  // No certificate has a role yet: five from the small fleet and four added.
  EXPECT_EQ(figure(evidenceOnly, "role-unknown"), "9");
  EXPECT_NE(evidenceOnly.find("Run the agent with <code>-cbom</code>"), std::string::npos);

  f.inv.Certificates.at(fp(1)).Role = cbom::kRoleTrustAnchor;
  f.inv.Certificates.at(fp(6)).Role = cbom::kRoleTrustAnchor;
  f.inv.Certificates.at(fp(3)).Role = cbom::kRoleTrustAnchor;  // post-quantum: not counted
  f.inv.Certificates.at(fp(7)).Role = cbom::kRoleIntermediateCa;
  f.inv.Certificates.at(fp(8)).Role = cbom::kRoleEndEntity;
  std::string html = writeHtml(f.inv, kTool);
  std::vector<std::string> subjects;
  for (const auto& r : tableRows(html, "replace-first")) subjects.push_back(r[0]);
  // Issuing CA leads with its 2030 deadline. The two leaves share the 2035 deadline and a reach of
  // one machine, and appear in the order of their subjects.
  EXPECT_EQ(subjects, (std::vector<std::string>{"Issuing CA", "Old Leaf", "Own Leaf"}));
  EXPECT_EQ(figure(html, "replace-first"), "3");
  auto anchors = tableRows(html, "trust-anchors-table");
  ASSERT_EQ(anchors.size(), 2u);
  // Unlike Replace first, this table does not put the broken root on top; the root found on two
  // machines stands above the one found on a single machine.
  EXPECT_EQ(anchors[0], (std::vector<std::string>{"Root One", "RSA-PKCS1-1.5-4096",
                                                  "quantum-vulnerable", "2"}));
  EXPECT_EQ(anchors[1],
            (std::vector<std::string>{"Weak Root", "RSA-PKCS1-1.5-1024", "broken now", "1"}));
  // Weak Root counts here as well: RSA-1024 is broken now, but it is still a quantum-vulnerable
  // key.
  EXPECT_EQ(figure(html, "trust-anchors-vulnerable"), "2");
  EXPECT_NE(html.find("roots with quantum-vulnerable keys; they are replaced through the "
                      "vendors' root programmes."),
            std::string::npos);
  // Nine certificates less the five given a role above.
  EXPECT_EQ(figure(html, "role-unknown"), "4");
  // Endpoints are the organisation's own whatever their chain: HOST02's
  // ECDHE endpoint stays; HOST01's TLS 1.3 one, key exchange unknown, is
  // not one to act on.
  auto endpoints = tableRows(html, "replace-first-endpoints");
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0][0], "HOST02");
  EXPECT_EQ(endpoints[0][4], "quantum-vulnerable");
  // Roles belong to certificates and must not change which endpoints are listed.
  EXPECT_EQ(tableRows(evidenceOnly, "replace-first-endpoints"), endpoints);
  // HOST01 held Root One alone to replace: now nothing to act on.
  EXPECT_NE(evidenceOnly.find("<bdi>HOST01</bdi>"), std::string::npos);
  EXPECT_EQ(html.find("<bdi>HOST01</bdi>"), std::string::npos);
  // With every role known the page no longer asks for them.
  for (auto& [key, c] : f.inv.Certificates) {
    // Fills only the empty roles, so the trust anchors keep theirs and the last check still finds
    // 2.
    if (c.Role.empty()) c.Role = cbom::kRoleEndEntity;
  }
  html = writeHtml(f.inv, kTool);
  // The figure is left out altogether, not shown as 0; "(missing)" is what the test helper answers
  // for a figure the page does not have.
  EXPECT_EQ(figure(html, "role-unknown"), "(missing)");
  EXPECT_EQ(html.find("-cbom</code> and give"), std::string::npos);
  EXPECT_EQ(figure(html, "trust-anchors-vulnerable"), "2");
}

// HOST01 and HOST02 both hold three certificates, so the vulnerable count decides their order, 3
// against 2. HOST02's third is of unknown status, and EMPTY has no certificate to take an expiry
// from, hence the dash.
TEST(WriteHtml, MachinesMostVulnerableFirstWithSoonestExpiry) {
  std::string html = writeHtml(smallFleet().inv, kTool);
  auto rows = tableRows(html, "machines");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"HOST01", "3", "3", "0", "2027-03-04", "no gaps reported"}));
  EXPECT_EQ(rows[1],
            (std::vector<std::string>{"HOST02", "3", "2", "1", "2030-12-31", "no gaps reported"}));
  // Scanned 32 days before the latest scan: stale.
  EXPECT_EQ(rows[2], (std::vector<std::string>{"EMPTY", "0", "0", "0", "\u2013", "gaps: stale"}));
}

// What the scans could not see: every warning in its kind (endpoints with
// their error), stale machines by the 30-day rule, inputs that cannot say,
// superseded scans; and no figure reads as full coverage.
TEST(WriteHtml, CoverageSectionListsEveryGap) {
  // The latest scan, CLEAN at midnight on 30 June, is what the age of every other scan is measured
  // against.
  Fleet f;
  f.machine("CLEAN", "2026-06-30T00:00:00Z");
  f.machine("EDGE", "2026-05-31T00:00:00Z");  // 30 days before: not yet stale
  f.machine("OLD", "2026-05-30T23:59:59Z");   // 30 days and a second: stale
  f.machine("GAPS", "2026-06-29T00:00:00Z");
  // Has no scan time, so it cannot be called stale, and below it is marked as unable to say
  // whether there were warnings. That makes its coverage unknown, which is kept apart from having
  // gaps.
  f.machine("CSV", "");
  f.inv.Machines["CSV"].WarningsKnown = false;
  // One warning for each kind the page tells apart, except that two concern unreachable endpoints.
  // Those two go to a table of their own and the other four to the coverage table.
  f.inv.Machines["GAPS"].Warnings = {
      "Windows certificate store read failed: exit status 1",
      "TLS endpoint unavailable: 10.0.0.9:443 (connect: Connection refused (111))",
      "No peer certificate: <b>x</b>:443",
      "Certificate directory limit reached; inspect remaining files separately",
      "Invalid port (skipped)",
      "Something <new> & odd",
  };
  f.inv.Machines["CLEAN"].Superseded = {{"old/CLEAN.json", "2026-01-01T00:00:00Z"},
                                        {"CLEAN.csv", ""}};
  std::string html = writeHtml(f.inv, kTool);
  keep("html_test_coverage.html", html);
  expectOnlyOurMarkup(html);
  EXPECT_EQ(figure(html, "machines"), "5");
  // GAPS and OLD. CSV is not among them: it is counted as unknown on the next line.
  EXPECT_EQ(figure(html, "machines-with-gaps"), "2");
  EXPECT_EQ(figure(html, "machines-coverage-unknown"), "1");
  EXPECT_NE(html.find("5 machines (2 with coverage gaps, 1 with coverage unknown)"),
            std::string::npos);
  using Row = std::vector<std::string>;
  auto rows = tableRows(html, "coverage");
  // Four warnings of GAPS, the stale OLD and the unknown CSV.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0],
            (Row{"GAPS", "failed source", "Windows certificate store read failed: exit status 1"}));
  EXPECT_EQ(rows[1], (Row{"GAPS", "limit reached",
                          "Certificate directory limit reached; inspect remaining files "
                          "separately"}));
  EXPECT_EQ(rows[2], (Row{"GAPS", "invalid target line", "Invalid port (skipped)"}));
  // Cells come back as they stand in the markup, so the expected text holds character references.
  EXPECT_EQ(rows[3], (Row{"GAPS", "other", "Something &lt;new&gt; &amp; odd"}));
  EXPECT_EQ(rows[4][0], "OLD");
  EXPECT_EQ(rows[4][1], "stale");
  // Whole days are shown, rounded down: 30 days and one second reads as 30 days, although it is
  // the extra second that makes the scan stale.
  EXPECT_EQ(rows[4][2], "scanned 2026-05-30T23:59:59Z, 30 days before the latest scan");
  EXPECT_EQ(rows[5][0], "CSV");
  EXPECT_EQ(rows[5][1], "coverage unknown");
  auto unreachable = tableRows(html, "unreachable");
  ASSERT_EQ(unreachable.size(), 2u);
  EXPECT_EQ(unreachable[0], (Row{"GAPS", "10.0.0.9:443", "connect: Connection refused (111)"}));
  EXPECT_EQ(unreachable[1], (Row{"GAPS", "&lt;b&gt;x&lt;/b&gt;:443", "no peer certificate"}));
  auto superseded = tableRows(html, "superseded");
  ASSERT_EQ(superseded.size(), 2u);
  // The scan without a time is listed first. The last cell is the time of the scan that replaced
  // it, the one CLEAN is shown with.
  EXPECT_EQ(superseded[0], (Row{"CLEAN", "CLEAN.csv", "no scan time", "2026-06-30T00:00:00Z"}));
  EXPECT_EQ(superseded[1],
            (Row{"CLEAN", "old/CLEAN.json", "2026-01-01T00:00:00Z", "2026-06-30T00:00:00Z"}));
  auto machines = tableRows(html, "machines");
  // Keyed by machine name, so that these checks do not depend on the order of the table.
  std::map<std::string, std::string> coverage;
  for (const Row& r : machines) coverage[r[0]] = r.back();
  EXPECT_EQ(coverage["CLEAN"], "no gaps reported");
  EXPECT_EQ(coverage["EDGE"], "no gaps reported");
  EXPECT_EQ(coverage["OLD"], "gaps: stale");
  EXPECT_EQ(coverage["CSV"], "unknown: no warnings recorded");
  // Each kind is named once, even though GAPS has two unreachable endpoints.
  EXPECT_EQ(coverage["GAPS"],
            "gaps: failed source, unreachable endpoint, limit reached, invalid target line, "
            "other");
}

// Each endpoint with its key exchange and its status in words: known from
// the group, known from a TLS 1.2 suite, or unknown (evidence of TLS 1.3).
TEST(WriteHtml, EndpointsWithTheirKeyExchangeSignatureSchemeAndLeafKey) {
  Fleet f = smallFleet();
  // The first fingerprint is the leaf and the rest its chain. No certificate has fp(99), so the
  // chain cell shows it as unknown instead of dropping it.
  f.endpoint("HOST02", "[::1]:443", "1.3", "TLS_AES_256_GCM_SHA384", {fp(5), fp(1), fp(99)},
             "X25519MLKEM768", "ed25519");
  // The same suite as the endpoints around it: a TLS 1.3 suite does not say how the keys were
  // agreed, so only the recorded group tells these endpoints apart.
  f.endpoint("HOST02", "[::1]:444", "1.3", "TLS_AES_256_GCM_SHA384", {}, "x25519", "");
  f.endpoint("HOST02", "[::1]:445", "1.3", "TLS_AES_256_GCM_SHA384", {}, "ffdhe2048", "");
  // A TLS 1.2 suite with plain RSA key exchange has no forward secrecy, which ranks the endpoint
  // as broken now with no certificate or group given.
  f.endpoint("HOST03", "[::1]:446", "1.2", "TLS_RSA_WITH_AES_128_GCM_SHA256", {});
  std::string html = writeHtml(f.inv, kTool);
  auto rows = tableRows(html, "endpoints");
  // Two endpoints from the small fleet and the four added above.
  ASSERT_EQ(rows.size(), 6u);
  using Row = std::vector<std::string>;
  // By risk: broken now, quantum-vulnerable, post-quantum safe, unknown;
  // within a tier by machine and target.
  EXPECT_EQ(rows[0][1], "[::1]:446");
  EXPECT_EQ(rows[0][9], "broken now");
  EXPECT_EQ(rows[1], (Row{"HOST02", "127.0.0.1:8443", "TLS 1.2",
                          "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDH", "quantum-vulnerable",
                          "unknown", "RSA-PKCS1-1.5-4096", "\u2013", "quantum-vulnerable"}));
  EXPECT_EQ(rows[2][4], "x25519");
  EXPECT_EQ(rows[2][5], "quantum-vulnerable");
  EXPECT_EQ(rows[3],
            (Row{"HOST02", "[::1]:443", "TLS 1.3", "TLS_AES_256_GCM_SHA384", "X25519MLKEM768",
                 "not quantum-vulnerable", "ed25519", "Ed25519",
                 "RSA-PKCS1-1.5-4096 (quantum-vulnerable), unknown", "post-quantum safe"}));
  EXPECT_EQ(rows[4], (Row{"HOST01", "10.0.0.1:443", "TLS 1.3", "TLS_AES_256_GCM_SHA384", "unknown",
                          "unknown", "unknown", "ECDSA-P-256", "\u2013", "unknown"}));
  // A group the table does not know is named, and unknown.
  EXPECT_EQ(rows[5][4], "group:ffdhe2048");
  EXPECT_EQ(rows[5][5], "unknown");
  // Each endpoint is counted in exactly one of the three figures: 2 + 1 + 3 = 6.
  EXPECT_EQ(figure(html, "key-exchange-vulnerable"), "2");
  EXPECT_EQ(figure(html, "key-exchange-resistant"), "1");
  EXPECT_EQ(figure(html, "key-exchange-unknown"), "3");
  // Post-quantum key exchange: 1 of 6, the unknown apart.
  EXPECT_EQ(figure(html, "pq-key-exchange"), "1");
  EXPECT_EQ(figure(html, "pq-key-exchange-unknown"), "3");
  EXPECT_EQ(figure(html, "broken-now-endpoints"), "1");
  auto broken = tableRows(html, "broken");
  // back() on an empty vector is undefined, so the test has to stop here if there are no rows.
  ASSERT_FALSE(broken.empty());
  EXPECT_EQ(broken.back(), (Row{"TLS endpoint", "[::1]:446", "HOST03",
                                "TLS_RSA_WITH_AES_128_GCM_SHA256: no forward secrecy", "1"}));
  // The chart keeps the suites apart by key exchange, each in its status.
  for (const char* bar : {"TLS 1.3 TLS_AES_256_GCM_SHA384, key exchange unknown",
                          "TLS 1.3 TLS_AES_256_GCM_SHA384, key exchange X25519MLKEM768",
                          "TLS 1.2 TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, key exchange ECDH"}) {
    // A count of 1 for each shows that the two TLS 1.3 bars were not merged, although their suite
    // is the same.
    EXPECT_NE(html.find("data-label=\"" + std::string(bar) + "\" data-count=\"1\""),
              std::string::npos)
        << bar;
  }
  // The text alternative repeats label, count and status, with the unit in the singular for a
  // count of 1.
  EXPECT_NE(html.find("TLS 1.3 TLS_AES_256_GCM_SHA384, key exchange unknown: 1 endpoint, unknown"),
            std::string::npos);
  EXPECT_NE(html.find("TLS 1.3 TLS_AES_256_GCM_SHA384, key exchange X25519MLKEM768: 1 endpoint, "
                      "not quantum-vulnerable"),
            std::string::npos);
}

// The full certificates table says where each certificate was found: its
// first three places in the inventory's order, then how many more the CBOM
// lists; a certificate listed without a place (a CBOM may) has a dash.
TEST(WriteHtml, CertificatesTableSaysWhereEachWasFound) {
  // The cases lie around the limit of three places: none, one, exactly three, and one or two over
  // it. Places are given out of order on purpose, to show that the first three are chosen after
  // sorting.
  Fleet f;
  f.machine("HOST01");
  f.machine("HOST02");
  const std::string dir = "Selected certificate directory: ";
  struct Case {
    const char* subject;
    std::vector<Place> places;
    const char* where;
  } cases[] = {
      {"One Place",
       {{"HOST01", "10.0.0.1:443 chain-depth-1", "Authorized TLS target"}},
       "HOST01: 10.0.0.1:443 chain-depth-1 (Authorized TLS target)"},
      {"Three Places",
       {{"HOST02", dir + "b.pem", "Selected certificate directory"},
        {"HOST01", "Windows Certificate Store", "CurrentUser\\Root"},
        {"HOST02", dir + "a.pem", "Selected certificate directory"}},
       "HOST01: Windows Certificate Store (CurrentUser\\Root); HOST02: Selected certificate "
       "directory: a.pem (Selected certificate directory); HOST02: Selected certificate "
       "directory: b.pem (Selected certificate directory)"},
      {"Five Places",
       {{"HOST02", "s", "5"},
        {"HOST01", "s", "4"},
        {"HOST01", "s", "1"},
        {"HOST02", "s", "3"},
        {"HOST01", "s", "2"}},
       "HOST01: s (1); HOST01: s (2); HOST01: s (4); 2 more places in the CBOM"},
      {"Four Places",
       {{"HOST01", "s", "1"}, {"HOST01", "s", "2"}, {"HOST01", "s", "3"}, {"HOST02", "s", "4"}},
       "HOST01: s (1); HOST01: s (2); HOST01: s (3); 1 more place in the CBOM"},
      {"No Place", {}, "\u2013"},
  };
  int n = 0;
  for (const Case& c : cases) f.cert(fp(++n), c.subject, "2040-01-01", "RSA-2048", c.places);
  // Sorts the places before the page is made. Five Places goes in as 5, 4, 1, 3, 2 and comes out
  // as 1, 2, 4 on HOST01, then 3 and 5 on HOST02, so the last two are the ones only counted.
  cbom::normalize(&f.inv);
  const auto rows = tableRows(writeHtml(f.inv, kTool), "certificates");
  ASSERT_EQ(rows.size(), std::size(cases));
  std::map<std::string, std::string> where;
  for (const auto& r : rows) {
    // The place is the eighth cell; without this check r[7] could read past the end of a shorter
    // row.
    ASSERT_EQ(r.size(), 8u);
    where[r[0]] = r[7];
  }
  // A subject missing from the table reads as an empty string from the map and fails the
  // comparison, so no separate check is needed.
  for (const Case& c : cases) EXPECT_EQ(where[c.subject], c.where) << c.subject;
}

TEST(WriteHtml, LongTablesShowTheirFirstRowsAndSayHowManyMore) {
  // At the limit, one over it, and far over it.
  for (size_t machines : {kHtmlMaxRows, kHtmlMaxRows + 1, size_t{10000}}) {
    Fleet f;
    for (size_t i = 0; i < machines; ++i) {
      // Adding 100000 and dropping the first digit pads the number to five digits: 7 becomes
      // 100007 and then M00007. Sorting by name then equals sorting by number.
      std::string name = std::to_string(100000 + i);
      f.machine("M" + name.substr(1));
    }
    std::string html = writeHtml(f.inv, kTool);
    EXPECT_EQ(tableRows(html, "machines").size(), std::min(machines, kHtmlMaxRows));
    size_t more = machines - std::min(machines, kHtmlMaxRows);
    const std::string note = "data-more-of=\"machines\" data-more=\"" + std::to_string(more) + "\"";
    // The note must be there exactly when rows were left out. At the limit this looks for a note
    // of 0 more and expects none.
    EXPECT_EQ(html.find(note) != std::string::npos, more > 0) << machines;
    // True only for 10,000 machines with a limit of 300, so changing kHtmlMaxRows would skip the
    // check of the wording without failing it.
    if (more == 9700) {
      EXPECT_NE(html.find("Showing the first 300 of 10,000 machines; 9,700 more are listed in "
                          "the CBOM."),
                std::string::npos);
    }
  }
}

// 3,000 distinct suites make no 126,000 px chart: the endpoints chart
// shows as many bars as a table shows rows, and the rest in one.
TEST(WriteHtml, EndpointsChartIsCappedLikeTheTables) {
  for (size_t kinds : {kHtmlMaxRows, size_t{3000}}) {
    Fleet f;
    f.machine("M");
    for (size_t i = 0; i < kinds; ++i) {
      char suite[24];
      snprintf(suite, sizeof suite, "0x%04X", static_cast<unsigned>(i));
      // The first kind is on two endpoints, so that it leads.
      f.endpoint("M", "10.0.0.1:443", "1.2", suite, {});
      // A different target makes it a second endpoint with the same suite, so this kind has a
      // count of 2 while the others have 1.
      if (i == 0) f.endpoint("M", "10.0.0.2:443", "1.2", suite, {});
    }
    std::string html = writeHtml(f.inv, kTool);
    size_t at = html.find("data-chart=\"endpoints-chart\"");
    ASSERT_NE(at, std::string::npos);
    // Cuts out this one chart, because other charts on the page carry data-count attributes too.
    std::string chart = html.substr(at, html.find("</svg>", at) - at);
    size_t bars = 0;
    for (size_t p = chart.find("data-count="); p != std::string::npos;
         p = chart.find("data-count=", p + 1))
      ++bars;
    // 300 kinds give 300 bars; 3,000 give 300 and one more for the rest, 301 in all.
    EXPECT_EQ(bars, std::min(kinds, kHtmlMaxRows) + (kinds > kHtmlMaxRows ? 1 : 0)) << kinds;
    EXPECT_NE(chart.find("data-label=\"TLS 1.2 0x0000, key exchange unknown\" data-count=\"2\""),
              std::string::npos);
    if (kinds == 3000) {
      // 3,000 kinds less the 300 shown. Each folded kind has one endpoint, so the number of kinds
      // and the count of the bar are both 2,700.
      EXPECT_NE(chart.find("data-label=\"2,700 other kinds, listed in the endpoints table\" "
                           "data-count=\"2700\""),
                std::string::npos);
    }
  }
}

// A chart label that changes direction is isolated and flagged, as a
// table cell is; one that does not is left alone.
TEST(WriteHtml, ChartLabelsWithDirectionControlsAreFlagged) {
  Fleet f;
  f.machine("M");
  f.endpoint("M", "10.0.0.1:443", "1.2", "\u202Egnp.exe", {});
  f.endpoint("M", "10.0.0.2:443", "1.2", "0x00FF", {});
  std::string html = writeHtml(f.inv, kTool);
  // The flag stands after the isolated tspan, so the override inside the label cannot turn the
  // flag around as well.
  EXPECT_NE(html.find("<tspan unicode-bidi=\"isolate\">TLS 1.2 \u202Egnp.exe, key exchange "
                      "unknown</tspan> [direction controls]</text>"),
            std::string::npos);
  // The text alternative is plain text and cannot hold a tspan, so there the flag alone marks the
  // label.
  EXPECT_NE(html.find("TLS 1.2 \u202Egnp.exe, key exchange unknown [direction controls]: 1 "
                      "endpoint, unknown"),
            std::string::npos);
  // The ordinary label gets neither the flag nor the tspan.
  EXPECT_EQ(html.find("0x00FF, key exchange unknown [direction controls]"), std::string::npos);
  EXPECT_EQ(html.find("0x00FF, key exchange unknown</tspan>"), std::string::npos);
}

TEST(WriteHtml, HostileValuesAreTextEverywhere) {
  // Three ways a value could leave its place: by opening an element, by closing a quoted
  // attribute, and by closing the SVG text it is drawn in. They are used as subject, machine name,
  // source and endpoint target, so that each reaches several parts of the page.
  const std::string script = "<script>alert(1)</script>";
  const std::string breakout = "\"><img src=x onerror=alert(1)>";
  const std::string svgBreak = "</text></svg><iframe srcdoc='x'>";
  Fleet f;
  f.machine(breakout);
  f.cert(fp(1), script, "2031-01-01", "RSA-2048", {{breakout, svgBreak, "a&b"}});
  // The machine name already looks like a character reference. It must be escaped again, to
  // M&amp;amp;, or the reader would see "M&" instead of the real name.
  f.cert(fp(2), "x' onmouseover='y", "2032-02-02", "0", {{"M&amp;", "s", "s"}});
  f.cert(fp(3), "\u202Egnp.exe", "2033-03-03", "DSA", {{"plain", "s", "s"}});
  f.endpoint(breakout, svgBreak, "1.3<b>", "TLS_<i>_SUITE", {fp(1)});
  // Paths and messages of skipped inputs are outside text as well and take the same way through
  // the escaper.
  f.inv.Skipped.push_back({"/tmp/<bad>.json", "line 1: \"unexpected\" & more"});
  cbom::normalize(&f.inv);
  std::string html = writeHtml(f.inv, kTool);
  keep("html_test_hostile.html", html);
  expectOnlyOurMarkup(html);
  EXPECT_NE(html.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>&quot;&gt;&lt;img src=x onerror=alert(1)&gt;</td>"), std::string::npos);
  EXPECT_NE(html.find("<td>M&amp;amp;</td>"), std::string::npos);
  // In the chart and its attributes too.
  EXPECT_NE(html.find("data-label=\"TLS 1.3&lt;b&gt; TLS_&lt;i&gt;_SUITE, key exchange unknown\""),
            std::string::npos);
  EXPECT_NE(html.find("<td>/tmp/&lt;bad&gt;.json</td>"), std::string::npos);
  // The name of this figure is built from the TLS version the endpoint reported, so outside text
  // ends up inside an attribute.
  EXPECT_NE(html.find("data-figure=\"endpoints-1.3&lt;b&gt;\""), std::string::npos);
  // Text that changes direction is isolated in its cell and flagged.
  EXPECT_NE(html.find("<td class=\"bidi\"><bdi>\u202Egnp.exe</bdi></td>"), std::string::npos);
  // A cell without direction controls stays a bare td, with no class and no bdi.
  EXPECT_NE(html.find("<td>plain</td>"), std::string::npos);
}

TEST(WriteHtml, SameBytesWhateverOrderTheInventoryWasBuiltIn) {
  // The same rows are added forwards or backwards. Two fingerprints occur twice with different
  // places, so the order in which places join one certificate is varied too.
  auto build = [](bool reversed) {
    Fleet f;
    std::vector<std::tuple<std::string, std::string, Place>> rows = {
        {fp(1), "One", {"B", "s1", "x"}},
        {fp(1), "One", {"A", "s2", "x"}},
        {fp(2), "Two", {"C", "s1", "y"}},
        {fp(3), "Three", {"A", "s3", "z"}},
        {fp(2), "Two", {"A", "s1", "y"}}};
    if (reversed) std::reverse(rows.begin(), rows.end());
    for (auto& [print, subject, place] : rows) {
      f.cert(print, subject, "2033-01-01", "RSA-2048", {place});
    }
    // Puts the inventory into its fixed order before rendering, whichever way it was filled.
    cbom::normalize(&f.inv);
    return writeHtml(f.inv, kTool);
  };
  std::string a = build(false), b = build(true);
  EXPECT_EQ(a, b);
  auto rows = tableRows(a, "machines");
  ASSERT_EQ(rows.size(), 3u);
  // A holds all three certificates, B and C one each, so A leads by its vulnerable count.
  EXPECT_EQ(rows[0][0], "A");
}

TEST(WriteHtml, EveryChartHasATitleATextAlternativeAndWordsBesideColours) {
  std::string html = writeHtml(smallFleet().inv, kTool);
  for (const char* id : {"algorithms", "expiry", "endpoints-chart"}) {
    // The ids in the aria attributes must match those of the title and desc elements checked
    // below, or a screen reader would announce the chart without a name.
    std::string open = std::string("data-chart=\"") + id + "\" aria-labelledby=\"" + id +
                       "-title\" aria-describedby=\"" + id + "-desc\"";
    EXPECT_NE(html.find(open), std::string::npos) << id;
    EXPECT_NE(html.find(std::string("<title id=\"") + id + "-title\">"), std::string::npos);
    EXPECT_NE(html.find(std::string("<desc id=\"") + id + "-desc\">"), std::string::npos);
  }
  EXPECT_NE(html.find("RSA-PKCS1-1.5-4096: 1 certificate, quantum-vulnerable"), std::string::npos);
  EXPECT_NE(html.find("unknown: 1 certificate, unknown"), std::string::npos);
  // Guards against a plural after a count of 1 anywhere on the page.
  EXPECT_EQ(html.find(": 1 certificates"), std::string::npos);
  // The status word is drawn beside the count, so the bar can be read without its colour.
  EXPECT_NE(html.find(">1 \u00b7 unknown</text>"), std::string::npos);
  EXPECT_NE(html.find(">after 2030: 112-bit deprecated</text>"), std::string::npos);
  EXPECT_NE(html.find(">after 2035: disallowed</text>"), std::string::npos);
}

TEST(FoldYears, OneColumnPerYearAndFoldedEnds) {
  // 2019 and -5 lie before the range and 2060 after it; 2022 appears twice with different tones,
  // and 2020 and 2023 not at all.
  std::vector<YearCount> counts = {{2019, Tone::Vulnerable, 2}, {2021, Tone::Review, 1},
                                   {2022, Tone::Vulnerable, 1}, {2022, Tone::Resistant, 4},
                                   {2060, Tone::Vulnerable, 1}, {-5, Tone::Vulnerable, 1}};
  std::vector<YearColumn> columns = foldYears(counts, 2020, 2023);
  // Four years from 2020 to 2023 and one folded column at each end.
  ASSERT_EQ(columns.size(), 6u);
  EXPECT_EQ(columns[0].label, "before 2020");
  // 2 from 2019 and 1 from year -5, which is compared as a number like any other year.
  EXPECT_EQ(columns[0].vulnerable, 3u);
  EXPECT_EQ(columns[1].label, "2020");
  EXPECT_EQ(columns[1].vulnerable + columns[1].review + columns[1].resistant, 0u);
  EXPECT_EQ(columns[2].review, 1u);
  EXPECT_EQ(columns[3].vulnerable, 1u);
  EXPECT_EQ(columns[3].resistant, 4u);
  EXPECT_EQ(columns[4].label, "2023");
  EXPECT_EQ(columns[5].label, "after 2023");
  EXPECT_EQ(columns[5].vulnerable, 1u);
  // With no year outside the range the folded columns are left out, and a range of one year gives
  // a single column.
  EXPECT_EQ(foldYears({{2021, Tone::Review, 1}}, 2021, 2021).size(), 1u);
}

TEST(GroupDigits, Thousands) {
  EXPECT_EQ(groupDigits(0), "0");
  EXPECT_EQ(groupDigits(999), "999");
  EXPECT_EQ(groupDigits(1000), "1,000");
  EXPECT_EQ(groupDigits(1234567), "1,234,567");
  // The largest uint64_t, 2^64 - 1: twenty digits, so the first group has two and six commas
  // follow.
  EXPECT_EQ(groupDigits(18446744073709551615u), "18,446,744,073,709,551,615");
  std::string appended = "n=";
  appendGroupDigits(&appended, 1000000);
  // What the string held before stays in front and takes no part in the grouping.
  EXPECT_EQ(appended, "n=1,000,000");
}

}  // namespace
}  // namespace html
