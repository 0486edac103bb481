// Shared by the seed programs: writes each seed as a file of its own.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace fuzzseeds {

// Writes seeds[i] to DIR/seed-<i><suffix>; false, having said why on
// standard error, when a file cannot be written.
inline bool writeSeeds(const char* program, const std::string& dir,
                       const std::vector<std::string>& seeds, const std::string& suffix) {
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream out(dir + "/seed-" + std::to_string(i) + suffix, std::ios::binary);
    out << seeds[i];
    if (!out) {
      std::fprintf(stderr, "%s: cannot write into %s\n", program, dir.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace fuzzseeds
