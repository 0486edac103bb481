// The inventory store (korvanel-report -db) on a synthetic fleet, against a
// plain run over the same files in the same run: ingest (on every core, and
// on one thread), re-ingest of the same files, a next month in which 1% of
// the machines changed, and the CBOM from the store. Each workload and the plain run alternate,
// round by round; the medians are printed as ratios. Linux only (reads /proc/self).
//
//   inventory_store_bench [files] [rounds] [KiB per file] [keep-dir]
//
// (rounds 0 only writes the fleet.)
//
// The fleet: N JSON evidence files (default 2,000), each with 60
// certificates from a shared pool of 500 and 5 of its own; or, with a size
// in KiB, files of about that size shaped as report_bench's (store and
// directory records of certificates drawn from the pool, one in thirty of
// the machine's own, and a TLS endpoint with its chain: 10000 3 100 is
// report_bench's fleet of about 1 GB). With keep-dir both months are also
// written there (keep-dir/jan, keep-dir/feb) and kept, for profiling
// korvanel-report or comparing another build on them.
#include <algorithm>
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
  return bench::certificateRecord("Windows Certificate Store", "X.509 certificate",
                                  "Not applicable", "RSA-2048", "Windows Certificate Store", fp,
                                  subject, "2030-01-01");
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

// One machine's evidence of about kib KiB, as report_bench makes it; the
// same records every month unless changed, which gives it certificates of
// its own that differ from the other months'.
std::string largeEvidence(size_t machine, int month, bool changed, size_t kib,
                          const std::vector<std::string>& pool) {
  static const char* const kAlgorithms[] = {"RSA-2048", "RSA-4096", "ECDSA-P-256", "ECDSA-P-384"};
  std::mt19937_64 rng(machine * 7919 + 1);
  std::mt19937_64 own(machine * 1000 + (changed ? static_cast<uint64_t>(month) : 0));
  auto cert = [&](const std::string& fp, uint64_t n, std::string_view service,
                  std::string_view protocol, std::string_view suite, std::string_view source) {
    return bench::certificateRecord(
        service, protocol, suite, kAlgorithms[n % 4], source, fp,
        "Synthetic Certification Authority " + std::to_string(n) + " O=Example",
        std::to_string(2026 + n % 20) + "-0" + std::to_string(1 + n % 9) + "-1" +
            std::to_string(n % 10));
  };
  std::string doc =
      "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",\"scannedAt\":\"2027-" +
      std::string(month < 10 ? "0" : "") + std::to_string(month) +
      "-01T10:00:00Z\",\"platform\":\"windows/amd64\",\"assets\":[";
  const std::string_view tls = "10.0.0.1:443", tls13 = "TLS 1.3", suite = "TLS_AES_256_GCM_SHA384",
                         target = "Authorized TLS target";
  doc += cert(bench::hex64(own), 1000000 + machine, tls, tls13, suite, target);
  doc += ',' + cert(pool[machine % pool.size()], machine % pool.size(),
                    "10.0.0.1:443 chain-depth-1", tls13, suite, target);
  doc +=
      ",{\"service\":\"10.0.0.1:443\",\"protocol\":\"TLS 1.3\",\"suite\":\"TLS_AES_256_GCM_"
      "SHA384\",\"algorithm\":\"TLS_AES_256_GCM_SHA384\",\"source\":\"Authorized TLS "
      "target\",\"fingerprint\":\"\",\"evidence\":\"observed-negotiated-cipher; "
      "trust=not-verified; active-probe=explicitly-authorized\"}";
  for (size_t n = 0; doc.size() < kib * 1024; ++n) {
    const bool mine = n % 30 == 29;
    const size_t from = rng() % pool.size();
    const std::string fp = mine ? bench::hex64(own) : pool[from];
    const uint64_t number = mine ? 2000000 + machine * 100 + n : from;
    if (n % 3 == 0) {
      doc += ',' + cert(fp, number,
                        "Selected certificate directory: ca-" + std::to_string(n % 7) + ".pem",
                        "X.509 certificate", "Not applicable", "Selected certificate directory");
    } else {
      doc += ',' + cert(fp, number, "Windows Certificate Store", "X.509 certificate",
                        "Not applicable", "Windows Certificate Store");
    }
  }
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
  const size_t kib = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
  const std::string keep = argc > 4 ? argv[4] : "";
  testfs::TempDir dir;
  std::mt19937_64 rng(22);
  std::vector<std::string> pool;
  for (int i = 0; i < 500; ++i) pool.push_back(hex64(rng));
  const std::string jan = dir / "jan", feb = dir / "feb";
  testfs::makeDir(jan);
  testfs::makeDir(feb);
  if (!keep.empty()) {
    testfs::makeDir(keep);
    testfs::makeDir(testfs::join(keep, "jan"));
    testfs::makeDir(testfs::join(keep, "feb"));
  }
  double bytes = 0;
  for (size_t m = 0; m < files; ++m) {
    const std::string name = "HOST" + std::to_string(m) + ".json";
    const bool changed = m % 100 == 0;
    const std::string doc = kib ? largeEvidence(m, 1, false, kib, pool)
                                : evidence(m, 1, false, pool, &rng),
                      next = kib ? largeEvidence(m, 2, changed, kib, pool)
                                 : evidence(m, 2, changed, pool, &rng);
    bytes += static_cast<double>(doc.size());
    testfs::writeFile(testfs::join(jan, name), doc);
    testfs::writeFile(testfs::join(feb, name), next);
    if (!keep.empty() &&
        (!testfs::writeFile(testfs::join(testfs::join(keep, "jan"), name), doc) ||
         !testfs::writeFile(testfs::join(testfs::join(keep, "feb"), name), next))) {
      std::fprintf(stderr, "cannot write the fleet into %s\n", keep.c_str());
      return 1;
    }
  }
  // (Rounds 0 only writes the fleet, for keep-dir.)
  if (rounds <= 0) return 0;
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
