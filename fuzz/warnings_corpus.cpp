// Seeds for warnings_fuzz: every warning form the agent writes, endpoint
// warnings whose error holds " (" or is empty, and pairs of scan times at
// the ends of months and of the calendar's range.
#include <cstdio>
#include <string>
#include <vector>

#include "inventory/warnings.h"
#include "seed_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: warnings_corpus DIRECTORY\n");
    return 2;
  }
  using namespace inventory;
  const std::string times = "2024-02-29T23:59:59Z2024-03-31T00:00:00Z";
  std::vector<std::string> seeds = {
      std::string(kStoreReadFailed) + "CurrentUser\\My (access denied)",
      std::string(kDirectoryRead) + "D:\\certs",
      std::string(kTargetsFile) + "targets.txt",
      std::string(kTargetsRead) + "targets.txt",
      std::string(kEndpointUnavailable) + "127.0.0.1:443 (connection refused)",
      std::string(kEndpointUnavailable) + "127.0.0.1:443 (read (handshake) failed)",
      std::string(kEndpointUnavailable) + "[::1]:443 ()",
      std::string(kEndpointUnavailable) + "127.0.0.1:443",
      std::string(kNoPeerCertificate) + "127.0.0.1:8443",
      std::string(kDirectoryLimit),
      std::string(kEndpointLimit),
      std::string(kInvalidHostPort),
      std::string(kInvalidPort),
      times,
      "0000-01-01T00:00:00Z9999-12-31T23:59:59Z",
      "2026-12-31T23:59:59Z2026-12-01T00:00:00Z",
      times + " and a warning after the times",
  };
  return fuzzseeds::writeSeeds("warnings_corpus", argv[1], seeds, ".txt") ? 0 : 1;
}
