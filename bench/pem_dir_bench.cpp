// Times scanPEM against baselines measured in the same run, run by run, so
// that a load on the machine falls on both sides of each pair alike; prints
// the medians of the times and of the ratios of each pair.
//
// 1. A tree of 500 certificate files among 10,000 others, against walking
//    it and reading the certificate files with plain system calls; and,
//    for comparison, scanPEM parsing each file before reading the next
//    instead of reading ahead on a thread of its own.
// 2. A large system tree (/usr unless named), against `find TREE` (walking
//    only, its output thrown away) and against walking it and reading
//    every file whose name scanPEM reads, with plain system calls.
//
// The baselines are POSIX only.
//
//   pem_dir_bench [runs] [tree]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/measure.h"
#include "certs/blob.h"
#include "certs/test_certs.h"
#include "collectors/pem_dir.h"
#include "inventory/inventory.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/test_fs.h"
#include "platform/walk.h"

namespace {

using bench::median;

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

bool isCertName(std::string_view name) {
  std::string ext = collectors::fileExtension(name);
  return ext == ".pem" || ext == ".crt" || ext == ".cer";
}

double timeMs(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Times of one workload, run by run.
struct Series {
  std::vector<double> scan, inlined, find, read, parse;
};

// The contents of the certificate files under root, in walk order.
std::vector<std::pair<std::string, std::string>> certContents(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string err;
  // The bench's own root holds no NUL byte: the walk as a whole never fails.
  (void)platform::walkTree(
      root,
      [&](const platform::WalkEntry& e) {
        std::string data, readErr;
        if (e.type == platform::EntryType::File && isCertName(e.path) &&
            platform::readFileCapped(e.path, collectors::kCertFileReadCap, &data, &readErr)) {
          out.emplace_back(collectors::baseName(e.path), std::move(data));
        }
        return true;
      },
      &err);
  return out;
}

// What scanPEM does with the files once read: the private-key test and the
// decoder, whose records go into a fresh inventory.
void parseAll(const std::vector<std::pair<std::string, std::string>>& files) {
  inventory::RunInventory inv;
  for (const auto& [name, content] : files) {
    if (collectors::mentionsPrivateKey(content)) continue;
    certs::parsePublicCerts(inv, content, "Selected certificate directory: " + name,
                            "Selected certificate directory");
  }
}

size_t scan(const std::string& root, bool readAhead = true) {
  inventory::RunInventory inv;
  collectors::internal::scanPEM(inv, root, collectors::kMaxCertFiles, readAhead);
  return inv.assets ? inv.assets->size() : 0;
}

bool runFind(const std::string& root) {
  std::string out, err;
  return platform::runLimited(std::chrono::minutes(5), "find", {root, "-fprint", "/dev/null"}, &out,
                              &err) &&
         out.empty();
}

std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size(); ++i) r.push_back(a[i] / b[i]);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::string system = argc > 2 ? argv[2] : "/usr";
  testfs::TempDir tree;
  if (tree.path().empty() || !buildTree(tree.path())) {
    std::fprintf(stderr, "pem_dir_bench: cannot build the tree\n");
    return 1;
  }
  testfs::PlainWalkCount count;
  if (!testfs::plainWalk(tree.path(), isCertName, &count)) {
    std::fprintf(stderr, "pem_dir_bench: no plain walk here\n");
    return 1;
  }

  // One untimed pass of each warms the file cache.
  size_t records = scan(tree.path());
  size_t systemRecords = scan(system);
  runFind(system);
  testfs::PlainWalkCount systemCount;
  testfs::plainWalk(system, isCertName, &systemCount);

  auto files = certContents(tree.path());
  Series small, large;
  for (int i = 0; i < runs; ++i) {
    small.scan.push_back(timeMs([&] { records = scan(tree.path()); }));
    small.read.push_back(timeMs([&] { testfs::plainWalk(tree.path(), isCertName, &count); }));
    small.inlined.push_back(timeMs([&] { scan(tree.path(), false); }));
    small.parse.push_back(timeMs([&] { parseAll(files); }));
    large.scan.push_back(timeMs([&] { systemRecords = scan(system); }));
    large.find.push_back(timeMs([&] { runFind(system); }));
    large.read.push_back(timeMs([&] { testfs::plainWalk(system, isCertName, &systemCount); }));
  }

  int certFiles = kDirectories * kCertFilesPerDirectory;
  int otherFiles = kDirectories * kOtherFilesPerDirectory;
  std::printf("median of %d paired runs\n\n", runs);
  std::printf("%d certificate files among %d others (%zu entries, %zu bytes read)\n", certFiles,
              otherFiles, count.entries, count.bytes);
  std::printf("  walk + read certificate files:    %8.2f ms  (baseline, plain system calls)\n",
              median(small.read));
  std::printf("  scanPEM:                          %8.2f ms  (%zu records)\n", median(small.scan),
              records);
  std::printf("  scanPEM / baseline:               %8.2f  (goal 1.3)\n",
              median(ratios(small.scan, small.read)));
  std::printf("  parsing alone, in memory:         %8.2f ms  (%zu files)\n", median(small.parse),
              files.size());
  std::printf("  scanPEM, parsing between reads:   %8.2f ms  (not reading ahead)\n",
              median(small.inlined));
  std::printf("  the same / baseline:              %8.2f\n",
              median(ratios(small.inlined, small.read)));
  std::printf("\n%s (%zu entries, %zu candidate files, %zu bytes read)\n", system.c_str(),
              systemCount.entries, systemCount.files, systemCount.bytes);
  std::printf("  find, walking only:               %8.2f ms  (baseline)\n", median(large.find));
  std::printf("  walk + read candidate files:      %8.2f ms  (baseline, plain system calls)\n",
              median(large.read));
  std::printf("  scanPEM:                          %8.2f ms  (%zu records)\n", median(large.scan),
              systemRecords);
  std::printf("  scanPEM / find:                   %8.2f  (goal 1.1)\n",
              median(ratios(large.scan, large.find)));
  std::printf("  scanPEM / walk + read:            %8.2f  (goal 1.3)\n",
              median(ratios(large.scan, large.read)));
  return records == static_cast<size_t>(certFiles) ? 0 : 1;
}
