// korvanel-report on a synthetic fleet: how fast it ingests evidence and how
// much memory it needs, against reading the same files in the same run,
// against its own run on one thread (the inputs read one after the other)
// and against the size of the CBOM it writes. Linux only (reads /proc/self).
//
// The fleet: N JSON evidence files of about K KiB each (default 10,000 of
// 100 KiB), one per machine. Each holds store and directory records of
// certificates drawn from a shared pool of 500 plus a few of its own, and
// one TLS endpoint with its chain, so certificates repeat across machines
// as real fleets' root stores do.
//
//   report_bench [files] [KiB per file] [threads] [keep-dir]
//
// threads (default 8) is what the many-threaded runs read on; they
// alternate with runs on one thread, three pairs, and the medians are
// printed. With keep-dir the fleet is also written there and kept, for
// profiling korvanel-report on it.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "platform/read_file.h"
#include "platform/test_fs.h"
#include "report/ordered_work.h"
#include "report/run.h"

namespace {

using bench::hex64;

struct Cert {
  std::string fingerprint, subject, algorithm, notAfter;
};

std::string record(std::string_view service, std::string_view protocol, std::string_view suite,
                   std::string_view source, const Cert& c) {
  return bench::certificateRecord(service, protocol, suite, c.algorithm, source, c.fingerprint,
                                  c.subject, c.notAfter);
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  size_t kib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  size_t threads = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 8;
  if (threads == 0) threads = 1;
  std::mt19937_64 rng(20261220);
  const char* algorithms[] = {"RSA-2048", "RSA-4096", "ECDSA-P-256", "ECDSA-P-384", "0"};
  auto makeCert = [&](size_t i) {
    Cert c;
    c.fingerprint = hex64(rng);
    c.subject = "Synthetic Certification Authority " + std::to_string(i) + " O=Example";
    c.algorithm = algorithms[rng() % 5];
    c.notAfter = std::to_string(2026 + rng() % 20) + "-0" + std::to_string(1 + rng() % 9) + "-1" +
                 std::to_string(rng() % 10);
    return c;
  };
  std::vector<Cert> pool;
  for (size_t i = 0; i < 500; ++i) pool.push_back(makeCert(i));

  testfs::TempDir dir;
  size_t total = 0;
  for (size_t f = 0; f < files; ++f) {
    std::string doc =
        "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",\"scannedAt\":\"2026-12-"
        "01T10:00:00Z\",\"platform\":\"windows/amd64\",\"assets\":[";
    Cert leaf = makeCert(1000000 + f);
    doc +=
        record("10.0.0.1:443", "TLS 1.3", "TLS_AES_256_GCM_SHA384", "Authorized TLS target", leaf);
    doc += ',' + record("10.0.0.1:443 chain-depth-1", "TLS 1.3", "TLS_AES_256_GCM_SHA384",
                        "Authorized TLS target", pool[f % 500]);
    doc +=
        ",{\"service\":\"10.0.0.1:443\",\"protocol\":\"TLS 1.3\",\"suite\":\"TLS_AES_256_GCM_"
        "SHA384\",\"algorithm\":\"TLS_AES_256_GCM_SHA384\",\"source\":\"Authorized TLS "
        "target\",\"fingerprint\":\"\",\"evidence\":\"observed-negotiated-cipher; "
        "trust=not-verified; active-probe=explicitly-authorized\"}";
    size_t n = 0;
    while (doc.size() < kib * 1024) {
      bool own = n % 30 == 29;
      const Cert c = own ? makeCert(2000000 + f * 100 + n) : pool[rng() % pool.size()];
      if (n % 3 == 0) {
        doc += ',' + record("Selected certificate directory: ca-" + std::to_string(n % 7) + ".pem",
                            "X.509 certificate", "Not applicable", "Selected certificate directory",
                            c);
      } else {
        doc += ',' + record("Windows Certificate Store", "X.509 certificate", "Not applicable",
                            "Windows Certificate Store", c);
      }
      ++n;
    }
    doc += "]}\n";
    total += doc.size();
    char name[32];
    std::snprintf(name, sizeof name, "HOST%05zu.json", f);
    testfs::writeFile(dir / name, doc);
    if (argc > 4) testfs::writeFile(testfs::join(argv[4], name), doc);
  }
  std::printf("fleet: %zu files, %.1f MiB\n", files, total / 1048576.0);

  std::vector<std::string> paths;
  for (size_t f = 0; f < files; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "HOST%05zu.json", f);
    paths.push_back(dir / name);
  }
  // Baseline: reading the same bytes, twice so that both passes below meet
  // a warm page cache.
  double baseline = 0;
  for (int pass = 0; pass < 2; ++pass) {
    auto a = std::chrono::steady_clock::now();
    std::string data, err;
    size_t got = 0;
    for (const std::string& p : paths) {
      if (!platform::readFileCapped(p, report::kMaxEvidenceBytes + 1, &data, &err)) return 1;
      got += data.size();
    }
    baseline = seconds(a, std::chrono::steady_clock::now());
    if (got != total) return 1;
  }

