/*
 * Turns a fleet inventory into one self-contained HTML page, returned as a string. writeHtml first
 * has gather reduce the inventory to a Facts value (sorted certificate rows, machine rows and
 * counts), then calls one append function per section, each adding to the end of the same string,
 * so the call order is the page order. The sections share the small writers text, cell, figure,
 * table and sectionStart; outside text has to pass through the escaping ones, while headings,
 * captions, ids and classes are written as given. Facts holds pointers into the inventory and into
 * its own certificate list, so neither may change while the page is written.
 */
#include "html/html.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "cbom/coverage.h"
#include "cbom/tier.h"
#include "html/html_chart.h"
#include "html/html_escape.h"
#include "inventory/utc_time.h"
#include "text/text.h"

namespace html {

// The page's whole style sheet, written between the style tags byte for byte. The page's policy
// admits it only by kHtmlStyleHash, so after any edit, even of one space, browsers ignore the
// sheet until the hash is replaced too. The td classes must match what statusClass and tierClass
// return. In the content strings the first blank after a code point ends the CSS escape and the
// second is the one displayed.
const char kHtmlStyle[] =
    ":root{color-scheme:light}"
    "*{box-sizing:border-box}"
    "body{margin:0;font:15px/1.45 system-ui,-apple-system,\"Segoe UI\",Roboto,\"DejaVu Sans\","
    "sans-serif;color:#1a1a1a;background:#fff;overflow-wrap:break-word}"
    "header,nav,main,footer{max-width:1100px;margin:0 auto;padding:0 16px}"
    "h1{font-size:1.6em;margin:24px 0 4px}"
    "h2{font-size:1.25em;margin:32px 0 8px;border-bottom:1px solid #bbb;padding-bottom:4px}"
    "nav ul{list-style:none;margin:8px 0;padding:0;display:flex;flex-wrap:wrap;gap:4px 16px}"
    "a{color:#0050a0}"
    ".figures{display:grid;grid-template-columns:repeat(auto-fill,minmax(180px,1fr));gap:12px;"
    "margin:0}"
    ".figures div{border:1px solid #bbb;border-radius:6px;padding:10px 12px}"
    ".figures dt{font-size:.85em;color:#444}"
    ".figures dd{margin:2px 0 0;font-size:1.6em;font-weight:600}"
    ".figures small{display:block;font-size:.55em;font-weight:400;color:#444}"
    ".figures .alert{border-color:#D55E00;border-width:2px}"
    "figure{margin:16px 0 24px;overflow-x:auto}"
    "figcaption{font-weight:600;margin-bottom:4px}"
    "figure svg{display:block;width:100%;min-width:520px;max-width:760px;height:auto}"
    "svg text{font-size:13px;fill:#1a1a1a}"
    ".scroll{overflow-x:auto;max-width:100%}"
    "table{border-collapse:collapse;width:100%;font-size:.9em}"
    "caption{text-align:left;font-weight:600;padding:4px 0}"
    "details{margin:4px 0;border:1px solid #bbb;border-radius:4px;padding:2px 8px}"
    "summary{cursor:pointer}"
    "th,td{border:1px solid #ccc;padding:4px 8px;text-align:left;vertical-align:top;"
    "max-width:28em}"
    "thead th{background:#e8e8e8}"
    ".n{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}"
    "tbody tr:nth-child(even){background:#f6f6f6}"
    "td.vulnerable:before{content:\"\\25B2  \"}"
    "td.review:before{content:\"? \"}"
    "td.broken-now{font-weight:600;color:#8a1c00}"
    "td.broken-now:before{content:\"\\2716  \"}"
    "td.quantum-vulnerable:before{content:\"\\25B2  \"}"
    "td.unknown:before{content:\"? \"}"
    ".figures .broken{border-color:#8a1c00;border-width:3px}"
    "td.bidi:after{content:\" [direction controls]\";unicode-bidi:isolate;direction:ltr;"
    "font-size:.8em;color:#8a3b00}"
    ".more{font-style:italic}"
    "code{font-family:ui-monospace,\"DejaVu Sans Mono\",monospace;font-size:.95em}"
    "footer{margin-top:32px;padding-bottom:24px;color:#444;font-size:.85em}"
    "@media print{"
    "body{font-size:10pt}"
    "header,main,footer{max-width:none;padding:0}"
    "nav{display:none}"
    ".scroll,figure{overflow:visible}"
    "figure svg{min-width:0}"
    "h2{break-after:avoid}"
    "figure,tr,.figures div{break-inside:avoid}"
    "thead{display:table-header-group}"
    "tbody tr:nth-child(even){background:none}"
    "a{color:inherit;text-decoration:none}"
    "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}"
    "}";

// The SHA-256 of kHtmlStyle. The browser tests check it against the page
// and print the right value when the style sheet has changed.
const char kHtmlStyleHash[] = "sha256-9DIxVYRMszE8P3J+Pb7e1W5eZoHiazG1oniHFX6qsxs=";

namespace {

using cbom::QuantumStatus;

// Picks the chart tone for a key's status. Unknown leaves the switch and gets Review, so a key
// nobody could classify is never drawn as resistant.
Tone toneOf(QuantumStatus status) {
  switch (status) {
    case QuantumStatus::Vulnerable:
      return Tone::Vulnerable;
    case QuantumStatus::Resistant:
      return Tone::Resistant;
    case QuantumStatus::Unknown:
      break;
  }
  return Tone::Review;
}

// The class for a status cell, which has to match the td selectors in kHtmlStyle: "vulnerable" and
// "review" put a mark before the text there, while "resistant" has no rule and the cell stays
// plain. Unknown gives "review", in step with toneOf.
const char* statusClass(QuantumStatus status) {
  switch (status) {
    case QuantumStatus::Vulnerable:
      return "vulnerable";
    case QuantumStatus::Resistant:
      return "resistant";
    case QuantumStatus::Unknown:
      break;
  }
  return "review";
}

// A YYYY-MM-DD date as the evidence gives it, split so that dates compare
// in time order: the year as a number (it may have more than four digits or
// a minus sign), then the rest as text. A text that is no such date sorts
// after every date.
struct DateKey {
  // False when the text did not begin with a readable year; such a key sorts behind every known
  // date.
  bool known = false;
  // Compared as a number, since as text "10000-01-01" would sort before "9999-12-31".
  int64_t year = 0;
  // What follows the year, such as "-04-30". Month and day have a fixed width in such dates, so
  // comparing them as text gives time order.
  std::string rest;
  // The date exactly as the evidence gave it, which is what the machines table shows.
  std::string text;
};

// A strict ordering for sorting and for finding the soonest date. If just one key is known, that
// one is earlier; otherwise year, rest and the full text decide in turn, so two different texts
// never count as equal.
bool earlier(const DateKey& a, const DateKey& b) {
  if (a.known != b.known) return a.known;
  return std::tie(a.year, a.rest, a.text) < std::tie(b.year, b.rest, b.text);
}

// Splits a date text into its key. The text is stored before the year is read, so a value that is
// no date still reaches the page as it was written.
DateKey dateKey(const std::string& text) {
  DateKey key;
  key.text = text;
  size_t restAt = 0;
  if (!inventory::leadingYear(text, &key.year, &restAt)) return key;
  key.known = true;
  key.rest = text.substr(restAt);
  return key;
}

// One certificate with the figures several sections need, worked out once by gather. It does not
// own the certificate.
struct CertRow {
  // Points into inv.Certificates, so the row is usable only while the inventory lives and that map
  // keeps the entry.
  const cbom::Certificate* cert = nullptr;
  std::string algorithm;  // the key algorithm's name
  // The quantum status of the key alone. The tier below is a separate judgement that also takes
  // the date into account, so the two are counted separately.
  QuantumStatus status = QuantumStatus::Unknown;
  // Distinct machines, whereas occurrences counts every place: a certificate in three stores of
  // one machine has 1 here and 3 there.
  size_t machines = 0;
  size_t occurrences = 0;
  DateKey notAfter;
  cbom::Assessment tier;
};

// Most widely deployed first.
bool deployedFirst(const CertRow& a, const CertRow& b) {
  // Machines and occurrences stand with the sides swapped, which makes them descend, while subject
  // and fingerprint ascend. With 3 machines each, a certificate in 5 places comes before one in 4.
  // The fingerprint settles the remaining ties, which std::sort would otherwise leave in no fixed
  // order.
  return std::tie(b.machines, b.occurrences, a.cert->Subject, a.cert->Fingerprint) <
         std::tie(a.machines, a.occurrences, b.cert->Subject, b.cert->Fingerprint);
}

// One line of the machines table. Its counts are of distinct certificates, not of the places they
// were found in.
struct MachineRow {
  std::string name;
  std::string coverage;  // what the Coverage column says
  size_t certificates = 0;
  size_t vulnerable = 0;
  size_t unknown = 0;
  // The earliest not-after date among the machine's certificates. It is empty for a machine
  // without certificates, and holds an unreadable date only when no certificate there has a
  // readable one.
  std::optional<DateKey> soonest;
};

// Everything the sections read besides the inventory itself. The lists replace and anchors point
// at elements of certs, so certs must not be sorted, grown or copied apart from them once they are
// filled. Returning the value from gather keeps them valid, because moving a vector keeps its
// elements where they are; a copied Facts would still point into the original.
struct Facts {
  std::vector<CertRow> certs;  // most widely deployed first
  std::vector<MachineRow> machines;
  size_t occurrences = 0;
  size_t vulnerable = 0;
  size_t resistant = 0;
  size_t unknown = 0;
  std::string latestScan;
  std::string asOf;                // the date expiry is judged against
  // Indexed by the enumerator's value, so cbom::Tier has to stay within 0 to 3.
  size_t tiers[4] = {0, 0, 0, 0};  // certificates by cbom::Tier
  // An ordered map, so the summary lists the years from the earliest on. Its counts add up to the
  // quantum-vulnerable entry of tiers.
  std::map<int, size_t> due;       // quantum-vulnerable certificates by first deadline year
  // TLS endpoints by cbom::Tier, indexed like tiers.
  size_t endpointTiers[4] = {0, 0, 0, 0};
  std::vector<const CertRow*> replace;  // in the order of the Replace first table
  // Trust anchors with quantum-vulnerable keys, most widely deployed first.
  std::vector<const CertRow*> anchors;
  size_t roleUnknown = 0;  // certificates whose role is not recorded
};

// The certificates to replace first: the organisation's own (any but a
// known trust anchor) broken now, and those quantum-vulnerable still valid
// after their first deadline; by tier, then deadline, then reach
// (machines, then places).
std::vector<const CertRow*> replaceFirst(const std::vector<CertRow>& certs) {
  // The result points at elements of the argument, which must therefore be the list that lives on
  // in Facts and not a temporary.
  std::vector<const CertRow*> out;
  for (const CertRow& c : certs) {
    if (cbom::ownCertificateToActOn(c.tier, *c.cert)) out.push_back(&c);
  }
  // Compares tier and deadline only. Reach comes from the order the rows arrive in, which the
  // stable sort keeps among equals, so certs must already be sorted by deployedFirst.
  std::stable_sort(out.begin(), out.end(), [](const CertRow* a, const CertRow* b) {
    // A lower tier value goes first whatever the deadline; within a tier, a first deadline of 2030
    // goes before one of 2035.
    return std::make_tuple(a->tier.Level, cbom::firstDeadlineYear(a->tier.Due)) <
           std::make_tuple(b->tier.Level, cbom::firstDeadlineYear(b->tier.Due));
  });
  return out;
}

// An endpoint's key exchange as the report names it: the unknown one is
// "unknown", in words.
std::string exchangeText(const cbom::AlgorithmInfo& exchange) {
  // Compares names, since the unknown exchange is an ordinary AlgorithmInfo with a name of its own
  // and not an empty value.
  return exchange.Name == cbom::unknownKeyExchange().Name ? "unknown" : exchange.Name;
}

// What the Coverage column of the machines table says of a machine: the
// kinds of gap its scan reported, "stale", or that its input cannot say.
std::string coverageText(const cbom::Machine& m, std::string_view latest) {
  // Each warning becomes its kind, and repeats are dropped, so five endpoints that failed put one
  // word in the column instead of five.
  std::vector<cbom::GapKind> kinds;
  for (const std::string& w : m.Warnings) kinds.push_back(cbom::classifyWarning(w).Kind);
  // std::unique removes only neighbouring repeats, so the sort has to come first. It also lists
  // the kinds in the order of the GapKind enumerators.
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  std::string out;
  for (cbom::GapKind k : kinds) out += (out.empty() ? "" : ", ") + std::string(cbom::gapWord(k));
  // Staleness comes from the scan times and not from a warning, so it is added apart, after the
  // kinds.
  if (cbom::isStale(m, latest)) out += out.empty() ? "stale" : ", stale";
  if (!out.empty()) return "gaps: " + out;
  // Reached only when nothing was found. WarningsKnown then separates a scan that reported no gap
  // from an input that could not have reported one.
  return m.WarningsKnown ? "no gaps reported" : "unknown: no warnings recorded";
}

// Computes the Facts for the whole page. The steps depend on each other: the scan dates come first
// because judging a certificate needs asOf, the certificate list is sorted before pointers into it
// are taken, and machine rows are filled by text index before being joined by name to the machines
// that were read.
Facts gather(const cbom::Inventory& inv) {
  Facts f;
  std::map<uint32_t, MachineRow> byText;  // by the machine's index in inv.Texts
  for (const auto& [name, machine] : inv.Machines) {
    // A text comparison, which is time order for timestamps of one fixed UTC form. An empty time
    // is never greater, so latestScan stays empty if no machine has one.
    if (machine.ScannedAt > f.latestScan) f.latestScan = machine.ScannedAt;
  }
  f.asOf = cbom::asOfDate(inv);
  // Declared outside the loop so that its storage is reused for each certificate; it is cleared
  // before every use.
  std::vector<uint32_t> seen;
  for (const auto& [fingerprint, cert] : inv.Certificates) {
    CertRow row;
    row.cert = &cert;
    row.tier = cbom::assessCertificate(inv, cert, f.asOf);
    ++f.tiers[static_cast<size_t>(row.tier.Level)];
    // Only this tier is counted by year, so a certificate broken now does not appear under any
    // deadline.
    if (row.tier.Level == cbom::Tier::QuantumVulnerable)
      ++f.due[cbom::firstDeadlineYear(row.tier.Due)];
    // Null when the certificate's key algorithm is not known. The name and the status then both
    // become unknown, so the certificate is still listed and counted.
    const cbom::AlgorithmInfo* key = cbom::certificateKey(inv, cert);
    row.algorithm = key == nullptr ? "unknown" : key->Name;
    row.status = key == nullptr ? QuantumStatus::Unknown : key->Status;
    row.notAfter = dateKey(cert.NotAfterDate);
    row.occurrences = cert.Occurrences.size();
    // Finds the distinct machines: occurrences on machines 4, 2 and 4 sort to 2, 4, 4 and shrink
    // to 2, 4, giving 2 machines for 3 occurrences.
    seen.clear();
    for (const cbom::Occurrence& o : cert.Occurrences) seen.push_back(o.Machine);
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    row.machines = seen.size();
    // Runs once per distinct machine, so a certificate found in several places of one machine adds
    // one to that machine's counts.
    for (uint32_t m : seen) {
      MachineRow& mr = byText[m];
      ++mr.certificates;
      if (row.status == QuantumStatus::Vulnerable) ++mr.vulnerable;
      if (row.status == QuantumStatus::Unknown) ++mr.unknown;
      // The first certificate always sets the date. Since earlier puts unreadable dates last, a
      // readable one replaces them.
      if (!mr.soonest || earlier(row.notAfter, *mr.soonest)) mr.soonest = row.notAfter;
    }
    f.occurrences += row.occurrences;
    if (row.status == QuantumStatus::Vulnerable) ++f.vulnerable;
    if (row.status == QuantumStatus::Resistant) ++f.resistant;
    if (row.status == QuantumStatus::Unknown) ++f.unknown;
    // The row is moved away here, so everything taken from it must be read before this line.
    f.certs.push_back(std::move(row));
  }
  // This sort has to finish before replaceFirst and the anchors loop take addresses of elements;
  // sorting later would leave those pointers on the wrong certificates.
  std::sort(f.certs.begin(), f.certs.end(), deployedFirst);
  f.replace = replaceFirst(f.certs);
  // Walks the sorted list, which gives anchors its order of most widely deployed first.
  for (const CertRow& c : f.certs) {
    if (c.cert->Role.empty()) ++f.roleUnknown;
    if (cbom::isTrustAnchor(*c.cert) && c.status == QuantumStatus::Vulnerable)
      f.anchors.push_back(&c);
  }
  for (const auto& [key, e] : inv.Endpoints) {
    ++f.endpointTiers[static_cast<size_t>(cbom::assessEndpoint(e).Level)];
  }

  // Every machine read, with or without certificates; a machine named only
  // by occurrences is listed too.
  std::map<std::string, MachineRow> byName;
  // Gives every machine read a row with zero counts, which stays as it is if no certificate was
  // found there.
  for (const auto& [name, machine] : inv.Machines) byName[name].name = name;
  for (auto& [index, row] : byText) {
    // An index outside Texts has no name to show, so its machine row is dropped; the certificate
    // itself is still in f.certs and in the totals.
    if (index >= inv.Texts.size()) continue;
    const std::string& name = inv.Texts[index];
    // The name is set before the move because the moved row replaces the whole entry made above,
    // name included.
    row.name = name;
    byName[name] = std::move(row);
  }
  for (auto& [name, row] : byName) {
    auto m = inv.Machines.find(name);
    // A machine known only from occurrences has no scan record, so nothing can be said of its
    // coverage.
    row.coverage = m == inv.Machines.end() ? "unknown" : coverageText(m->second, f.latestScan);
    f.machines.push_back(std::move(row));
  }
  // Vulnerable, unknown and total counts descend, then the name ascends. Names are unique here,
  // being the keys of byName, so the order is the same on every run.
  std::sort(f.machines.begin(), f.machines.end(), [](const MachineRow& a, const MachineRow& b) {
    return std::tie(b.vulnerable, b.unknown, b.certificates, a.name) <
           std::tie(a.vulnerable, a.unknown, a.certificates, b.name);
  });
  return f;
}

// "12.5%": count of total in tenths of a percent, rounded half up; "–"
// when there is nothing to count.
std::string share(size_t count, size_t total) {
  // Also keeps the division below from dividing by zero when the fleet has no certificates.
  if (total == 0) return "\u2013";
  // Adding half the total before dividing rounds to the nearest tenth: 2 of 3 is (2000 + 1) / 3 =
  // 667, printed as "66.7%". 1 of 3000 is (1000 + 1500) / 3000 = 0, so "0.0%" does not mean that
  // the count is zero. The cast keeps the product in 64 bits where size_t is narrower.
  uint64_t permille = (static_cast<uint64_t>(count) * 1000 + total / 2) / total;
  return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

// The way outside text reaches the page. It also fills quoted attribute values, as the key in
// figure and the label in appendDrillDown do, so the escaping has to cover double quotes as well
// as angle brackets.
void text(std::string* out, std::string_view s) { appendHtmlText(out, s); }

// Writes the tag name and the class unescaped, so both must come from fixed strings of the program
// and never from evidence.
void openTag(std::string* out, const char* tag, const char* cls = nullptr) {
  out->push_back('<');
  *out += tag;
  if (cls != nullptr) {
    *out += " class=\"";
    *out += cls;
    out->push_back('"');
  }
  out->push_back('>');
}

// A cell of outside text. A text that changes direction is isolated in a
// <bdi> element, so that its controls end with it, and the cell is flagged
// by the style sheet after it, since the text may not read as it is stored.
void cell(std::string* out, std::string_view value, const char* cls = nullptr) {
  // The common case: the text holds no direction controls, so it needs neither the isolating
  // element nor the flag.
  if (!hasBidiControl(value)) {
    openTag(out, "td", cls);
    text(out, value);
    *out += "</td>";
    return;
  }
  *out += "<td class=\"bidi";
  // The caller's class is kept beside the bidi one, so such a cell in the tier column still has
  // its tier mark in front of the text and gets the flag behind it.
  if (cls != nullptr) {
    out->push_back(' ');
    *out += cls;
  }
  *out += "\"><bdi>";
  text(out, value);
  *out += "</bdi></td>";
}

// The class n aligns the digits to the right. A column written with this should be declared
// numeric, so that its heading is aligned the same way.
void numberCell(std::string* out, uint64_t n) {
  *out += "<td class=\"n\">";
  appendGroupDigits(out, n);
  *out += "</td>";
}

// Wraps a value in a span whose data-figure attribute names it, so a number can be found by its
// key whatever words surround it. The key is escaped too, because it can contain outside text, as
// when a protocol version follows "endpoints-".
void figure(std::string* out, std::string_view key, std::string_view value) {
  *out += "<span data-figure=\"";
  text(out, key);
  *out += "\">";
  text(out, value);
  *out += "</span>";
}

// A table: its caption, header cells and rows (at most kHtmlMaxRows), then
// the note about the rows left out.
struct Column {
  // Not owned and written unescaped: the characters have to outlive the call to table and hold no
  // markup.
  const char* name;
  bool numeric;
};

// Writes a complete table. writeRow appends only the cells, to the same string, since the row tags
// are written here, and it must write one cell per column. The id, caption and column names go out
// unescaped. Rows are taken in the order given and cut at kHtmlMaxRows, so the caller sorts the
// important ones to the front.
template <typename Rows, typename WriteRow>
void table(std::string* out, const char* id, const char* caption, const char* what,
           const std::vector<Column>& columns, const Rows& rows, WriteRow writeRow) {
  // A box that may scroll sideways on a narrow screen can be reached and
  // scrolled from the keyboard, and is named by its table's caption.
  *out += "<div class=\"scroll\" tabindex=\"0\" role=\"region\" aria-label=\"";
  *out += caption;
  *out += "\"><table id=\"";
  *out += id;
  *out += "\"><caption>";
  *out += caption;
  *out += "</caption><thead><tr>";
  for (const Column& c : columns) {
    *out += c.numeric ? "<th scope=\"col\" class=\"n\">" : "<th scope=\"col\">";
    *out += c.name;
    *out += "</th>";
  }
  *out += "</tr></thead><tbody>";
  size_t shown = 0;
  for (const auto& row : rows) {
    // Tested before the row is written, so exactly kHtmlMaxRows rows appear when there are more;
    // rows.size() still tells the full number for the note.
    if (shown == kHtmlMaxRows) break;
    *out += "<tr>";
    writeRow(row);
    *out += "</tr>";
    ++shown;
  }
  *out += "</tbody></table></div>";
  if (rows.empty()) {
    *out += "<p>None.</p>";
  } else if (rows.size() > shown) {
    // With kHtmlMaxRows + 5 rows this is 5. The data-more attribute gets it as plain digits for
    // programs to read, and the sentence gets it grouped for people.
    const size_t more = rows.size() - shown;
    *out += "<p class=\"more\" data-more-of=\"";
    *out += id;
    *out += "\" data-more=\"";
    *out += std::to_string(more);
    *out += "\">Showing the first ";
    *out += groupDigits(shown);
    *out += " of ";
    *out += groupDigits(rows.size());
    *out += " ";
    *out += what;
    *out += "; ";
    *out += groupDigits(more);
    *out += " more are listed in the CBOM.</p>";
  }
}

// Opens a section and leaves it open: the caller writes the closing tag after its content. The
// heading gets the section's id with "-h" added, which aria-labelledby refers to, so ids must be
// unique on the page. The heading is written unescaped.
void sectionStart(std::string* out, const char* id, const char* heading) {
  *out += "<section id=\"";
  *out += id;
  *out += "\" aria-labelledby=\"";
  *out += id;
  *out += "-h\"><h2 id=\"";
  *out += id;
  *out += "-h\">";
  *out += heading;
  *out += "</h2>";
}

std::string versionText(const std::string& version) { return "TLS " + version; }

// "1 certificate", "2 certificates".
std::string counted(size_t n, const char* one, const char* many) {
  // Only exactly 1 takes the singular, so zero reads "0 certificates".
  return groupDigits(n) + " " + (n == 1 ? one : many);
}

// The tier's Id serves both as the cell's class in the style sheet and as the end of the "tier-"
// figure keys, so changing an Id means changing the selectors in kHtmlStyle, and with them the
// hash.
std::string tierClass(cbom::Tier tier) { return std::string(cbom::tierText(tier).Id); }

// A table cell naming an asset's tier in words, classed by it.
void tierCell(std::string* out, cbom::Tier tier) {
  const std::string cls = tierClass(tier);
  cell(out, cbom::tierText(tier).Word, cls.c_str());
}

// What an asset's deadline cell says: "now" for one broken now, the
// deadline of a quantum-vulnerable one, a dash for the others.
std::string deadlineCell(const cbom::Assessment& a) {
  // Tested before the deadline, so an asset broken now reads "now" even if its key also has a
  // date.
  if (a.Level == cbom::Tier::BrokenNow) return "now";
  std::string text = cbom::deadlineText(a.Due);
  return text.empty() ? "\u2013" : text;
}

// The sentence that says the deadlines, from the table's rules, which are
// fixed: it is made once.
const std::string& deadlineSentence() {
  // A function-local static is built on the first call, by one thread only, and the returned
  // reference stays valid for the rest of the program.
  static const std::string sentence = [] {
    std::string out = "NIST IR 8547 sets the deadlines for quantum-vulnerable algorithms: ";
    bool first = true;
    for (const cbom::DeadlineRule& r : cbom::deadlineRules()) {
      if (!first) out += "; ";
      first = false;
      out += std::string(r.Levels) + " ones are " + cbom::deadlineText(r.Due);
    }
    return out + ".";
  }();
  return sentence;
}

// The five questions of the first screen, each figure a link to the list
// behind it: how exposed, what is broken now, how far post-quantum key
// exchange has got, what coverage is missing, what to do first.
void appendDecisions(std::string* out, const cbom::Inventory& inv, const Facts& f) {
  const cbom::Summary s = cbom::summarize(inv);
  // The fixed indices here and below hold only while BrokenNow is 0 and QuantumVulnerable is 1 in
  // cbom::Tier. Reordering that enum means changing them.
  const size_t broken = f.tiers[0], brokenEndpoints = f.endpointTiers[0];
  *out += "<dl class=\"figures\" id=\"decisions\">";
  *out += "<div><dt>How exposed: quantum-vulnerable certificates, with a deadline</dt><dd>";
  figure(out, "tier-quantum-vulnerable", groupDigits(f.tiers[1]));
  *out += "<small>";
  // Lists all the tiers with their counts. No comma precedes BrokenNow, which relies on kTiers
  // starting with it.
  for (cbom::Tier t : cbom::kTiers) {
    const cbom::TierText& tt = cbom::tierText(t);
    if (t != cbom::Tier::BrokenNow) *out += ", ";
    *out += "<a href=\"#certificates-section\">";
    // This count already stands above as the large figure, so it is repeated as plain text; a
    // second span would put the same figure key on the page twice.
    if (t == cbom::Tier::QuantumVulnerable) {
      *out += groupDigits(f.tiers[1]);
    } else {
      figure(out, "tier-" + std::string(tt.Id), groupDigits(f.tiers[static_cast<size_t>(t)]));
    }
    *out += " ";
    text(out, tt.Word);
    *out += "</a>";
  }
  *out += " of " + counted(f.certs.size(), "certificate", "certificates");
  // One line per deadline year, earliest first. Each quantum-vulnerable certificate falls in
  // exactly one year, so the lines add up to the large figure.
  for (const auto& [year, n] : f.due) {
    *out += "</small><small>";
    figure(out, "due-" + std::to_string(year), groupDigits(n));
    *out += " quantum-vulnerable with a deadline after " + std::to_string(year);
  }
  *out += "</small></dd></div>";

  *out += broken + brokenEndpoints > 0 ? "<div class=\"broken\">" : "<div>";
  *out += "<dt>Broken now</dt><dd><a href=\"#broken-section\">";
  // Certificates and endpoints together, so 2 certificates and 1 endpoint give 3; the two parts
  // follow under keys of their own.
  figure(out, "broken-now", groupDigits(broken + brokenEndpoints));
  *out += "</a><small>";
  figure(out, "broken-now-certificates", groupDigits(broken));
  *out += broken == 1 ? " certificate, " : " certificates, ";
  figure(out, "broken-now-endpoints", groupDigits(brokenEndpoints));
  *out += brokenEndpoints == 1 ? " TLS endpoint: " : " TLS endpoints: ";
  *out += "unsafe today</small></dd></div>";

  *out += "<div><dt>Post-quantum key exchange</dt><dd><a href=\"#endpoints-section\">";
  figure(out, "pq-key-exchange", groupDigits(s.EndpointsResistant));
  *out += "</a><small>of " + counted(inv.Endpoints.size(), "TLS endpoint", "TLS endpoints") +
          " (a hybrid or post-quantum group); ";
  figure(out, "pq-key-exchange-unknown", groupDigits(s.EndpointsUnknown));
  *out += " unknown, counted apart</small></dd></div>";

  *out += s.MachinesWithGaps + s.MachinesCoverageUnknown > 0 ? "<div class=\"alert\">" : "<div>";
  *out += "<dt>Coverage missing</dt><dd><a href=\"#coverage-section\">";
  figure(out, "gap-machines", groupDigits(s.MachinesWithGaps));
  *out += "</a><small>of " + counted(inv.Machines.size(), "machine", "machines") +
          " with coverage gaps; ";
  *out += groupDigits(s.MachinesCoverageUnknown);
  *out += " with coverage unknown</small></dd></div>";

  *out += "<div><dt>What to do first</dt><dd><a href=\"#replace\">";
  // Counts the whole list, so it can exceed the number of rows shown in the table it links to,
  // which is capped.
  figure(out, "replace-first", groupDigits(f.replace.size()));
  *out += "</a><small>";
  *out += f.replace.size() == 1 ? "certificate" : "certificates";
  *out += " to replace first, by tier, then deadline, then reach</small></dd></div></dl>";
}

// Writes the summary section: the decision figures, then the plain totals, then the meaning of the
// tiers and deadlines. Both groups of figures take their coverage and endpoint counts from
// cbom::summarize, which keeps them equal.
void appendHeadline(std::string* out, const cbom::Inventory& inv, const Facts& f) {
  const size_t certs = f.certs.size();
  sectionStart(out, "summary", "Summary");
  appendDecisions(out, inv, f);
  *out += "<dl class=\"figures\">";
  const cbom::Summary s = cbom::summarize(inv);
  *out += s.MachinesWithGaps + s.MachinesCoverageUnknown > 0 ? "<div class=\"alert\">" : "<div>";
  *out += "<dt>Machines</dt><dd>";
  figure(out, "machines", groupDigits(inv.Machines.size()));
  *out += "<small><a href=\"#coverage-section\">";
  figure(out, "machines-with-gaps", groupDigits(s.MachinesWithGaps));
  *out += " with coverage gaps, ";
  figure(out, "machines-coverage-unknown", groupDigits(s.MachinesCoverageUnknown));
  *out += " with coverage unknown</a></small>";
  *out += "</dd></div><div><dt>Distinct certificates</dt><dd>";
  figure(out, "certificates", groupDigits(certs));
  *out += "</dd></div><div><dt>Occurrences</dt><dd>";
  figure(out, "occurrences", groupDigits(f.occurrences));
  *out += "<small>places a certificate was found</small></dd></div>";
  *out += f.vulnerable > 0 ? "<div class=\"alert\">" : "<div>";
  *out += "<dt>Quantum-vulnerable keys, any tier</dt><dd>";
  // Goes by the key's status whatever the tier, so a certificate that is broken now and has a
  // quantum-vulnerable key counts here but not in the quantum-vulnerable tier figure above.
  figure(out, "vulnerable-share", share(f.vulnerable, certs));
  *out += "<small>";
  figure(out, "vulnerable", groupDigits(f.vulnerable));
  *out += " of ";
  *out += groupDigits(certs);
  *out += " certificates</small></dd></div>";
  *out += "<div><dt>Unknown key algorithm</dt><dd>";
  // The three shares are rounded separately and may not add up to 100%: one certificate of each
  // status gives 33.3% three times.
  figure(out, "unknown-share", share(f.unknown, certs));
  *out += "<small>";
  figure(out, "unknown", groupDigits(f.unknown));
  *out += " of ";
  *out += groupDigits(certs);
  *out += " certificates: needs review</small></dd></div>";
  *out += "<div><dt>Quantum-resistant</dt><dd>";
  figure(out, "resistant-share", share(f.resistant, certs));
  *out += "<small>";
  figure(out, "resistant", groupDigits(f.resistant));
  *out += " of ";
  *out += groupDigits(certs);
  *out += " certificates</small></dd></div>";
  *out += "<div><dt>TLS endpoints</dt><dd>";
  figure(out, "endpoints", groupDigits(inv.Endpoints.size()));
  std::map<std::string, size_t> byVersion;
  for (const auto& [key, e] : inv.Endpoints) ++byVersion[e.Version];
  *out += "<small>";
  bool first = true;
  // Walks the map backwards, so that "1.3" comes before "1.2".
  for (auto it = byVersion.rbegin(); it != byVersion.rend(); ++it) {
    if (!first) *out += ", ";
    first = false;
    text(out, versionText(it->first));
    *out += ": ";
    figure(out, "endpoints-" + it->first, groupDigits(it->second));
  }
  // Still true only when the loop above found no endpoint at all.
  if (first) *out += "none probed";
  // Each endpoint by what protects its recorded traffic, the unknown ones
  // apart: an evidence file records no key-exchange group.
  *out += "</small><small>key exchange: ";
  figure(out, "key-exchange-vulnerable", groupDigits(s.EndpointsVulnerable));
  *out += " quantum-vulnerable, ";
  figure(out, "key-exchange-resistant", groupDigits(s.EndpointsResistant));
  *out += " quantum-resistant, ";
  figure(out, "key-exchange-unknown", groupDigits(s.EndpointsUnknown));
  *out += " unknown</small></dd></div></dl>";
  *out += "<p>Every certificate and TLS endpoint falls into one tier:</p><ul id=\"tiers\">";
  for (cbom::Tier t : cbom::kTiers) {
    *out += "<li><strong>";
    text(out, cbom::tierText(t).Word);
    *out += "</strong>: ";
    text(out, cbom::tierText(t).Rule);
    *out += ".</li>";
  }
  *out += "</ul><p>";
  text(out, deadlineSentence());
  *out += " Expiry is judged against the date of the latest scan (";
  // An empty date means no scan time was recorded, and the page then says so instead of leaving
  // empty brackets.
  text(out,
       f.asOf.empty() ? std::string("none recorded, so no certificate is judged expired") : f.asOf);
  *out +=
      "). A TLS endpoint whose key exchange was not recorded is unknown: an evidence file holds "
      "no key-exchange group (the agent&#39;s own CBOM does), and a TLS 1.3 suite names none.</p>";
  *out += "</section>";
}

// One row of the coverage table: a gap of one machine's scan.
struct GapRow {
  // Holds the GapKind value for gaps read from warnings, 10 for stale and 11 for coverage unknown.
  // Those two must stay above every GapKind value, or they would be mixed in among the warnings.
  int order = 0;  // the kinds of gap in the order the table lists them
  std::string machine;
  std::string gap;
  std::string detail;
};

// An endpoint the scan could not probe. It has a table of its own because its warning splits into
// a target and an error.
struct EndpointGapRow {
  std::string machine, target, error;
};

// One pass over the machines sorts their gaps into three lists, each then ordered and written as
// its own table. A machine can have rows in all of them.
void appendCoverage(std::string* out, const cbom::Inventory& inv, const Facts& f) {
  std::vector<GapRow> gaps;
  std::vector<EndpointGapRow> endpoints;
  // Machine, file, time of the scan left out, and time of the scan that counts, in the order of
  // the table's columns.
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> superseded;
  for (const auto& [name, m] : inv.Machines) {
    for (const std::string& w : m.Warnings) {
      cbom::Gap g = cbom::classifyWarning(w);
      if (g.Kind == cbom::GapKind::UnreachableEndpoint) {
        // The target and error are views into the warning text, so they are copied into strings
        // the row owns.
        endpoints.push_back({name, std::string(g.Target), std::string(g.Error)});
      } else {
        // The detail is the entire warning, prefix included, so nothing the scan said is lost to
        // the classification.
        gaps.push_back({static_cast<int>(g.Kind), name, cbom::gapWord(g.Kind), w});
      }
    }
    // daysBefore gives -1 for a time it cannot read, which the unsigned cast below would turn into
    // an enormous number, so a machine may only count as stale when both times are readable.
    if (cbom::isStale(m, f.latestScan)) {
      gaps.push_back(
          {10, name, "stale",
           "scanned " + m.ScannedAt + ", " +
               groupDigits(static_cast<uint64_t>(cbom::daysBefore(m.ScannedAt, f.latestScan))) +
               " days before the latest scan"});
    }
    // Recorded warnings are evidence enough that the scan could report gaps, so this row needs
    // both conditions. A stale machine without warnings on record gets this row and the stale one.
    if (!m.WarningsKnown && m.Warnings.empty()) {
      gaps.push_back({11, name, "coverage unknown",
                      "the input records no warnings (CSV evidence, or a CBOM of an older agent)"});
    }
    for (const cbom::SupersededScan& sc : m.Superseded) {
      superseded.emplace_back(name, sc.Path, sc.ScannedAt.empty() ? "no scan time" : sc.ScannedAt,
                              m.ScannedAt.empty() ? "no scan time" : m.ScannedAt);
    }
  }
  // Groups the rows by kind of gap across the fleet, then by machine. The detail comes last, so
  // two warnings of the same kind keep a fixed order.
  std::sort(gaps.begin(), gaps.end(), [](const GapRow& a, const GapRow& b) {
    return std::tie(a.order, a.machine, a.detail) < std::tie(b.order, b.machine, b.detail);
  });
  std::sort(endpoints.begin(), endpoints.end(), [](const auto& a, const auto& b) {
    return std::tie(a.machine, a.target, a.error) < std::tie(b.machine, b.target, b.error);
  });
  std::sort(superseded.begin(), superseded.end());

  sectionStart(out, "coverage-section", "Coverage");
  const cbom::Summary s = cbom::summarize(inv);
  *out += "<p>";
  figure(out, "coverage-gaps", groupDigits(s.MachinesWithGaps));
  *out += " of ";
  *out += groupDigits(inv.Machines.size());
  *out +=
      " machines have coverage gaps: they may hold more than the figures of this report "
      "show. For ";
  figure(out, "coverage-unknown", groupDigits(s.MachinesCoverageUnknown));
  *out +=
      " the input does not say (CSV evidence, or a CBOM of an older agent, records no "
      "warnings). A gap is what a scan reported it could not see (a source that failed, an "
      "endpoint that could not be probed, a limit reached, a targets line that names no "
      "endpoint), or a stale scan: one more than ";
  *out += std::to_string(cbom::kStaleAfterDays);
  *out +=
      " days older than the latest scan of the fleet. Only the latest scan of a machine "
      "counts; the others are listed as superseded and left out.</p>";
  table(out, "coverage", "Coverage gaps by machine", "gaps",
        {{"Machine", false}, {"Gap", false}, {"Detail", false}}, gaps, [&](const GapRow& g) {
          cell(out, g.machine);
          cell(out, g.gap);
          cell(out, g.detail);
        });
  table(out, "unreachable", "TLS endpoints that could not be probed", "endpoints",
        {{"Machine", false}, {"Target", false}, {"Error", false}}, endpoints,
        [&](const EndpointGapRow& e) {
          cell(out, e.machine);
          cell(out, e.target);
          cell(out, e.error);
        });
  table(out, "superseded", "Superseded scans, left out", "scans",
        {{"Machine", false}, {"File", false}, {"Scanned at", false}, {"Standing scan", false}},
        superseded, [&](const auto& r) {
          cell(out, std::get<0>(r));
          cell(out, std::get<1>(r));
          cell(out, std::get<2>(r));
          cell(out, std::get<3>(r));
        });
  *out += "</section>";
}

// A chart under its caption, in a figure the keyboard can reach: it
// scrolls on a narrow screen.
template <typename Chart>
void appendFigure(std::string* out, std::string_view caption, const Chart& chart) {
  *out += "<figure tabindex=\"0\"><figcaption>";
  *out += caption;
  *out += "</figcaption>";
  // Chosen at compile time, so only the call that fits the chart's type is compiled; with an
  // ordinary if, both calls would have to accept both types.
  if constexpr (std::is_same_v<Chart, Timeline>) {
    appendTimeline(out, chart);
  } else {
    appendBarChart(out, chart);
  }
  *out += "</figure>";
}

// Writes the three charts: certificates by algorithm, certificates by expiry year, and endpoints
// by what they negotiated. Each one counts into groups first and then hands finished bars or
// columns to appendFigure.
void appendCharts(std::string* out, const cbom::Inventory& inv, const Facts& f) {
  sectionStart(out, "charts", "Charts");

  BarChart algorithms;
  algorithms.id = "algorithms";
  algorithms.title = "Certificates by key algorithm";
  algorithms.unit = "certificates";
  {
    // One bar per algorithm name. The tone is set again for each certificate, which is harmless as
    // long as a name always has the same status.
    std::map<std::string, Bar> byName;
    for (const CertRow& c : f.certs) {
      Bar& b = byName[c.algorithm];
      b.label = c.algorithm;
      b.tone = toneOf(c.status);
      ++b.count;
    }
    for (auto& [name, bar] : byName) algorithms.bars.push_back(std::move(bar));
    // The bars arrive in name order from the map, and the stable sort keeps that order among
    // algorithms with equal counts.
    std::stable_sort(algorithms.bars.begin(), algorithms.bars.end(),
                     [](const Bar& a, const Bar& b) { return a.count > b.count; });
  }
  appendFigure(out, "Certificates by key algorithm, by quantum status", algorithms);

  // Years from a few before the evidence was taken to well past the last deadline.
  Timeline timeline;
  timeline.id = "expiry";
  timeline.title = "Certificates by the year they expire (not-after)";
  timeline.unit = "certificates";
  {
    std::vector<YearCount> counts;
    // Expects at least one rule, with the earliest deadline in the first and the latest in the
    // last, since front and back are read without a check.
    const std::vector<cbom::DeadlineRule> rules = cbom::deadlineRules();
    const int64_t deprecatedAfter = cbom::firstDeadlineYear(rules.front().Due);
    const int64_t disallowedAfter = rules.back().Due.DisallowedAfter;
    // The range starts from the deadlines themselves, so the axis still has years to show when no
    // certificate has a readable date.
    int64_t lo = deprecatedAfter, hi = disallowedAfter;
    for (const CertRow& c : f.certs) {
      // A certificate without a readable date has no column, so this chart can total less than the
      // number of certificates.
      if (!c.notAfter.known) continue;
      counts.push_back({c.notAfter.year, toneOf(c.status), 1});
      lo = std::min(lo, c.notAfter.year);
      hi = std::max(hi, c.notAfter.year);
    }
    // At most 30 year columns, from five years before the scan (or the first deadline,
    // whichever is earlier), and never so late that five years past the last deadline fall off.
    DateKey scan = dateKey(f.latestScan.substr(0, f.latestScan.find('T')));
    // Without a readable scan year the axis starts from a year derived from the first deadline, so
    // the page does not depend on the clock.
    int64_t scanYear = scan.known ? scan.year : deprecatedAfter - 5;
    // With deadlines of 2030 and 2035, a scan in 2026 and certificates expiring from 1999 to 2050,
    // the three terms are 1999, 2021 and 2011, so the axis starts in 2021. For a scan in 2010 they
    // are 1999, 2005 and 2011, and the last one wins, because 30 columns from 2005 would end in
    // 2034, before the final deadline.
    int64_t first =
        std::max({lo, std::min<int64_t>(scanYear, deprecatedAfter) - 5, disallowedAfter + 5 - 29});
    // Adding 29 makes 30 columns, both ends included: from 2021 the axis runs to 2050 at the
    // latest, and stops sooner if nothing expires that late.
    int64_t last = std::min(hi, first + 29);
    timeline.columns = foldYears(counts, first, last);
    // A mark after each year in which a deadline of the table falls.
    for (size_t i = 0; i < timeline.columns.size(); ++i) {
      // Deadlines are matched against the column's label, so a column gets a mark only when its
      // label is exactly that year.
      const std::string& label = timeline.columns[i].label;
      std::string mark;
      for (const cbom::DeadlineRule& r : rules) {
        if (label == std::to_string(r.Due.DeprecatedAfter)) {
          mark += (mark.empty() ? "" : ", ") + std::string(r.Levels) + " deprecated";
        }
        // Several rules can share a final year, so the word is added once per column. Two rules
        // that both end in 2035 give "after 2035: disallowed", while deprecations name the levels
        // concerned.
        if (label == std::to_string(r.Due.DisallowedAfter) &&
            mark.find("disallowed") == mark.npos) {
          mark += (mark.empty() ? "" : ", ") + std::string("disallowed");
        }
      }
      if (!mark.empty()) timeline.marks.push_back({i, "after " + label + ": " + mark});
    }
  }
  appendFigure(out, "Certificates by the year they expire, with the NIST IR 8547 dates", timeline);

  BarChart endpoints;
  endpoints.id = "endpoints-chart";
  endpoints.title = "TLS endpoints by protocol version, cipher suite and key exchange";
  endpoints.unit = "endpoints";
  {
    // The most common first; then the newer version, then the suite's
    // name, then the key exchange's. Each bar in the key exchange's status.
    struct Kind {
      std::string version, suite, exchange;
      QuantumStatus status = QuantumStatus::Unknown;
      uint64_t count = 0;
    };
    // Grouped by the exchange's own name, while the label shown comes from exchangeText.
    std::map<std::tuple<std::string, std::string, std::string>, Kind> byKind;
    for (const auto& [key, e] : inv.Endpoints) {
      cbom::AlgorithmInfo exchange = cbom::endpointKeyExchange(e);
      Kind& k = byKind[{e.Version, e.Suite, exchange.Name}];
      k.version = e.Version;
      k.suite = e.Suite;
      k.exchange = exchangeText(exchange);
      k.status = exchange.Status;
      ++k.count;
    }
    std::vector<Kind> kinds;
    for (auto& [key, k] : byKind) kinds.push_back(std::move(k));
    // Count and version have their sides swapped and so descend; suite and exchange ascend. The
    // four fields together tell any two kinds apart, so the order is fixed.
    std::sort(kinds.begin(), kinds.end(), [](const Kind& a, const Kind& b) {
      return std::tie(b.count, b.version, a.suite, a.exchange) <
             std::tie(a.count, a.version, b.suite, b.exchange);
    });
    // Capped like the tables: the rest in one bar of their own.
    uint64_t rest = 0;
    // The first kHtmlMaxRows kinds get a bar each and the others are only added up: three kinds
    // too many end as one bar, labelled "3 other kinds", holding their endpoints.
    for (size_t i = 0; i < kinds.size(); ++i) {
      const Kind& k = kinds[i];
      if (i >= kHtmlMaxRows) {
        rest += k.count;
        continue;
      }
      endpoints.bars.push_back(
          {versionText(k.version) + " " + k.suite + ", key exchange " + k.exchange, k.count,
           toneOf(k.status)});
    }
    // Every kind has at least one endpoint, so this is true only when there are more than
    // kHtmlMaxRows kinds, and the subtraction below cannot go under zero.
    if (rest > 0) {
      endpoints.bars.push_back(
          {groupDigits(kinds.size() - kHtmlMaxRows) + " other kinds, listed in the endpoints table",
           rest, Tone::Neutral});
    }
  }
  appendFigure(
      out, "TLS endpoints by protocol version, cipher suite and key exchange, by quantum status",
      endpoints);
  *out += "</section>";
}

// The columns a table of certificates starts with, which appendCertCells
// fills, then more.
std::vector<Column> certColumns(std::initializer_list<Column> more) {
  // These seven headings must match, in number and order, the seven cells appendCertCells writes.
  // A table that passes extra columns writes their cells itself, after that call.
  std::vector<Column> columns = {{"Subject", false}, {"SHA-256", false},  {"Key algorithm", false},
                                 {"Tier", false},    {"Deadline", false}, {"Not after", false},
                                 {"Machines", true}};
  columns.insert(columns.end(), more);
  return columns;
}

void appendCertCells(std::string* out, const CertRow& c) {
  cell(out, c.cert->Subject);
  *out += "<td><code>";
  // The first 16 characters identify the row without filling the table; substr accepts a shorter
  // fingerprint and returns all of it.
  text(out, c.cert->Fingerprint.substr(0, 16));
  *out += "</code></td>";
  cell(out, c.algorithm);
  tierCell(out, c.tier.Level);
  cell(out, deadlineCell(c.tier));
  cell(out, c.cert->NotAfterDate);
  numberCell(out, c.machines);
}

// The first places a certificate was found, "machine: service (source)",
// then how many more there are, followed by rest, which says where those
// are listed (" in the CBOM").
std::string whereFound(const cbom::Inventory& inv, const cbom::Certificate& cert,
                       std::string_view rest) {
  // Keeps the cell readable for a certificate found in hundreds of places; the remainder is given
  // as a number.
  constexpr size_t kShown = 3;
  std::string out;
  size_t shown = 0;
  for (const cbom::Occurrence& o : cert.Occurrences) {
    if (shown == kShown) break;
    // An occurrence whose text indices do not resolve is passed over, because the next line
    // indexes Texts without a check. It still counts among the places not shown.
    if (!cbom::hasTexts(inv, o)) continue;
    if (!out.empty()) out += "; ";
    out += inv.Texts[o.Machine] + ": " + inv.Texts[o.Service] + " (" + inv.Texts[o.Source] + ")";
    ++shown;
  }
  // With 5 places and 3 shown, the text ends in "; 2 more places" followed by rest.
  if (cert.Occurrences.size() > shown) {
    out += "; " + counted(cert.Occurrences.size() - shown, "more place", "more places");
    out += rest;
  }
  return out.empty() ? "\u2013" : out;
}

// What is broken now, and why: certificates, the most widely deployed
// first, then TLS endpoints.
void appendBroken(std::string* out, const cbom::Inventory& inv, const Facts& f) {
  // One shape for both kinds of asset, so they can share a table. The field where holds the start
  // of the fingerprint for a certificate and the machine for an endpoint.
  struct Row {
    std::string kind, name, where, reason;
    size_t machines = 0;
  };
  std::vector<Row> rows;
  // f.certs is already in order of reach, so the rows need no sort; the endpoints follow in the
  // inventory's order.
  for (const CertRow& c : f.certs) {
    if (c.tier.Level != cbom::Tier::BrokenNow) continue;
    rows.push_back({"certificate", c.cert->Subject, c.cert->Fingerprint.substr(0, 16),
                    c.tier.Reason, c.machines});
  }
  for (const auto& [key, e] : inv.Endpoints) {
    cbom::Assessment a = cbom::assessEndpoint(e);
    if (a.Level != cbom::Tier::BrokenNow) continue;
    // An endpoint belongs to the one machine that was scanned, hence the fixed 1.
    rows.push_back({"TLS endpoint", e.Target, e.Machine, a.Reason, 1});
  }
  sectionStart(out, "broken-section", "Broken now");
  *out += "<p>";
  text(out, cbom::tierText(cbom::Tier::BrokenNow).Rule);
  *out += ". These need replacing whatever the post-quantum plan.</p>";
  table(out, "broken", "Certificates and TLS endpoints broken now", "assets",
        {{"Asset", false},
         {"Subject or target", false},
         {"SHA-256 or machine", false},
         {"Why", false},
         {"Machines", true}},
        rows, [&](const Row& r) {
          cell(out, r.kind);
          cell(out, r.name);
          cell(out, r.where);
          cell(out, r.reason);
          numberCell(out, r.machines);
        });
  *out += "</section>";
}

// What one machine has to act on, for its drill-down section.
// The trust-store roots, which Replace first leaves out: their count and
// table, and where roles are unknown, how to learn them.
void appendTrustAnchors(std::string* out, const Facts& f) {
  *out += "<h3 id=\"trust-anchors\">Trust-store roots</h3><p>Your trust stores hold ";
  // Written even when the count is zero, so the heading that the Replace first paragraph links to
  // is always there. The section is the caller's, which also closes it.
  figure(out, "trust-anchors-vulnerable", groupDigits(f.anchors.size()));
  *out += f.anchors.size() == 1 ? " root with a quantum-vulnerable key; it is"
                                : " roots with quantum-vulnerable keys; they are";
  *out += " replaced through the vendors' root programmes.";
  if (f.roleUnknown > 0) {
    *out += " The role of ";
    figure(out, "role-unknown", groupDigits(f.roleUnknown));
    *out += f.roleUnknown == 1 ? " certificate" : " certificates";
    *out +=
        " is unknown: evidence alone does not say whether a certificate is a root, an "
        "intermediate CA or an end entity, so these are listed above as the organisation's own. "
        "Run the agent with <code>-cbom</code> and give its CBOM to the report to learn it.";
  }
  *out += "</p>";
  // Only the table is left out when there are no such roots; the sentences above have already
  // given the count.
  if (f.anchors.empty()) return;
  table(out, "trust-anchors-table", "Trust-store roots with quantum-vulnerable keys", "roots",
        {{"Subject", false}, {"Key algorithm", false}, {"Tier", false}, {"Machines", true}},
        f.anchors, [&](const CertRow* c) {
          cell(out, c->cert->Subject);
          cell(out, c->algorithm);
          tierCell(out, c->tier.Level);
          numberCell(out, c->machines);
        });
}

// What appendDrillDown collects for one machine before it writes anything, since certificates,
// endpoints and gaps come from three separate loops.
struct Drill {
  struct Row {
    cbom::Tier tier = cbom::Tier::Unknown;
    // The id is the start of the fingerprint for a certificate, the version and suite for an
    // endpoint, and empty for a coverage gap.
    std::string asset, name, id, where;
  };
  std::vector<Row> rows;    // its own broken-now certificates, endpoints to act on, gaps
  size_t sharedBroken = 0;  // broken-now certificates it shares with other machines
  size_t toReplace = 0;     // quantum-vulnerable certificates to replace first
};

// A collapsible section for every machine with something to act on: a
// certificate broken now or to replace first, a TLS endpoint to act on, or
// a gap in its coverage. A broken-now certificate found on this machine
// alone is listed with where it was found; those it shares with others are
// counted and listed once, under Broken now.
void appendDrillDown(std::string* out, const cbom::Inventory& inv, const Facts& f) {
  // Keyed by machine name, so the sections come out in name order and all three sources meet in
  // the same entry.
  std::map<std::string, Drill, std::less<>> drills;
  for (const auto& [name, m] : inv.Machines) drills[name];
  for (const CertRow& c : f.certs) {
    const bool broken = c.tier.Level == cbom::Tier::BrokenNow;
    // The same test that replaceFirst uses, so known trust anchors are left out here as well and
    // the counts agree with that table.
    if (!cbom::ownCertificateToActOn(c.tier, *c.cert)) continue;
    std::map<uint32_t, std::string> where = cbom::placesByMachine(inv, *c.cert);
    for (auto& [machine, w] : where) {
      Drill& d = drills[inv.Texts[machine]];
      // Each certificate adds to exactly one of three places per machine. One that is broken now
      // and found on two machines adds 1 to sharedBroken of both and a row to neither.
      if (!broken) {
        ++d.toReplace;
      } else if (c.machines > 1) {
        ++d.sharedBroken;
      } else {
        d.rows.push_back({cbom::Tier::BrokenNow, "certificate", c.cert->Subject,
                          c.cert->Fingerprint.substr(0, 16), w + ": " + c.tier.Reason});
      }
    }
  }
  for (const auto& [key, e] : inv.Endpoints) {
    cbom::Assessment a = cbom::assessEndpoint(e);
    if (!cbom::endpointToActOn(a)) continue;
    // Creates the entry if needed, so an endpoint still gets a section when its machine has no
    // scan record.
    drills[e.Machine].rows.push_back(
        {a.Level, "TLS endpoint", e.Target, versionText(e.Version) + " " + e.Suite, a.Reason});
  }
  for (const auto& [name, m] : inv.Machines) {
    Drill& d = drills[name];
    // Every warning becomes a row of its own, unreachable endpoints included, whereas the machines
    // table names each kind of gap once.
    for (const std::string& w : m.Warnings) {
      d.rows.push_back({cbom::Tier::Unknown, "coverage gap",
                        cbom::gapWord(cbom::classifyWarning(w).Kind), "", w});
    }
    if (cbom::isStale(m, f.latestScan)) {
      d.rows.push_back(
          {cbom::Tier::Unknown, "coverage gap", "stale", "", "scanned " + m.ScannedAt});
    }
  }

  sectionStart(out, "drill-down", "Machines to act on");
  *out +=
      "<p>Every machine with something to act on, each in a section of its own: its own "
      "broken-now certificates (found on no other machine) with where they were found, its TLS "
      "endpoints to act on and its coverage gaps. Certificates it shares with other machines "
      "are counted here and listed once under <a href=\"#broken-section\">Broken now</a> and "
      "<a href=\"#replace\">Replace first</a>; the work list (<code>-worklist</code>) has "
      "one row per machine and asset, with where each was found.</p>";
  // Numbers the sections as they are written and ends up as their count, so it may only grow after
  // a machine has passed the test below.
  size_t n = 0;
  for (auto& [name, d] : drills) {
    if (d.rows.empty() && d.sharedBroken == 0 && d.toReplace == 0) continue;
    // Rows of equal tier keep the order they were added in: certificates, then endpoints, then
    // gaps.
    std::stable_sort(d.rows.begin(), d.rows.end(),
                     [](const Drill::Row& a, const Drill::Row& b) { return a.tier < b.tier; });
    // The id comes from the counter and not from the name, which is outside text and could hold
    // characters unfit for an id. The first section written is "machine-0".
    const std::string id = "machine-" + std::to_string(n++);
    *out += "<details id=\"" + id + "\"><summary><bdi>";
    text(out, name);
    *out += "</bdi>: " + groupDigits(d.rows.size()) + " listed, " +
            counted(d.sharedBroken, "shared certificate", "shared certificates") + " broken now, " +
            groupDigits(d.toReplace) + " quantum-vulnerable to replace</summary>";
    // A machine with only shared certificates to act on has its counts alone.
    if (d.rows.empty()) {
      *out += "</details>";
      continue;
    }
    *out += "<div class=\"scroll\" tabindex=\"0\" role=\"region\" aria-label=\"";
    text(out, name);
    *out += "\"><table id=\"" + id +
            "-assets\"><caption>What to act on</caption><thead><tr><th scope=\"col\">Tier</th>"
            "<th scope=\"col\">Asset</th><th scope=\"col\">Name</th><th scope=\"col\">SHA-256 "
            "or suite</th><th scope=\"col\">Where and why</th></tr></thead><tbody>";
    // Every row is written; the cap that table applies to the other tables does not hold here.
    for (const Drill::Row& r : d.rows) {
      *out += "<tr>";
      tierCell(out, r.tier);
      cell(out, r.asset);
      cell(out, r.name);
      cell(out, r.id);
      cell(out, r.where);
      *out += "</tr>";
    }
    *out += "</tbody></table></div></details>";
  }
  *out += "<p>";
  figure(out, "drill-down-machines", groupDigits(n));
  *out += n == 1 ? " machine has" : " machines have";
  *out += " something to act on.</p></section>";
}

// The fleet month by month, from the store.
void appendTrend(std::string* out, const std::vector<cbom::TrendMonth>& trend) {
  sectionStart(out, "trend", "Trend");
  *out +=
      "<p>The fleet at the end of each month of its scans: certificates and endpoints by tier, "
      "endpoints with a post-quantum key exchange, and the machines scanned in the month.</p>";
  // Owns the column headings, because Column keeps only a pointer. The array has to live until
  // table returns, and its strings must not change after their c_str is taken.
  std::string tierNames[4];
  std::vector<Column> columns = {{"Month", false}};
  for (cbom::Tier t : cbom::kTiers) {
    std::string& name = tierNames[static_cast<size_t>(t)];
    name = cbom::tierText(t).Word;
    // Raises a first letter from a to z by subtracting 32, so 'b' (98) becomes 'B' (66), whatever
    // the locale. Any other first character stays as it is, and an empty word is left alone.
    if (!name.empty())
      name[0] = static_cast<char>(name[0] - ('a' <= name[0] && name[0] <= 'z' ? 32 : 0));
    columns.push_back({name.c_str(), true});
  }
  columns.push_back({"Post-quantum key exchange", true});
  columns.push_back({"Machines scanned", true});
  table(out, "trend-months", "Month by month", "months", columns, trend,
        [&](const cbom::TrendMonth& m) {
          cell(out, m.Month);
          // The same walk over kTiers that built the headings, so each count lands under its own
          // tier.
          for (cbom::Tier t : cbom::kTiers) numberCell(out, m.Tiers[static_cast<size_t>(t)]);
          *out += "<td class=\"n\">";
          *out += groupDigits(m.PostQuantumEndpoints);
          *out += " of ";
          *out += groupDigits(m.Endpoints);
          *out += "</td>";
          numberCell(out, m.Machines);
        });
  *out += "</section>";
}

// What changed per machine since an earlier date: the rows of the changes
// CSV.
void appendChanges(std::string* out, const StoreHistory& history) {
  // sectionStart writes its heading unescaped, so the date, which comes from outside, is escaped
  // while the heading is put together.
  std::string heading = "Changed since ";
  appendHtmlText(&heading, history.Since);
  sectionStart(out, "changes", heading.c_str());
  *out +=
      "<p>Per machine, the certificates and endpoints that appeared or went away, and those "
      "that moved between tiers.</p>";
  table(out, "changes-rows", "Changes", "changes",
        {{"Machine", false},
         {"Change", false},
         {"Kind", false},
         {"Asset", false},
         {"Name", false},
         {"Before", false},
         {"After", false}},
        history.Changes, [&](const cbom::Change& c) {
          cell(out, c.Machine);
          cell(out, c.What);
          cell(out, c.Kind);
          cell(out, c.Asset);
          cell(out, c.Name);
          // An empty side becomes a dash, so an asset with nothing to show before or after does
          // not leave a blank cell.
          cell(out, c.Before.empty() ? "\u2013" : c.Before);
          cell(out, c.After.empty() ? "\u2013" : c.After);
        });
  *out += "</section>";
}

// The document's head, with its policy and style sheet, and the header that
// names the fleet.
void appendHead(std::string* out, const cbom::Inventory& inv, const cbom::ToolInfo& tool,
                const Facts& f) {
  *out +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src '";
  *out += kHtmlStyleHash;
  *out +=
      "'; base-uri 'none'; form-action 'none'\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<meta name=\"generator\" content=\"";
  text(out, tool.Name + " " + tool.Version);
  *out += "\"><title>Post-quantum readiness report: ";
  text(out, counted(inv.Machines.size(), "machine", "machines"));
  // The first 10 characters are the date: "2026-02-28T12:00:00Z" gives "2026-02-28". The header
  // shows the full time.
  if (!f.latestScan.empty()) text(out, ", latest scan " + f.latestScan.substr(0, 10));
  *out += "</title><style>";
  *out += kHtmlStyle;
  *out += "</style></head>\n<body><header><h1>Post-quantum readiness report</h1><p>";
  *out += groupDigits(inv.Machines.size());
  *out += inv.Machines.size() == 1 ? " machine" : " machines";
  {
    const cbom::Summary s = cbom::summarize(inv);
    *out += " (" + groupDigits(s.MachinesWithGaps) + " with coverage gaps, " +
            groupDigits(s.MachinesCoverageUnknown) + " with coverage unknown)";
  }
  if (!f.latestScan.empty()) {
    *out += ", latest scan <time>";
    text(out, f.latestScan);
    *out += "</time>";
  }
  *out += ".</p></header>\n";
}

// The list of sections, each a link to it.
void appendContents(std::string* out, const cbom::Inventory& inv, const StoreHistory* history) {
  *out +=
      "<nav aria-label=\"Contents\"><ul><li><a href=\"#summary\">Summary</a></li>"
      "<li><a href=\"#coverage-section\">Coverage</a></li>"
      "<li><a href=\"#charts\">Charts</a></li>";
  // These conditions must stay the same as those in writeHtml that decide whether the two sections
  // are written, or a link would lead nowhere.
  if (history != nullptr) {
    *out += "<li><a href=\"#trend\">Trend</a></li>";
    if (!history->Since.empty()) *out += "<li><a href=\"#changes\">Changes</a></li>";
  }
  *out +=
      "<li><a href=\"#broken-section\">Broken now</a></li>"
      "<li><a href=\"#replace\">Replace first</a></li>"
      "<li><a href=\"#drill-down\">Machines to act on</a></li>"
      "<li><a href=\"#machines-section\">Machines</a></li>"
      "<li><a href=\"#endpoints-section\">Endpoints</a></li>"
      "<li><a href=\"#certificates-section\">Certificates</a></li>";
  // The same test with which appendSkipped decides to write its section.
  if (!inv.Skipped.empty()) *out += "<li><a href=\"#skipped-section\">Skipped inputs</a></li>";
  *out += "</ul></nav>\n";
}

// What to replace first: the organisation's own certificates, the endpoints
// to act on, and the trust-store roots apart.
void appendReplaceFirst(std::string* out, const cbom::Inventory& inv, const Facts& f) {
  // Writes the certificates table, the endpoints table and the trust-store roots into one section,
  // closed here after appendTrustAnchors has added its part.
  sectionStart(out, "replace", "Replace first");
  *out +=
      "<p>The organisation's own certificates (end entities, intermediate CAs, and those whose "
      "role is unknown; not the <a href=\"#trust-anchors\">trust-store roots</a>): broken now, "
      "then quantum-vulnerable ones still valid after their first deadline, the earlier "
      "deadline first, then the most widely deployed.</p>";
  table(out, "replace-first", "Certificates to replace first", "certificates",
        certColumns({{"Occurrences", true}, {"Where found", false}}), f.replace,
        [&](const CertRow* c) {
          appendCertCells(out, *c);
          numberCell(out, c->occurrences);
          cell(out, whereFound(inv, *c->cert, " in the work list (-worklist)"));
        });
  // The endpoints to act on, which are all the organisation's own: by tier,
  // then deadline, then as the inventory orders them.
  std::vector<std::pair<cbom::Assessment, const cbom::Endpoint*>> actOn;
  // The assessment is kept beside a pointer to the endpoint, so sorting moves no endpoint and the
  // rows do not judge it again. The pointers stay valid because the inventory does not change.
  for (const auto& [key, e] : inv.Endpoints) {
    cbom::Assessment a = cbom::assessEndpoint(e);
    if (cbom::endpointToActOn(a)) actOn.emplace_back(a, &e);
  }
  std::stable_sort(actOn.begin(), actOn.end(), [](const auto& a, const auto& b) {
    return std::make_tuple(a.first.Level, cbom::firstDeadlineYear(a.first.Due)) <
           std::make_tuple(b.first.Level, cbom::firstDeadlineYear(b.first.Due));
  });
  table(out, "replace-first-endpoints", "TLS endpoints to act on", "endpoints",
        {{"Machine", false},
         {"Target", false},
         {"Version and suite", false},
         {"Key exchange", false},
         {"Tier", false},
         {"Deadline", false},
         {"Why", false}},
        actOn, [&](const auto& tiered) {
          const cbom::Endpoint* e = tiered.second;
          cell(out, e->Machine);
          cell(out, e->Target);
          cell(out, versionText(e->Version) + " " + e->Suite);
          cell(out, exchangeText(cbom::endpointKeyExchange(*e)));
          tierCell(out, tiered.first.Level);
          cell(out, deadlineCell(tiered.first));
          cell(out, tiered.first.Reason);
        });
  appendTrustAnchors(out, f);
  *out += "</section>\n";
}

void appendMachines(std::string* out, const Facts& f) {
  sectionStart(out, "machines-section", "Machines");
  *out += "<p>The machines with the most quantum-vulnerable certificates first.</p>";
  table(out, "machines", "Certificates per machine", "machines",
        {{"Machine", false},
         {"Certificates", true},
         {"Quantum-vulnerable", true},
         {"Unknown", true},
         {"Soonest expiry", false},
         {"Coverage", false}},
        f.machines, [&](const MachineRow& m) {
          cell(out, m.name);
          numberCell(out, m.certificates);
          numberCell(out, m.vulnerable);
          numberCell(out, m.unknown);
          // Shows the text as the evidence gave it, so a date that could not be read is visible to
          // the reader; the dash means the machine has no certificates.
          cell(out, m.soonest ? m.soonest->text : "\u2013");
          cell(out, m.coverage);
        });
  *out += "</section>\n";
}

void appendEndpoints(std::string* out, const cbom::Inventory& inv, const Facts& f) {
  sectionStart(out, "endpoints-section", "TLS endpoints");
  *out +=
      "<p>The key exchange protects recorded traffic from later decryption. Where it reads "
      "&quot;unknown&quot;, the input did not record the negotiated group (an evidence file never "
      "does; the agent&#39;s <code>-cbom</code> output does): it needs review and is not counted "
      "as safe.</p>";
  // The riskiest first: by tier, then as the inventory orders them.
  std::vector<std::pair<cbom::Assessment, const cbom::Endpoint*>> endpoints;
  for (const auto& [key, e] : inv.Endpoints) endpoints.emplace_back(cbom::assessEndpoint(e), &e);
  std::stable_sort(endpoints.begin(), endpoints.end(),
                   [](const auto& a, const auto& b) { return a.first.Level < b.first.Level; });
  table(out, "endpoints", "TLS endpoints and what they negotiated", "endpoints",
        {{"Machine", false},
         {"Target", false},
         {"Version", false},
         {"Suite", false},
         {"Key exchange", false},
         {"Key exchange status", false},
         {"Signature scheme", false},
         {"Leaf key", false},
         {"Chain", false},
         {"Tier", false}},
        endpoints, [&](const auto& tiered) {
          const cbom::Endpoint* e = tiered.second;
          cell(out, e->Machine);
          cell(out, e->Target);
          cell(out, versionText(e->Version));
          cell(out, e->Suite);
          cbom::AlgorithmInfo exchange = cbom::endpointKeyExchange(*e);
          cell(out, exchangeText(exchange));
          // The word and the class come from the same status, so the mark in front of the cell
          // cannot contradict its text.
          cell(out, toneWord(toneOf(exchange.Status)), statusClass(exchange.Status));
          cell(out, e->SignatureScheme.empty() ? "unknown" : e->SignatureScheme);
          // Stays a dash when no chain was recorded or its first certificate is not in the
          // inventory, and becomes "unknown" when the certificate is there but its key algorithm
          // is not known.
          std::string leaf = "\u2013";
          QuantumStatus status = QuantumStatus::Unknown;
          if (!e->Chain.empty()) {
            auto c = inv.Certificates.find(e->Chain.front());
            if (c != inv.Certificates.end()) {
              const cbom::AlgorithmInfo* key = cbom::certificateKey(inv, c->second);
              leaf = key == nullptr ? "unknown" : key->Name;
              if (key != nullptr) status = key->Status;
            }
          }
          // The dash also tells that there is no status to mark, so the cell then gets no class
          // instead of the review mark.
          cell(out, leaf, leaf == "\u2013" ? nullptr : statusClass(status));
          // The keys of the rest of the chain, as presented, with their tiers.
          std::string chain;
          // Starts at 1 because the first certificate is the leaf, which has a column of its own.
          for (size_t i = 1; i < e->Chain.size(); ++i) {
            if (!chain.empty()) chain += ", ";
            auto c = inv.Certificates.find(e->Chain[i]);
            // A certificate missing from the inventory keeps its place in the list as "unknown",
            // without a tier, so the length of the chain still shows.
            if (c == inv.Certificates.end()) {
              chain += "unknown";
              continue;
            }
            const cbom::AlgorithmInfo* key = cbom::certificateKey(inv, c->second);
            chain += key == nullptr ? "unknown" : key->Name;
            chain += " (";
            // Judged against the same date as the certificates table, so a certificate has the
            // same tier in both. An entry reads as the key's name with the tier's word in
            // brackets.
            chain += cbom::tierText(cbom::assessCertificate(inv, c->second, f.asOf).Level).Word;
            chain += ")";
          }
          cell(out, chain.empty() ? "\u2013" : chain);
          tierCell(out, tiered.first.Level);
        });
  *out += "</section>\n";
}

void appendCertificates(std::string* out, const cbom::Inventory& inv, const Facts& f) {
  sectionStart(out, "certificates-section", "Certificates");
  *out +=
      "<p>Every distinct certificate, the most widely deployed first, with the first places it "
      "was found; the CBOM lists every place.</p>";
  table(out, "certificates", "Distinct certificates", "certificates",
        certColumns({{"Where found", false}}), f.certs, [&](const CertRow& c) {
          appendCertCells(out, c);
          cell(out, whereFound(inv, *c.cert, " in the CBOM"));
        });
  *out += "</section>\n";
}

void appendSkipped(std::string* out, const cbom::Inventory& inv) {
  // Writes no section at all when nothing was skipped, in step with the list of contents, which
  // then has no link to it.
  if (inv.Skipped.empty()) return;
  sectionStart(out, "skipped-section", "Skipped inputs");
  *out += "<p>These files were not evidence this program could read, and were left out.</p>";
  table(out, "skipped", "Inputs left out", "inputs", {{"File", false}, {"Error", false}},
        inv.Skipped, [&](const cbom::SkippedInput& s) {
          cell(out, s.Path);
          cell(out, s.Error);
        });
  *out += "</section>\n";
}

// Ends the document, closing the body and html elements that appendHead opened, so nothing may be
// appended after it.
void appendFooter(std::string* out, const cbom::ToolInfo& tool) {
  *out += "<footer><p>Written by ";
  text(out, tool.Name + " " + tool.Version);
  *out +=
      " from the agent&#39;s evidence files. The CBOM made from the same files lists every "
      "asset.</p></footer>\n</body></html>\n";
}

}  // namespace

// The report without a store behind it: no history, and so no Trend or Changes section.
std::string writeHtml(const cbom::Inventory& inv, const cbom::ToolInfo& tool) {
  return writeHtml(inv, tool, nullptr);
}

std::string writeHtml(const cbom::Inventory& inv, const cbom::ToolInfo& tool,
                      const StoreHistory* history) {
  // Worked out once and shared read-only by all the sections, so their figures agree. It points
  // into inv, which must stay unchanged until this function returns.
  const Facts f = gather(inv);
  std::string out;
  // Spares the string its early reallocations; a longer report simply grows it further.
  out.reserve(64 * 1024);
  appendHead(&out, inv, tool, f);
  appendContents(&out, inv, history);
  out += "<main>";
  appendHeadline(&out, inv, f);
  out += "\n";
  appendCoverage(&out, inv, f);
  out += "\n";
  appendCharts(&out, inv, f);
  out += "\n";
  // A history always brings the Trend section, but Changes only when a date to compare with was
  // given. The list of contents follows the same two tests.
  if (history != nullptr) {
    appendTrend(&out, history->Trend);
    out += "\n";
    if (!history->Since.empty()) {
      appendChanges(&out, *history);
      out += "\n";
    }
  }
  appendBroken(&out, inv, f);
  out += "\n";
  appendReplaceFirst(&out, inv, f);
  appendDrillDown(&out, inv, f);
  out += "\n";
  appendMachines(&out, f);
  appendEndpoints(&out, inv, f);
  appendCertificates(&out, inv, f);
  appendSkipped(&out, inv);
  out += "</main>";
  appendFooter(&out, tool);
  return out;
}

}  // namespace html
