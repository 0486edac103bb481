// What a fleet's scans could not see. The agent's warnings name a source
// that failed, an endpoint that could not be probed, a limit that cut a
// scan short; a scan much older than the rest of the fleet may no longer
// hold; and some inputs cannot say at all. Every writer (the CBOM, the HTML
// report, the summary line) judges coverage through these functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cbom/model.h"

namespace cbom {

// What a warning says was not seen.
enum class GapKind {
  FailedSource,         // the store, the directory or the targets file could not be read
  UnreachableEndpoint,  // a TLS probe failed, or the endpoint sent no certificate
  LimitReached,         // the 500-file or the 100-endpoint limit ended a scan
  InvalidTarget,        // a targets line that names no endpoint
  Other,                // a text the agent of this version does not write
};

// A warning read by its fixed prefix or sentence. Target and Error are
// set for the endpoint warnings ("TLS endpoint unavailable: <target>
// (<error>)", "No peer certificate: <target>"), Detail is what follows a
// prefix (the whole text for Other); all point into the warning.
struct Gap {
  GapKind Kind = GapKind::Other;
  std::string_view Detail;
  std::string_view Target;
  std::string_view Error;
};
Gap classifyWarning(std::string_view warning);

// "failed source", "unreachable endpoint", "limit reached", "invalid
// target line", "other"; and the same as a property value:
// "failed-source", ...
const char* gapWord(GapKind kind);
const char* gapId(GapKind kind);

// A machine is stale when its scan is more than this many days (of 86,400
// seconds) older than the latest scan of the fleet.
inline constexpr int64_t kStaleAfterDays = 30;

// The latest scannedAt of the inventory's machines, or empty.
std::string latestScan(const Inventory& inv);

// How many whole days scannedAt lies before latest, or -1 when either is
// not a YYYY-MM-DDTHH:MM:SSZ time.
int64_t daysBefore(std::string_view scannedAt, std::string_view latest);

// Whether the machine's scan is stale against the fleet's latest scan.
bool isStale(const Machine& machine, std::string_view latest);

enum class Coverage {
  NoGapsReported,  // the scan's warnings are known and there are none; not stale
  Gaps,            // warnings, or a stale scan
  Unknown,         // the input does not record warnings (CSV evidence, an older agent's CBOM)
};
Coverage coverageOf(const Machine& machine, std::string_view latest);

}  // namespace cbom
