// The inventory store (korvanel-report -db) on a synthetic fleet, against a
// plain run over the same files in the same run: ingest (on every core, and
// on one thread), re-ingest of the same files, a next month in which 1% of
// the machines changed, and the CBOM from the store. Each workload and the plain run alternate,
// round by round; the medians are printed as ratios. Linux only (reads /proc/self).
//
//   inventory_store_bench [files] [rounds]
//
// The fleet: N JSON evidence files (default 2,000), each with 60
// certificates from a shared pool of 500 and 5 of its own.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "platform/test_fs.h"
#include "report/run.h"

namespace {

using bench::hex64;

std::string record(const std::string& fp, const std::string& subject) {
  return "{\"service\":\"Windows Certificate Store\",\"protocol\":\"X.509 certificate\","
         "\"suite\":\"Not applicable\",\"algorithm\":\"RSA-2048\",\"source\":\"Windows "
         "Certificate Store\",\"fingerprint\":\"" +
         fp + "\",\"evidence\":\"public-certificate; subject=" + subject +
         "; not-after=2030-01-01; trust=not-verified\"}";
}

// One machine's evidence of a month; changed gives it certificates of its
// own that differ from the other months'.
std::string evidence(size_t machine, int month, bool changed, const std::vector<std::string>& pool,
                     std::mt19937_64* rng) {
  std::vector<std::string> fps;
  for (size_t i = 0; i < 60; ++i) fps.push_back(pool[(machine * 7 + i * 13) % pool.size()]);
  std::mt19937_64 own(machine * 1000 + (changed ? static_cast<uint64_t>(month) : 0));
  for (int i = 0; i < 5; ++i) fps.push_back(hex64(own));
  std::sort(fps.begin(), fps.end());
  fps.erase(std::unique(fps.begin(), fps.end()), fps.end());
  std::string doc =
      "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",\"scannedAt\":\"2027-" +
      std::string(month < 10 ? "0" : "") + std::to_string(month) +
      "-01T10:00:00Z\",\"platform\":\"windows/amd64\",\"assets\":[";
  for (size_t i = 0; i < fps.size(); ++i) {
    doc += (i ? "," : "") + record(fps[i], "CN=c" + fps[i].substr(0, 8));
  }
  (void)rng;
  return doc + "]}\n";
}

double seconds(const std::vector<std::string>& args, size_t threads = 0) {
  auto a = std::chrono::steady_clock::now();
  int rc = report::runReport(args, threads);
  auto b = std::chrono::steady_clock::now();
  if (rc != 0) {
    std::fprintf(stderr, "korvanel-report failed (%d)\n", rc);
    std::exit(1);
  }
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  testfs::TempDir dir;
  std::mt19937_64 rng(22);
  std::vector<std::string> pool;
  for (int i = 0; i < 500; ++i) pool.push_back(hex64(rng));
  const std::string jan = dir / "jan", feb = dir / "feb";
  testfs::makeDir(jan);
  testfs::makeDir(feb);
  double bytes = 0;
  for (size_t m = 0; m < files; ++m) {
    const std::string name = "HOST" + std::to_string(m) + ".json";
    std::string doc = evidence(m, 1, false, pool, &rng);
    bytes += static_cast<double>(doc.size());
    testfs::writeFile(testfs::join(jan, name), doc);
    testfs::writeFile(testfs::join(feb, name), evidence(m, 2, m % 100 == 0, pool, &rng));
  }
  std::vector<double> plain, ingest, ingestOne, again, next, fromStore;
  for (int r = 0; r < rounds; ++r) {
    const std::string tag = std::to_string(r);
    const std::string db = dir / ("inv" + tag + ".db");
    plain.push_back(seconds({"korvanel-report", "-cbom", dir / ("plain" + tag + ".json"), jan}));
    ingestOne.push_back(seconds({"korvanel-report", "-db", dir / ("one" + tag + ".db"), jan}, 1));
    ingest.push_back(seconds({"korvanel-report", "-db", db, jan}));
    again.push_back(seconds({"korvanel-report", "-db", db, jan}));
    next.push_back(seconds({"korvanel-report", "-db", db, feb}));
    fromStore.push_back(
        seconds({"korvanel-report", "-db", db, "-cbom", dir / ("store" + tag + ".json")}));
  }
  const double p = bench::median(plain), i = bench::median(ingest);
  std::printf("fleet: %zu files, %.1f MB\n", files, bytes / 1e6);
  std::printf("plain run (CBOM)        %7.3f s  %7.1f MB/s  (baseline)\n", p, bytes / 1e6 / p);
  std::printf("ingest into SQLite      %7.3f s  %7.1f MB/s  %5.2f x the plain run\n", i,
              bytes / 1e6 / i, i / p);
  std::printf("ingest on one thread    %7.3f s  %7.1f MB/s  %5.2f x the ingest\n",
              bench::median(ingestOne), bytes / 1e6 / bench::median(ingestOne),
              bench::median(ingestOne) / i);
  std::printf("re-ingest, unchanged    %7.3f s  %5.1f %% of the ingest\n", bench::median(again),
              100 * bench::median(again) / i);
  std::printf("next month, 1%% changed  %7.3f s  %5.1f %% of the ingest\n", bench::median(next),
              100 * bench::median(next) / i);
  std::printf("CBOM from the store     %7.3f s  %5.2f x the plain run\n", bench::median(fromStore),
              bench::median(fromStore) / p);
  return 0;
}
