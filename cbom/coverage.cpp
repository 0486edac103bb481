/*
 * Turns a scan's warning texts and times into a judgement of what the scan missed. classifyWarning
 * matches a text against a table of fixed forms and cuts it into views, and gapWord and gapId
 * spell the resulting kind. The age checks measure a machine against the time latestScan finds for
 * the fleet, which the caller passes in. coverageOf joins both sides, warnings and age, into one
 * verdict.
 */
#include "cbom/coverage.h"

#include <algorithm>

#include "inventory/utc_time.h"
#include "inventory/warnings.h"

namespace cbom {
namespace {

// The agent's warnings, by the texts its collectors write them with: a
// prefix followed by a detail, or a whole sentence.
struct WarningForm {
  std::string_view Text;
  bool Prefix;
  GapKind Kind;
};

// Searched in order and the first match wins, so a prefix that begins another row's text would
// have to stand after it.
constexpr WarningForm kForms[] = {
    {inventory::kStoreReadFailed, true, GapKind::FailedSource},
    {inventory::kDirectoryRead, true, GapKind::FailedSource},
    {inventory::kTargetsFile, true, GapKind::FailedSource},
    {inventory::kTargetsRead, true, GapKind::FailedSource},
    {inventory::kEndpointUnavailable, true, GapKind::UnreachableEndpoint},
    {inventory::kNoPeerCertificate, true, GapKind::UnreachableEndpoint},
    {inventory::kDirectoryLimit, false, GapKind::LimitReached},
    {inventory::kEndpointLimit, false, GapKind::LimitReached},
    {inventory::kInvalidHostPort, false, GapKind::InvalidTarget},
    {inventory::kInvalidPort, false, GapKind::InvalidTarget},
};

}  // namespace

Gap classifyWarning(std::string_view warning) {
  Gap gap;
  // An unmatched text keeps this and the default kind, Other.
  gap.Detail = warning;
  for (const WarningForm& f : kForms) {
    if (f.Prefix ? !warning.starts_with(f.Text) : warning != f.Text) continue;
    gap.Kind = f.Kind;
    gap.Detail = f.Prefix ? warning.substr(f.Text.size()) : warning;
    if (f.Text == inventory::kEndpointUnavailable) {
      // "<target> (<error>)": a target holds no " (", an error may.
      size_t open = gap.Detail.find(" (");
      if (open != std::string_view::npos && gap.Detail.ends_with(')')) {
        gap.Target = gap.Detail.substr(0, open);
        // For "host:443 (timed out)", open is 8 and the size 20, so the error is the 9 characters
        // from index 10. The 3 taken off are " (" and ")".
        gap.Error = gap.Detail.substr(open + 2, gap.Detail.size() - open - 3);
      } else {
        gap.Target = gap.Detail;
      }
    } else if (f.Text == inventory::kNoPeerCertificate) {
      gap.Target = gap.Detail;
      gap.Error = "no peer certificate";
    }
    return gap;
  }
  return gap;
}

const char* gapWord(GapKind kind) {
  switch (kind) {
    case GapKind::FailedSource:
      return "failed source";
    case GapKind::UnreachableEndpoint:
      return "unreachable endpoint";
    case GapKind::LimitReached:
      return "limit reached";
    case GapKind::InvalidTarget:
      return "invalid target line";
    // Leaving the switch without a default label lets compilers warn when a new kind is not
    // handled.
    case GapKind::Other:
      break;
  }
  return "other";
}

const char* gapId(GapKind kind) {
  switch (kind) {
    case GapKind::FailedSource:
      return "failed-source";
    case GapKind::UnreachableEndpoint:
      return "unreachable-endpoint";
    case GapKind::LimitReached:
      return "limit-reached";
    case GapKind::InvalidTarget:
      return "invalid-target-line";
    case GapKind::Other:
      break;
  }
  return "other";
}

std::string latestScan(const Inventory& inv) {
  std::string latest;
  // Text order is time order for fixed-width UTC times, so nothing is parsed.
  for (const auto& [name, m] : inv.Machines) latest = std::max(latest, m.ScannedAt);
  return latest;
}

namespace {

// Seconds from scannedAt to latest (0 when it is not earlier), or -1.
int64_t secondsBefore(std::string_view scannedAt, std::string_view latest) {
  int64_t a = 0, b = 0;
  if (!inventory::unixFromRfc3339(scannedAt, &a) || !inventory::unixFromRfc3339(latest, &b))
    return -1;
  return a >= b ? 0 : b - a;
}

}  // namespace

int64_t daysBefore(std::string_view scannedAt, std::string_view latest) {
  int64_t seconds = secondsBefore(scannedAt, latest);
  // The sign is tested first because -1 divided by a day's seconds truncates to 0, which would
  // read as the same day.
  return seconds < 0 ? -1 : seconds / inventory::kSecondsPerDay;
}

bool isStale(const Machine& machine, std::string_view latest) {
  // Compared in seconds because daysBefore rounds down: 30 days and one second is stale, though it
  // counts as 30 days.
  return secondsBefore(machine.ScannedAt, latest) > kStaleAfterDays * inventory::kSecondsPerDay;
}

Coverage coverageOf(const Machine& machine, std::string_view latest) {
  // Tested before WarningsKnown, so a stale scan is a gap even where warnings were not recorded.
  if (!machine.Warnings.empty() || isStale(machine, latest)) {
    return Coverage::Gaps;
  }
  return machine.WarningsKnown ? Coverage::NoGapsReported : Coverage::Unknown;
}

}  // namespace cbom
