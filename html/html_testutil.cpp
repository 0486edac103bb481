/*
 * Builds a small fixed inventory for the report's tests and reads values back out of generated
 * HTML by plain string search, without a parser. Table reading rests on one cursor-moving helper
 * that signals the end through npos, so the row and cell loops stop on the cursor rather than on
 * the returned text. A separate scan walks a whole document tag by tag and reports disallowed
 * markup as gtest failures.
 */
#include "html/html_testutil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

namespace htmltest {
namespace {

// Matching is exact and case-sensitive. The doctype is listed because the scan treats it as a tag:
// "<!DOCTYPE html>" gives the name "!DOCTYPE" and a valueless attribute "html".
const std::set<std::string> kOurElements = {
    "!DOCTYPE", "html",  "head",    "meta",  "title",  "style",      "body",
    "header",   "nav",   "ul",      "li",    "a",      "main",       "section",
    "h1",       "h2",    "h3",      "p",     "dl",     "div",        "dt",
    "dd",       "span",  "small",   "time",  "figure", "figcaption", "svg",
    "desc",     "defs",  "pattern", "rect",  "path",   "circle",     "g",
    "text",     "table", "caption", "thead", "tbody",  "tr",         "th",
    "td",       "code",  "footer",  "bdi",   "strong", "details",    "summary"};

}  // namespace

std::string fp(int n) {
  // 64 digits plus the terminating NUL; fp(10) is 62 zeros followed by "0a".
  char buf[65];
  snprintf(buf, sizeof buf, "%064x", n);
  return buf;
}

// The text between open and close from at on, and where it ends; npos
// when there is none.
std::string between(const std::string& s, const std::string& open, const std::string& close,
                    size_t* at) {
  size_t start = s.find(open, *at);
  if (start == std::string::npos) {
    *at = std::string::npos;
    return "";
  }
  start += open.size();
  size_t end = s.find(close, start);
  *at = end == std::string::npos ? end : end + close.size();
  // With no close, end is npos and the rest of s is returned, so callers must test *at, not the
  // text.
  return s.substr(start, end - start);
}

// The rows of the table with the given id, each as its cells' raw HTML.
std::vector<std::vector<std::string>> tableRows(const std::string& html, const std::string& id) {
  std::vector<std::vector<std::string>> rows;
  size_t at = html.find("<table id=\"" + id + "\"");
  if (at == std::string::npos) return rows;
  std::string body = between(html, "<tbody>", "</tbody>", &at);
  for (size_t r = 0;;) {
    std::string row = between(body, "<tr>", "</tr>", &r);
    if (r == std::string::npos) break;
    std::vector<std::string> cells;
    for (size_t c = 0;;) {
      // Only moves c past the opening tag, whatever attributes it carries; the returned text is
      // dropped.
      between(row, "<td", ">", &c);
      if (c == std::string::npos) break;
      size_t end = row.find("</td>", c);
      cells.push_back(row.substr(c, end - c));
      // A cell without its end tag leaves c at npos, which ends the next pass after the cell's
      // remaining text is kept.
      c = end;
    }
    rows.push_back(cells);
  }
  return rows;
}

std::string figure(const std::string& html, const std::string& key) {
  std::string open = "<span data-figure=\"" + key + "\">";
  size_t at = html.find(open);
  if (at == std::string::npos) return "(missing)";
  at += open.size();
  // The text stops at the first '<', so markup nested in the figure would cut it short.
  return html.substr(at, html.find('<', at) - at);
}

void expectOnlyOurMarkup(const std::string& html) {
  size_t tags = 0;
  for (size_t at = 0; at < html.size();) {
    size_t open = html.find('<', at);
    size_t stray = html.find('>', at);
    if (open == std::string::npos) {
      EXPECT_EQ(stray, std::string::npos) << "a > outside a tag";
      break;
    }
    // npos is the largest size_t, so a missing '>' passes here and is caught by the ASSERT below,
    // which leaves the function.
    EXPECT_GT(stray, open) << "a > outside a tag at " << stray;
    size_t close = html.find('>', open);
    ASSERT_NE(close, std::string::npos);
    std::string tag = html.substr(open + 1, close - open - 1);
    EXPECT_EQ(tag.find('<'), std::string::npos) << "a < inside a tag: " << tag;
    ++tags;
    // End tags go through the same name check as start tags.
    if (!tag.empty() && tag[0] == '/') tag.erase(0, 1);
    size_t nameEnd = tag.find_first_of(" \t\n/");
    std::string name = tag.substr(0, nameEnd);
    EXPECT_TRUE(kOurElements.count(name)) << "element <" << name << ">";
    // Attributes: name="value" pairs (values hold no quote, being escaped).
    for (size_t a = nameEnd; a != std::string::npos && a < tag.size();) {
      size_t start = tag.find_first_not_of(" \t\n/", a);
      if (start == std::string::npos) break;
      size_t eq = tag.find_first_of("= \t\n", start);
      std::string attr = tag.substr(start, eq - start);
      std::string value;
      if (eq != std::string::npos && tag[eq] == '=') {
        EXPECT_EQ(tag[eq + 1], '"') << tag;
        size_t end = tag.find('"', eq + 2);
        value = tag.substr(eq + 2, end - eq - 2);
        a = end == std::string::npos ? end : end + 1;
      } else {
        // A valueless attribute resumes at its delimiter, or ends the loop when eq is npos.
        a = eq;
      }
      EXPECT_NE(attr.substr(0, 2), "on") << "attribute " << attr << " on <" << name << ">";
      EXPECT_NE(attr, "src");
      EXPECT_NE(attr, "style");
      if (attr == "href") {
        // An empty href fails too, since its first character is missing.
        EXPECT_EQ(value.substr(0, 1), "#") << value;
      }
    }
    at = close + 1;
  }
  // Keeps an empty or nearly empty document from passing just because it had nothing to reject.
  EXPECT_GT(tags, 100u);
}

Fleet smallFleet() {
  Fleet f;
  f.machine("HOST01", "2026-06-01T10:00:00Z");
  f.machine("HOST02", "2026-06-02T11:00:00Z");
  // A machine with no certificates or endpoints.
  f.machine("EMPTY", "2026-05-01T00:00:00Z");
  const std::string dir = "Selected certificate directory: ";
  f.cert(fp(1), "Root One", "2038-01-19", "RSA-4096",
         {{"HOST01", "Windows Certificate Store", "CurrentUser\\Root"},
          {"HOST02", "Windows Certificate Store", "CurrentUser\\Root"},
          {"HOST02", dir + "one.pem", "pem-dir"}});
  f.cert(fp(2), "Leaf Two", "2027-03-04", "ECDSA-P-256", {{"HOST01", "10.0.0.1:443", "tls"}});
  f.cert(fp(3), "Post Quantum", "2040-01-01", "0", {{"HOST02", dir + "pq.pem", "pem-dir"}});
  f.cert(fp(4), "Until Deprecation", "2030-12-31", "RSA-2048",
         {{"HOST02", dir + "a.pem", "pem-dir"}});
  // One day after the previous certificate's date, so the two sit on either side of a year's end.
  f.cert(fp(5), "Just After", "2031-01-01", "Ed25519", {{"HOST01", dir + "b.pem", "pem-dir"}});
  f.endpoint("HOST01", "10.0.0.1:443", "1.3", "TLS_AES_256_GCM_SHA384", {fp(2)});
  f.endpoint("HOST02", "127.0.0.1:8443", "1.2", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", {fp(1)});
  // Runs last, once every machine, certificate and endpoint is in the inventory.
  cbom::normalize(&f.inv);
  return f;
}

}  // namespace htmltest
