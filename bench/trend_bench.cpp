// The HTML report's trend from an inventory store of many machines and
// months, against the way it was built before in the same run: the fleet of
// every month read from the store afresh, one month after another. Also the
// whole report from that store (CBOM and HTML, with the trend), its time and
// peak memory. Linux only (reads /proc/self).
//
//   trend_bench [machines] [months] [rounds] [store]
//
// With a store path, the store is kept there: filled when nothing is there,
// read as it is when it is (so that a report program, this one or another
// build, can be run over the same store by hand); rounds 0 only fills it.
//
// The store: each machine (10,000 unless told) scanned once a month (12
// months unless told), with 60 certificates from a shared pool of 500, 5
// of its own and one TLS endpoint; each month 1 % of the machines get new
// certificates of their own, so that the other scans share their record
// sets. It is filled through the store's calls, not by ingesting files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "platform/memory.h"
#include "platform/test_fs.h"
#include "report/run.h"
#include "report/store_io.h"
#include "store/store.h"

namespace {

using bench::hex64;

store::Record certificate(const std::string& fp) {
  const std::string subject = "CN=c" + fp.substr(0, 8);
  store::Record r;
  r.Certificate = {
      fp,
      "RSA-2048",
      "public-certificate; subject=" + subject + "; not-after=2030-01-01; trust=not-verified",
      subject,
      "2030-01-01",
      "Windows Certificate Store",
      "X.509 certificate",
      "Not applicable",
      "Windows Certificate Store"};
  return r;
}

std::string monthText(int month) {
  return "2027-" + std::string(month < 10 ? "0" : "") + std::to_string(month);
}

bool fill(store::Store* s, size_t machines, int months) {
  std::mt19937_64 rng(22);
  std::vector<std::string> pool;
  for (int i = 0; i < 500; ++i) pool.push_back(hex64(rng));
  std::string err;
  if (!store::begin(s, &err)) return false;
  std::vector<int> changedIn(machines, 0);  // the month of a machine's own certificates
  for (int month = 1; month <= months; ++month) {
    for (size_t m = 0; m < machines; ++m) {
      if (month > 1 && (m + static_cast<size_t>(month)) % 100 == 0) changedIn[m] = month;
      store::Scan scan;
      scan.Machine = "HOST" + std::to_string(m);
      scan.Path = monthText(month) + "/" + scan.Machine + ".json";
      scan.ScannedAt = monthText(month) + "-0" + std::to_string(1 + m % 9) + "T10:00:00Z";
      scan.Platform = "windows/amd64";
      scan.Size = 20000;
      scan.Sha256 = hex64(rng);
      for (size_t i = 0; i < 60; ++i)
        scan.Records.push_back(certificate(pool[(m * 7 + i * 13) % pool.size()]));
      std::mt19937_64 own(m * 1000 + static_cast<uint64_t>(changedIn[m]));
      for (int i = 0; i < 5; ++i) scan.Records.push_back(certificate(hex64(own)));
      store::Record e;
      e.Endpoint = true;
      e.Tls = {"10.0." + std::to_string(m / 250) + "." + std::to_string(m % 250) + ":443",
               "TLS 1.3", "TLS_AES_128_GCM_SHA256"};
      scan.Records.push_back(e);
      bool added = false;
      if (!store::addScan(s, scan, "2027-12-31T00:00:00Z", &added, &err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return false;
      }
    }
  }
  return store::commit(s, &err);
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The trend as it was built before: the months of the scan times, and for
// each the fleet at its end read from the store afresh.
bool trendMonthByMonth(store::Store* s, std::vector<report::TrendMonth>* out) {
  std::string err;
  std::vector<store::ScanHeader> all;
  if (!store::listScans(s, &all, &err)) return false;
  std::map<std::string, std::set<std::string>> machinesByMonth;
  for (const store::ScanHeader& h : all)
    machinesByMonth[h.ScannedAt.substr(0, 7)].insert(h.Machine);
  for (const auto& [month, names] : machinesByMonth) {
    report::Fleet fleet;
    size_t scans = 0;
    if (!report::loadFleet(s, report::lastDayOfMonth(month), &fleet, &scans, &err)) return false;
    report::TrendMonth row;
    row.Month = month;
    row.Machines = names.size();
    report::countTrend(fleet.Inv, &row);
    out->push_back(row);
  }
  return true;
}

bool same(const std::vector<report::TrendMonth>& a, const std::vector<report::TrendMonth>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const report::TrendMonth &x = a[i], &y = b[i];
    if (x.Month != y.Month || x.Machines != y.Machines || x.Endpoints != y.Endpoints ||
        x.PostQuantumEndpoints != y.PostQuantumEndpoints ||
        !std::equal(std::begin(x.Tiers), std::end(x.Tiers), std::begin(y.Tiers)))
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t machines = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const int months = argc > 2 ? std::atoi(argv[2]) : 12;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  testfs::TempDir dir;
  const std::string db = argc > 4 ? std::string(argv[4]) : dir / "inv.db";
  if (argc > 4 && !testfs::readFile(db).empty()) {
    std::printf("store: %s as it is, %.1f MiB\n", db.c_str(),
                static_cast<double>(testfs::readFile(db).size()) / (1 << 20));
  } else {
    std::unique_ptr<store::Store> s;
    std::string err;
    auto start = std::chrono::steady_clock::now();
    if (!store::open(db, &s, &err) || !fill(s.get(), machines, months)) {
      std::fprintf(stderr, "could not fill the store: %s\n", err.c_str());
      return 1;
    }
    std::printf("store: %zu machines x %d months, filled in %.1f s, %.1f MiB\n", machines, months,
                since(start), static_cast<double>(testfs::readFile(db).size()) / (1 << 20));
  }
  if (rounds <= 0) return 0;
  std::vector<double> before, after, report, peaks, whole;
  for (int r = 0; r < rounds; ++r) {
    std::unique_ptr<store::Store> s;
    std::string err;
    if (!store::open(db, &s, &err)) return 1;
    std::vector<report::TrendMonth> old, now;
    auto start = std::chrono::steady_clock::now();
    if (!trendMonthByMonth(s.get(), &old)) return 1;
    before.push_back(since(start));
    start = std::chrono::steady_clock::now();
    {
      report::StoreReader reader;
      reader.Db = s.get();
      if (!report::loadTrend(&reader, "", &now, &err)) return 1;
      after.push_back(since(start));
    }
    if (!same(old, now)) {
      std::fprintf(stderr, "the trends differ\n");
      return 1;
    }
    s.reset();
    const std::string tag = std::to_string(r);
    // The peak of the report alone: what the rounds before freed is given
    // back first, so that the start is what the process holds.
    platform::releaseFreeMemory();
    bench::resetPeak();
    const long rss = bench::statusKiB("VmRSS");
    start = std::chrono::steady_clock::now();
    if (report::runReport({"korvanel-report", "-db", db, "-cbom", dir / ("r" + tag + ".cdx.json"),
                           "-html", dir / ("r" + tag + ".html")}) != 0)
      return 1;
    report.push_back(since(start));
    peaks.push_back(static_cast<double>(bench::statusKiB("VmHWM") - rss) / 1024);
    whole.push_back(static_cast<double>(bench::statusKiB("VmHWM")) / 1024);
  }
  const double b = bench::median(before), a = bench::median(after);
  std::printf("trend, month by month afresh  %7.2f s  (baseline)\n", b);
  std::printf("trend, one reader             %7.2f s  %5.2f x the baseline\n", a, a / b);
  std::printf(
      "report from the store (CBOM and HTML)  %7.2f s, peak %.0f MiB above the start (%.0f MiB "
      "the whole process)\n",
      bench::median(report), *std::max_element(peaks.begin(), peaks.end()),
      *std::max_element(whole.begin(), whole.end()));
  return 0;
}
