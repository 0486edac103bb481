// Peak memory of the Windows certificate store collector on a listing of
// the largest accepted size, against the listing's own size: the collector
// holds the whole output once and decodes one line at a time, so the peak
// should stay near the listing's size. Linux only (reads /proc/self).
//
// The listing repeats a set of distinct certificates, one Base64 line each,
// up to 25 MiB; a stand-in for powershell.exe prints it.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "certs/test_certs.h"
#include "collectors/system_store.h"
#include "platform/fake_powershell_testutil.h"
#include "platform/process.h"

namespace {

// A field of /proc/self/status in KiB (VmRSS, VmHWM).
long statusKiB(const std::string& field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts a new high-water mark at the current resident size.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string base64Line(const std::string& der) { return testcerts::toBase64(der) + "\r\n"; }

struct Measure {
  double peakMiB;  // above the resident size before the call
  double ms;
  size_t records;
};

Measure measure(const platform::FakeDir& fake, const std::string& listing) {
  fake.writeFile("listing", listing);
  fake.script("cat listing\n");
  inventory::Inventory inv;
  long before = statusKiB("VmRSS");
  resetPeak();
  auto start = std::chrono::steady_clock::now();
  collectors::systemStore(inv);
  auto end = std::chrono::steady_clock::now();
  long peak = statusKiB("VmHWM");
  Measure m;
  m.peakMiB = (peak - before) / 1024.0;
  m.ms = std::chrono::duration<double, std::milli>(end - start).count();
  m.records = inv.assets ? inv.assets->size() : 0;
  if (inv.warnings) std::printf("warning: %s\n", inv.warnings->front().c_str());
  return m;
}

}  // namespace

int main() {
  const int kDistinct = 1000;
  std::string lines;
  for (int i = 0; i < kDistinct; ++i) {
    testcerts::CertProfile profile;
    profile.subject = {{"CN", "bench-" + std::to_string(i) + ".test"}, {"O", "Bench"}};
    profile.serial = i + 1;
    lines += base64Line(testcerts::makeCert(profile, testcerts::ecKey("P-256")));
  }
  std::string listing;
  listing.reserve(platform::kMaxProgramOutput);
  while (listing.size() + lines.size() <= platform::kMaxProgramOutput) listing += lines;
  for (size_t i = 0; listing.size() + 1 < platform::kMaxProgramOutput; ++i) listing += "\n";

  platform::FakeDir fake;
  platform::ScopedPath path({fake.str()});

  // Baseline: the same run with one copy of the certificates, so that the
  // program start, the records and the parser's own needs cancel out.
  Measure base = measure(fake, lines);
  Measure full = measure(fake, listing);
  double listingMiB = listing.size() / (1024.0 * 1024.0);
  std::printf("listing                %10.2f MiB, %zu lines of %d distinct certificates\n",
              listingMiB, listing.size() / (lines.size() / kDistinct), kDistinct);
  std::printf("baseline (one copy)    %10.2f MiB peak, %8.1f ms, %zu records\n", base.peakMiB,
              base.ms, base.records);
  std::printf("full listing           %10.2f MiB peak, %8.1f ms, %zu records\n", full.peakMiB,
              full.ms, full.records);
  std::printf("peak / listing         %10.2f\n", full.peakMiB / listingMiB);
  std::printf("(peak - baseline) / listing %5.2f\n", (full.peakMiB - base.peakMiB) / listingMiB);
  return 0;
}
