// The post-quantum readiness report: one self-contained HTML document made
// from an inventory, for people who decide a migration. It needs no network,
// no script and no font: charts are inline SVG, the style sheet is inline
// and allowed by its hash alone, and a Content-Security-Policy forbids
// everything else.
#pragma once

#include <string>
#include <vector>

#include "cbom/history.h"
#include "cbom/model.h"
#include "cbom/writer.h"

namespace html {

// Tables longer than this show their first rows and say how many more the
// CBOM lists.
inline constexpr size_t kHtmlMaxRows = 300;

// The document, a pure function of its arguments: rows are sorted by
// content with ties broken by bytes, numbers are formatted without the
// locale and coordinates are integers, so the same inventory gives the same
// bytes on every system. Every text from the inventory is escaped for where
// it lands.
std::string writeHtml(const cbom::Inventory& inv, const cbom::ToolInfo& tool);

// What a report from the inventory store adds: the trend month by month,
// and with a since date what changed from then.
struct StoreHistory {
  std::vector<cbom::TrendMonth> Trend;
  std::string Since;  // YYYY-MM-DD; empty for no "changed since" section
  std::vector<cbom::Change> Changes;
};

// The document with a "Trend" and a "Changed since" section after the
// charts; without history the same bytes as writeHtml(inv, tool).
std::string writeHtml(const cbom::Inventory& inv, const cbom::ToolInfo& tool,
                      const StoreHistory* history);

// The style sheet the document carries, and the CSP hash that allows it
// ("sha256-" and the Base64 of its SHA-256).
extern const char kHtmlStyle[];
extern const char kHtmlStyleHash[];

}  // namespace html
