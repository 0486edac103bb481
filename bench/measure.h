// What the benchmarks share: the pieces of their made-up evidence, medians
// and the process's memory figures.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// 64 random lower-case hex digits: a made-up SHA-256 fingerprint.
inline std::string hex64(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 4; ++i) {
    uint64_t v = rng();
    for (int j = 0; j < 16; ++j) s += kHex[(v >> (4 * j)) & 0xF];
  }
  return s;
}

// One certificate record of JSON evidence, as the agent writes it.
inline std::string certificateRecord(std::string_view service, std::string_view protocol,
                                     std::string_view suite, std::string_view algorithm,
                                     std::string_view source, std::string_view fingerprint,
                                     std::string_view subject, std::string_view notAfter) {
  std::string r = "{\"service\":\"";
  r += service;
  r += "\",\"protocol\":\"";
  r += protocol;
  r += "\",\"suite\":\"";
  r += suite;
  r += "\",\"algorithm\":\"";
  r += algorithm;
  r += "\",\"source\":\"";
  r += source;
  r += "\",\"fingerprint\":\"";
  r += fingerprint;
  r += "\",\"evidence\":\"public-certificate; subject=";
  r += subject;
  r += "; not-after=";
  r += notAfter;
  r += "; trust=not-verified\"}";
  return r;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM); -1 when absent.
inline long statusKiB(const std::string& field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts a new high-water mark at the current resident size.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench
