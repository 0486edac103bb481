/*
 * Checks how the text of a scan warning becomes a gap, and how a machine's warnings and scan age
 * together become its coverage. The first test feeds single texts to classifyWarning, the second
 * compares scan times with one fixed latest time, and the third changes one Machine step by step
 * through the results of coverageOf. Expected values stand in tables, and the failing input is
 * printed with a mismatch.
 */
#include "cbom/coverage.h"

#include <gtest/gtest.h>

namespace cbom {
namespace {

// Each of the agent's warnings in its kind, with the target and error of
// the endpoint ones; a text of no known form is carried as "other".
TEST(Coverage, WarningsByTheirFixedTexts) {
  struct Case {
    const char* warning;
    GapKind kind;
    // What is left after the known prefix, or the whole text where the form is a full sentence or
    // is not known.
    const char* detail;
    // Set only for the endpoint warnings. The bracketed reason is cut off, so "[::1]:443 (connect:
    // refused (111))" must give "[::1]:443" although the reason holds brackets itself; with no
    // reason, as in "odd", the whole detail is the target.
    const char* target;
    const char* error;
  } cases[] = {
      {"Windows certificate store read failed: exit status 1", GapKind::FailedSource,
       "exit status 1", "", ""},
      {"Certificate directory read: open /x: No such file or directory", GapKind::FailedSource,
       "open /x: No such file or directory", "", ""},
      {"Targets file: open t: Permission denied", GapKind::FailedSource,
       "open t: Permission denied", "", ""},
      {"Targets read error: line too long", GapKind::FailedSource, "line too long", "", ""},
      {"TLS endpoint unavailable: [::1]:443 (connect: refused (111))", GapKind::UnreachableEndpoint,
       "[::1]:443 (connect: refused (111))", "[::1]:443", "connect: refused (111)"},
      {"TLS endpoint unavailable: odd", GapKind::UnreachableEndpoint, "odd", "odd", ""},
      {"No peer certificate: h:443", GapKind::UnreachableEndpoint, "h:443", "h:443",
       "no peer certificate"},
      {"Certificate directory limit reached; inspect remaining files separately",
       GapKind::LimitReached,
       "Certificate directory limit reached; inspect remaining files separately", "", ""},
      {"Maximum 100 explicitly authorized endpoints per run", GapKind::LimitReached,
       "Maximum 100 explicitly authorized endpoints per run", "", ""},
      {"Invalid host:port line (skipped)", GapKind::InvalidTarget,
       "Invalid host:port line (skipped)", "", ""},
      {"Invalid port (skipped)", GapKind::InvalidTarget, "Invalid port (skipped)", "", ""},
      // A sentence with more after it, or a prefix in another case, is no
      // known form.
      {"Invalid port (skipped) twice", GapKind::Other, "Invalid port (skipped) twice", "", ""},
      {"windows certificate store read failed: x", GapKind::Other,
       "windows certificate store read failed: x", "", ""},
      {"", GapKind::Other, "", "", ""},
  };
  for (const Case& c : cases) {
    Gap g = classifyWarning(c.warning);
    EXPECT_EQ(g.Kind, c.kind) << c.warning;
    EXPECT_EQ(g.Detail, c.detail) << c.warning;
    EXPECT_EQ(g.Target, c.target) << c.warning;
    EXPECT_EQ(g.Error, c.error) << c.warning;
  }
}

TEST(Coverage, StaleAfterThirtyDaysOfTheLatestScan) {
  const std::string latest = "2024-03-01T12:00:00Z";
  struct Case {
    const char* scannedAt;
    // Whole days, rounded down; -1 means that the scan time is missing or no real date. A scan
    // later than the latest gives 0, so it can't be mistaken for that -1.
    int64_t days;
    bool stale;
  } cases[] = {
      {"2024-03-01T12:00:00Z", 0, false},
      {"2024-01-31T12:00:00Z", 30, false},  // across a leap day: exactly 30 days
      {"2024-01-31T11:59:59Z", 30, true},   // a second more
      {"2023-03-01T12:00:00Z", 366, true},
      {"2024-03-02T00:00:00Z", 0, false},  // later than the latest: never stale
      {"", -1, false},                     // no time (CSV)
      {"2024-02-30T00:00:00Z", -1, false},
  };
  for (const Case& c : cases) {
    Machine m;
    m.ScannedAt = c.scannedAt;
    EXPECT_EQ(daysBefore(c.scannedAt, latest), c.days) << c.scannedAt;
    // Staleness needs a finer measure than the day count: the rows one second apart both give 30
    // days, yet only the older one is stale.
    EXPECT_EQ(isStale(m, latest), c.stale) << c.scannedAt;
  }
}

TEST(Coverage, NoWarningsIsNoGapOnlyWhereTheInputRecordsThem) {
  Machine m;
  m.ScannedAt = "2024-03-01T12:00:00Z";
  EXPECT_EQ(coverageOf(m, m.ScannedAt), Coverage::Unknown);
  // An empty warning list now counts as evidence; before this step the same empty list gave
  // Unknown.
  m.WarningsKnown = true;
  EXPECT_EQ(coverageOf(m, m.ScannedAt), Coverage::NoGapsReported);
  // About 60 days lie between the scan and this time, so age alone makes a gap, with no warning
  // present.
  EXPECT_EQ(coverageOf(m, "2024-05-01T00:00:00Z"), Coverage::Gaps);
  m.Warnings = {"Invalid port (skipped)"};
  EXPECT_EQ(coverageOf(m, m.ScannedAt), Coverage::Gaps);
}

}  // namespace
}  // namespace cbom
