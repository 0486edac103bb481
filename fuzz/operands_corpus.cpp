// Seeds for operands_fuzz: argument lists (NUL between arguments) of
// named inputs, paths holding "=", the agent's default file name in
// folders, relative and Windows paths, and dates at the ends of months and
// of the years the reports hold.
#include <cstdio>
#include <string>
#include <vector>

#include "seed_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: operands_corpus DIRECTORY\n");
    return 2;
  }
  using namespace std::string_literals;
  const std::vector<std::string> seeds = {
      "HOST01=evidence/HOST01.json\0dir/a=b.json\0=x.json\0a\\b=c"s,
      "evidence/HOST01/korvanel-evidence.json\0korvanel-evidence.JSON\0../x/../y/korvanel-evidence.csv"s,
      "C:\\share\\inventory\\HOST02.json\0D:korvanel-evidence.json\0/korvanel-evidence.json"s,
      "HOST03.cdx.json\0.json\0..\0dir/\0."s,
      "2024-02-29\0002023-02-29\0002026-04-30\0002026-04-31\0000000-01-01\0009999-12-31"s,
      "2026-1-01\0002026-01-01T00:00:00Z\0002026/01/01\000yesterday"s,
  };
  return fuzzseeds::writeSeeds("operands_corpus", argv[1], seeds, ".args") ? 0 : 1;
}
