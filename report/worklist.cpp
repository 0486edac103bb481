/*
 * Builds the work list in memory as CSV text. Certificates, endpoints and machines are walked in
 * turn; what needs action becomes a Row, with rowOf filling the fields an assessment decides and
 * the loops adding the rest. The rows are sorted only once all three sources are in, then written
 * through a buffered writer whose sink appends to the returned string. Ages and expiry are judged
 * by dates taken from the inventory.
 */
#include "report/worklist.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "cbom/coverage.h"
#include "cbom/tier.h"
#include "evidence/csv.h"

namespace report {
namespace {

struct Row {
  std::string machine;
  cbom::Tier tier = cbom::Tier::Unknown;
  int deadlineYear = 0;
  std::string deadline, asset, name, sha256, where, reason;
};

// A text from the inputs, made safe to open in a spreadsheet.
std::string outside(std::string_view s) {
  if (!s.empty() && (s[0] == '=' || s[0] == '+' || s[0] == '-' || s[0] == '@')) {
    return "'" + std::string(s);
  }
  return std::string(s);
}

std::string deadlineField(const cbom::Assessment& a) {
  if (a.Level == cbom::Tier::BrokenNow) return "now";
  return cbom::deadlineText(a.Due);
}

Row rowOf(const std::string& machine, const cbom::Assessment& a) {
  Row r;
  r.machine = machine;
  r.tier = a.Level;
  // Sort key only, never written. Tier is compared first, so the 0 just lets broken-now rows of a
  // machine fall through to asset and name.
  r.deadlineYear = a.Level == cbom::Tier::BrokenNow ? 0 : cbom::firstDeadlineYear(a.Due);
  r.deadline = deadlineField(a);
  r.reason = a.Reason;
  return r;
}

}  // namespace

std::string writeWorklist(const cbom::Inventory& inv) {
  std::vector<Row> rows;
  const std::string asOf = cbom::asOfDate(inv);
  for (const auto& [fingerprint, cert] : inv.Certificates) {
    cbom::Assessment a = cbom::assessCertificate(inv, cert, asOf);
    // A trust-store root is its vendor's to replace, not the organisation's.
    if (!cbom::ownCertificateToActOn(a, cert)) continue;
    std::map<uint32_t, std::string> places = cbom::placesByMachine(inv, cert);
    // Not const, so that the joined text can be moved out; places is this loop's own map.
    for (auto& [machine, where] : places) {
      Row r = rowOf(inv.Texts[machine], a);
      r.asset = "certificate";
      r.name = cert.Subject;
      r.sha256 = fingerprint;
      r.where = std::move(where);
      rows.push_back(std::move(r));
    }
  }
  for (const auto& [key, e] : inv.Endpoints) {
    cbom::Assessment a = cbom::assessEndpoint(e);
    if (!cbom::endpointToActOn(a)) continue;
    Row r = rowOf(e.Machine, a);
    r.asset = "TLS endpoint";
    r.name = e.Target;
    r.sha256 = e.Chain.empty() ? "" : e.Chain.front();
    r.where = "TLS " + e.Version + " " + e.Suite;
    rows.push_back(std::move(r));
  }
  const std::string latest = cbom::latestScan(inv);
  for (const auto& [name, m] : inv.Machines) {
    cbom::Assessment unknown;
    for (const std::string& w : m.Warnings) {
      Row r = rowOf(name, unknown);
      r.asset = "coverage gap";
      r.name = cbom::gapWord(cbom::classifyWarning(w).Kind);
      r.reason = w;
      rows.push_back(std::move(r));
    }
    // Separate from the warnings: a machine can have rows for both.
    if (cbom::isStale(m, latest)) {
      Row r = rowOf(name, unknown);
      r.asset = "coverage gap";
      r.name = "stale";
      r.reason = "scanned " + m.ScannedAt + ", " +
                 std::to_string(cbom::daysBefore(m.ScannedAt, latest)) +
                 " days before the latest scan";
      rows.push_back(std::move(r));
    }
  }
  // std::sort may reorder equal rows, so the comparison runs down to the reason to let content
  // settle the order.
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    return std::tie(a.machine, a.tier, a.deadlineYear, a.asset, a.name, a.sha256, a.where,
                    a.reason) < std::tie(b.machine, b.tier, b.deadlineYear, b.asset, b.name,
                                         b.sha256, b.where, b.reason);
  });

  std::string out;
  evidence::BufferedWriter w;
  // Returning the full size reports that all was taken. The lambda holds a reference to out, which
  // must outlive the writer.
  w.sink = [&out](std::string_view data, std::string*) {
    out += data;
    return data.size();
  };
  evidence::writeCsvRow(
      &w, {kWorklistColumns[0], kWorklistColumns[1], kWorklistColumns[2], kWorklistColumns[3],
           kWorklistColumns[4], kWorklistColumns[5], kWorklistColumns[6], kWorklistColumns[7]});
  for (const Row& r : rows) {
    // Same order as kWorklistColumns. The "'" goes in before CSV quoting: =HYPERLINK("x") ends up
    // as "'=HYPERLINK(""x"")".
    evidence::writeCsvRow(&w, {outside(r.machine), cbom::tierText(r.tier).Word, r.deadline, r.asset,
                               outside(r.name), r.sha256, outside(r.where), outside(r.reason)});
  }
  // The sink takes every byte: flushing cannot fail.
  std::string err;
  (void)evidence::flush(&w, &err);
  // Complete only after the flush; before it, the last rows may still sit in the buffer.
  return out;
}

}  // namespace report
