// Times scanPEM over a tree of 500 certificate files among 10,000 others,
// against walking the same tree and merely reading the files the scan
// reads (and, for scale, every file), measured in the same run.
//
//   pem_dir_bench [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "certs/test_certs.h"
#include "collectors/pem_dir.h"
#include "inventory/inventory.h"
#include "platform/read_file.h"
#include "platform/test_fs.h"
#include "platform/walk.h"

namespace {

constexpr int kDirectories = 100;
constexpr int kCertFilesPerDirectory = 5;
constexpr int kOtherFilesPerDirectory = 100;

// Certificate files: four in five hold an ECDSA P-256 certificate as PEM,
// the fifth an RSA-2048 one as DER. Other files: text and logs of about
// 1 KiB under names the scan passes over.
bool buildTree(const std::string& root) {
  std::string filler(1000, 'x');
  int cert = 0;
  for (int d = 0; d < kDirectories; ++d) {
    char dname[16];
    std::snprintf(dname, sizeof dname, "d%03d", d);
    std::string dir = testfs::join(root, dname);
    if (!testfs::makeDir(dir)) return false;
    for (int f = 0; f < kCertFilesPerDirectory; ++f, ++cert) {
      testcerts::CertProfile profile;
      profile.subject = {{"CN", "bench-" + std::to_string(cert) + ".test"}, {"O", "Bench"}};
      profile.serial = cert + 1;
      bool rsa = cert % 5 == 4;
      std::string der =
          testcerts::makeCert(profile, rsa ? testcerts::rsaKey(2048) : testcerts::ecKey("P-256"));
      char name[32];
      std::snprintf(name, sizeof name, rsa ? "cert%03d.cer" : "cert%03d.pem", f);
      if (!testfs::writeFile(testfs::join(dir, name), rsa ? der : testcerts::toPem(der))) {
        return false;
      }
    }
    for (int f = 0; f < kOtherFilesPerDirectory; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, f % 2 ? "note%03d.txt" : "app%03d.log", f);
      if (!testfs::writeFile(testfs::join(dir, name), filler)) return false;
    }
  }
  return true;
}

// Walks the tree and reads each file that fn selects; returns the bytes read.
size_t walkAndRead(const std::string& root,
                   const std::function<bool(const platform::WalkEntry&)>& select) {
  size_t bytes = 0;
  std::string err;
  platform::walkTree(
      root,
      [&](const platform::WalkEntry& e) {
        if (e.type != platform::EntryType::kFile || !select(e)) return true;
        std::string data, readErr;
        if (platform::readFileCapped(e.path, collectors::kCertFileReadCap, &data, &readErr)) {
          bytes += data.size();
        }
        return true;
      },
      &err);
  return bytes;
}

bool isCertName(const platform::WalkEntry& e) {
  std::string ext = collectors::fileExtension(e.path);
  return ext == ".pem" || ext == ".crt" || ext == ".cer";
}

// The median of runs of fn, in milliseconds.
double medianMs(int runs, const std::function<void()>& fn) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    times.push_back(took.count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  testfs::TempDir tree;
  if (tree.path().empty() || !buildTree(tree.path())) {
    std::fprintf(stderr, "pem_dir_bench: cannot build the tree\n");
    return 1;
  }

  size_t records = 0;
  size_t certBytes = 0;
  size_t allBytes = 0;
  // One untimed pass of each warms the file cache.
  walkAndRead(tree.path(), [](const platform::WalkEntry&) { return true; });
  double scanMs = medianMs(runs, [&] {
    inventory::Inventory inv;
    collectors::scanPEM(inv, tree.path(), 500);
    records = inv.assets ? inv.assets->size() : 0;
  });
  double readCertsMs = medianMs(runs, [&] { certBytes = walkAndRead(tree.path(), isCertName); });
  double readAllMs = medianMs(runs, [&] {
    allBytes = walkAndRead(tree.path(), [](const platform::WalkEntry&) { return true; });
  });
  double walkMs = medianMs(runs, [&] {
    std::string err;
    platform::walkTree(
        tree.path(), [](const platform::WalkEntry&) { return true; }, &err);
  });

  int certFiles = kDirectories * kCertFilesPerDirectory;
  int otherFiles = kDirectories * kOtherFilesPerDirectory;
  std::printf("tree: %d certificate files (%zu bytes) among %d others; median of %d runs\n",
              certFiles, certBytes, otherFiles, runs);
  std::printf("walk only:                          %8.2f ms\n", walkMs);
  std::printf("walk + read certificate files:      %8.2f ms  (baseline)\n", readCertsMs);
  std::printf("walk + read every file:             %8.2f ms  (%zu bytes)\n", readAllMs, allBytes);
  std::printf("scanPEM, limit 500:                 %8.2f ms  (%zu records)\n", scanMs, records);
  std::printf("scanPEM / baseline:                 %8.2f\n", scanMs / readCertsMs);
  std::printf("scanPEM / walk + read every file:   %8.2f\n", scanMs / readAllMs);
  std::printf("parse cost per certificate file:    %8.1f us\n",
              (scanMs - readCertsMs) * 1000.0 / certFiles);
  return records == static_cast<size_t>(certFiles) ? 0 : 1;
}