  // The readers alone: every file parsed and checked, nothing kept, on one
  // thread and on many (each with its own reader and buffer).
  auto readersAlone = [&](size_t n) {
    size_t w = 2 * n;  // slots, as korvanel-report has
    std::vector<report::Reader> readers(w);
    std::vector<report::Document> docs(w);
    std::vector<std::string> data(w);
    std::vector<size_t> records(w);
    std::vector<int> failed(w);
    auto a = std::chrono::steady_clock::now();
    report::runInOrder(
        paths.size(), n, w,
        [&](size_t item, size_t slot) {
          std::string err;
          if (!platform::readFileCapped(paths[item], report::kMaxEvidenceBytes + 1, &data[slot],
                                        &err)) {
            failed[slot] = 1;
            return;
          }
          size_t size = data[slot].size();
          data[slot].append(report::kReadPadding, '\0');
          if (!report::readEvidence(&readers[slot], std::string_view(data[slot].data(), size),
                                    data[slot].size(), &docs[slot], &err)) {
            failed[slot] = 1;
          }
          records[slot] += docs[slot].Records.size();
        },
        [](size_t, size_t) {});
    double t = seconds(a, std::chrono::steady_clock::now());
    size_t sum = 0;
    for (size_t i = 0; i < w; ++i) {
      if (failed[i]) return -1.0;
      sum += records[i];
    }
    if (n == 1) std::printf("records: %zu\n", sum);
    return t;
  };
  double parseOne = readersAlone(1);
  double parseMany = readersAlone(threads);
  if (parseOne < 0 || parseMany < 0) return 1;

  // The whole run, on one thread and on many, in pairs; the CBOMs must be
  // the same bytes.
  struct Run {
    double seconds = 0;
    double peakMiB = 0;
  };
  std::string firstCbom;
  int runNumber = 0;
  auto runOn = [&](size_t n, Run* r) {
    std::string out = dir / ("fleet" + std::to_string(runNumber++) + ".cdx.json");
    // What earlier runs freed goes back to the system first, so that the
    // peak is this run's own.
    malloc_trim(0);
    long before = bench::statusKiB("VmRSS");
    bench::resetPeak();
    auto a = std::chrono::steady_clock::now();
    int status = report::runReport({"korvanel-report", "-cbom", out, dir.path()}, n);
    r->seconds = seconds(a, std::chrono::steady_clock::now());
    r->peakMiB = (bench::statusKiB("VmHWM") - before) / 1024.0;
    if (status != 0) return false;
    std::string cbom;
    std::string readErr;
    if (!platform::readFileCapped(out, size_t(1) << 34, &cbom, &readErr)) return false;
    std::filesystem::remove(out);
    if (firstCbom.empty()) firstCbom = std::move(cbom);
    return firstCbom == cbom || cbom.empty();
  };
  std::vector<double> one, many, ratio, peakOne, peakMany;
  for (int pair = 0; pair < 3; ++pair) {
    Run a, b;
    if (!runOn(1, &a) || !runOn(threads, &b)) {
      std::printf("the runs differ or failed\n");
      return 1;
    }
    one.push_back(a.seconds);
    many.push_back(b.seconds);
    ratio.push_back(a.seconds / b.seconds);
    peakOne.push_back(a.peakMiB);
    peakMany.push_back(b.peakMiB);
  }
  double runOne = bench::median(one), runMany = bench::median(many);

  double mib = total / 1048576.0;
  std::printf("read only:        %8.1f MiB/s\n", mib / baseline);
  std::printf("read and check:   %8.1f MiB/s  (%.2f x the time of reading)\n", mib / parseOne,
              parseOne / baseline);
  std::printf("  on %2zu threads:  %8.1f MiB/s  (%.2f x as fast as on one)\n", threads,
              mib / parseMany, parseOne / parseMany);
  std::printf(
      "korvanel-report:  %8.1f MiB/s  (%.2f x the time of reading; walk, read, check,\n"
      "                                 roll up, write the CBOM; one thread)\n",
      mib / runOne, runOne / baseline);
  std::printf(
      "  on %2zu threads:  %8.1f MiB/s  (%.1f MB/s; %.2f x as fast as on one, median of the\n"
      "                                 pairs' ratios %.2f; %.2f to %.2f)\n",
      threads, mib / runMany, total / 1e6 / runMany, runOne / runMany, bench::median(ratio),
      *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
  // What more reading threads do not spread: the run without its readers
  // (the roll-up, which runs beside the reading, then ordering and writing
  // the CBOM).
  double rest = runOne - parseOne;
  std::printf("  the rest:       %8.2f s of the %.2f s on one thread (%.0f %%), on one thread\n",
              rest, runOne, 100 * rest / runOne);
  std::printf(
      "peak memory:      %8.1f MiB above start on one thread, %.1f MiB on %zu; CBOM %.1f "
      "MiB (%.2f x)\n",
      bench::median(peakOne), bench::median(peakMany), threads, firstCbom.size() / 1048576.0,
      bench::median(peakMany) / (firstCbom.size() / 1048576.0));
  return 0;
}
