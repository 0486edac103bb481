// An inventory store is a file anyone can hand korvanel-report, or edit
// with their own SQL tools: arbitrary bytes as the store file, through the
// store's open (which must refuse what is not a store of its schema and
// leave it as it was) and the fleet and trend loads, whose CBOM must keep
// the writer's promises (fuzz/cbom_check) whatever the rows hold.
#include <sqlite3.h>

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

std::string fleetCbom(store::Store* s, bool* ok) {
  report::Fleet fleet;
  size_t scans = 0;
  std::string err;
  *ok = report::loadFleet(s, "", &fleet, &scans, &err);
  if (!*ok) {
    fuzzcheck::check(!err.empty());
    return {};
  }
  return cbom::writeCbom(fleet.Inv, {"korvanel-report", "0.1.0"});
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
  const std::string once = fleetCbom(s.get(), &ok);
  if (ok) {
    fuzzcheck::checkCbom(once);
    // The rows read the same way again.
    bool again = false;
    fuzzcheck::check(fleetCbom(s.get(), &again) == once && again);
  }
  std::vector<report::TrendMonth> trend;
  report::loadTrend(s.get(), "", &trend, &err);
  std::vector<store::ScanHeader> scans;
  if (store::listScans(s.get(), &scans, &err)) {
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
