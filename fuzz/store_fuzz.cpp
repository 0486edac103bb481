// An inventory store is a file anyone can hand korvanel-report, or edit
// with their own SQL tools: arbitrary bytes as the store file, through the
// store's open (which must refuse what is not a store of its schema and
// leave it as it was) and the fleet and trend loads, whose CBOM must keep
// the writer's promises (fuzz/cbom_check) whatever the rows hold.
#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "cbom/writer.h"
#include "cbom_check.h"
#include "report/changes.h"
#include "report/fleet.h"
#include "report/store_io.h"
#include "report/trend.h"
#include "store/store.h"

namespace {

// A folder of this process's own for the store file and the files SQLite
// puts beside it, in memory where the system has a folder for that: the
// store syncs what it writes.
struct WorkDir {
  std::filesystem::path path;
  ~WorkDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

const std::filesystem::path& workDir() {
  static const WorkDir dir{[] {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::filesystem::path d = base / ("store_fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(d);
    return d;
  }()};
  return dir.path;
}

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fleetCbom(store::Store* s, report::Fleet* fleet, bool* ok) {
  size_t scans = 0;
  std::string err;
  *ok = report::loadFleet(s, "", fleet, &scans, &err);
  if (!*ok) {
    fuzzcheck::check(!err.empty());
    return {};
  }
  return cbom::writeCbom(fleet->Inv, {"korvanel-report", "0.1.0"});
}

// What -since writes: the changes from the fleet at since to now are
// sorted, one CSV row each, and none between the fleet and itself.
void checkChanges(store::Store* s, const std::string& since, const report::Fleet& now) {
  report::Fleet before;
  size_t scans = 0;
  std::string err;
  if (!report::loadFleet(s, since, &before, &scans, &err)) return;
  const std::vector<report::Change> changes = report::fleetChanges(before.Inv, now.Inv);
  fuzzcheck::check(std::is_sorted(changes.begin(), changes.end()));
  const std::string csv = report::changesCsv(changes);
  fuzzcheck::check(static_cast<size_t>(std::count(csv.begin(), csv.end(), '\n')) >=
                   changes.size() + 1);
  fuzzcheck::check(report::fleetChanges(now.Inv, now.Inv).empty());
}

// Whether SQLite finds the file's structure sound.
bool intact(const std::string& path) {
  sqlite3* db = nullptr;
  std::string result;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      if (text) result = reinterpret_cast<const char*>(text);
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return result == "ok";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path path = workDir() / "fleet.db";
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(path.string() + suffix, ec);
  }
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::ofstream(path, std::ios::binary) << bytes;

  std::unique_ptr<store::Store> s;
  std::string err;
  if (!store::open(path.string(), &s, &err)) {
    // Refused, with a reason, and left byte for byte as it was.
    fuzzcheck::check(!err.empty());
    fuzzcheck::check(readAll(path) == bytes);
    return 0;
  }
  bool ok = false;
  report::Fleet fleet;
  const std::string once = fleetCbom(s.get(), &fleet, &ok);
  std::vector<store::ScanHeader> scans;
  const bool listed = store::listScans(s.get(), &scans, &err);
  if (ok) {
    fuzzcheck::checkCbom(once);
    // The rows read the same way again.
    bool again = false;
    report::Fleet second;
    fuzzcheck::check(fleetCbom(s.get(), &second, &again) == once && again);
    // Changes since the day of the first scan's time.
    if (listed && !scans.empty() && report::isCalendarDate(scans[0].ScannedAt.substr(0, 10))) {
      checkChanges(s.get(), scans[0].ScannedAt.substr(0, 10), fleet);
    }
  }
  std::vector<report::TrendMonth> trend;
  report::StoreReader reader;
  reader.Db = s.get();
  if (report::loadTrend(&reader, "", &trend, &err)) {
    // One row a month, oldest first.
    for (size_t i = 0; i < trend.size(); ++i) {
      fuzzcheck::check(trend[i].Month.size() == 7 &&
                       (i == 0 || trend[i - 1].Month < trend[i].Month));
    }
  }
  if (listed) {
    for (const store::ScanHeader& h : scans) {
      store::Scan scan;
      // A scan loads as it is listed, unless the file's b-trees are
      // broken (two rows of one id, say), which SQLite's own check finds.
      if (store::loadScan(s.get(), h.Id, &scan, &err) &&
          !(scan.Sha256 == h.Sha256 && scan.Machine == h.Machine && scan.ScannedAt == h.ScannedAt &&
            scan.IngestedAt == h.IngestedAt)) {
        fuzzcheck::check(!intact(path.string()));
      }
    }
  }
  return 0;
}
