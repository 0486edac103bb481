// The Windows certificate store collector on a listing of the largest
// accepted size, shaped like a real machine's: 142 distinct certificates
// (RSA-2048 and ECDSA P-256, as store roots are) repeated up to 25 MiB, one
// Base64 line each with a carriage return, as PowerShell writes them. A
// stand-in for powershell.exe prints it.
//
// Time: the whole collector (start the program, read its output, split,
// decode, parse, record) against the work itself measured in-process in
// the same run: Base64-decoding, parsing and hashing every line of the same
// listing, the listing already in memory. Medians of paired runs, so that
// a load on the machine falls on both sides alike.
//
// Memory: the collector's peak resident size above where it started,
// against the listing's size. Linux only (reads /proc/self).
//
//   store_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/measure.h"
#include "certs/asset.h"
#include "certs/base64.h"
#include "certs/test_certs.h"
#include "certs/x509.h"
#include "collectors/system_store.h"
#include "platform/fake_powershell_testutil.h"
#include "platform/process.h"

namespace {

using bench::median;

constexpr int kDistinct = 142;

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

struct Run {
  double ms;
  double peakMiB;  // above the resident size before the call
  size_t records;
};

Run collect() {
  inventory::RunInventory inv;
  long before = bench::statusKiB("VmRSS");
  bench::resetPeak();
  auto start = std::chrono::steady_clock::now();
  collectors::systemStore(inv);
  Run r;
  r.ms = msSince(start);
  r.peakMiB = (bench::statusKiB("VmHWM") - before) / 1024.0;
  r.records = inv.assets ? inv.assets->size() : 0;
  if (inv.warnings) std::printf("warning: %s\n", inv.warnings->front().c_str());
  return r;
}

// The work itself: every line decoded, parsed and hashed; returns the
// number of certificates, and folds the hashes into *sink so that none of
// it can be left out.
size_t work(std::string_view listing, size_t* sink) {
  size_t certs = 0;
  std::string der;
  while (!listing.empty()) {
    size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || !certs::decodeBase64(line, &der)) continue;
    certs::Certificate cert;
    if (!certs::parseCertificate(certs::asBytes(der), &cert)) continue;
    std::string fingerprint;
    if (certs::sha256Hex(cert.der, &fingerprint)) *sink += fingerprint[0];
    ++certs;
  }
  return certs;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::string lines;
  for (int i = 0; i < kDistinct; ++i) {
    testcerts::CertProfile profile;
    profile.subject = {{"CN", "Bench Root " + std::to_string(i)}, {"O", "Bench"}, {"C", "XX"}};
    profile.serial = i + 1;
    profile.ca = true;
    bool rsa = i % 3 != 2;
    std::string der =
        testcerts::makeCert(profile, rsa ? testcerts::rsaKey(2048) : testcerts::ecKey("P-256"));
    lines += testcerts::toBase64(der) + "\r\n";
  }
  std::string listing;
  listing.reserve(platform::kMaxProgramOutput);
  while (listing.size() + lines.size() <= platform::kMaxProgramOutput) listing += lines;
  size_t lineCount = static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n'));
  listing.append(platform::kMaxProgramOutput - listing.size(), '\n');  // exactly at the cap

  platform::FakeDir fake;
  platform::ScopedPath path({fake.str()});
  fake.writeFile("listing", listing);
  fake.script("cat listing\n");

  std::vector<double> collectorMs, workMs, listingMs, programMs, peaks;
  size_t records = 0, certCount = 0, sink = 0;
  collect();  // warms the file cache and the stand-in
  for (int i = 0; i < runs; ++i) {
    Run r = collect();
    collectorMs.push_back(r.ms);
    peaks.push_back(r.peakMiB);
    records = r.records;
    auto start = std::chrono::steady_clock::now();
    certCount = work(listing, &sink);
    workMs.push_back(msSince(start));
    start = std::chrono::steady_clock::now();
    std::string output, err;
    output.reserve(platform::kMaxProgramOutput + 1);  // as the collector does
    // Timed whatever its outcome, as the collector's run is.
    (void)platform::runLimited(std::chrono::seconds(40), "powershell.exe",
                               collectors::storeArguments(), &output, &err);
    programMs.push_back(msSince(start));
    inventory::RunInventory inv;
    start = std::chrono::steady_clock::now();
    collectors::addStoreListing(inv, listing);
    listingMs.push_back(msSince(start));
  }
  double listingMiB = listing.size() / (1024.0 * 1024.0);
  double collector = median(collectorMs), base = median(workMs);
  double peak = *std::max_element(peaks.begin(), peaks.end());
  std::printf("listing: %.2f MiB, %zu certificate lines of %d distinct; median of %d paired runs\n",
              listingMiB, lineCount, kDistinct, runs);
  std::printf("decode + parse + hash, in process:  %8.1f ms  (baseline, %zu certificates)\n", base,
              certCount);
  std::printf("the program's run and output alone:  %8.1f ms  (runLimited)\n", median(programMs));
  std::printf("addStoreListing, listing in memory: %8.1f ms\n", median(listingMs));
  std::printf("systemStore, whole collector:       %8.1f ms  (%zu records)\n", collector, records);
  std::printf("systemStore / baseline:             %8.2f\n", collector / base);
  std::printf("peak memory above start:            %8.2f MiB (highest of the runs)\n", peak);
  std::printf("peak / listing:                     %8.2f\n", peak / listingMiB);
  return records == static_cast<size_t>(kDistinct) && sink != 1 ? 0 : 1;
}
