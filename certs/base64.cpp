#include "certs/base64.h"

#include <array>
#include <cstdint>

namespace certs {
namespace {

constexpr std::array<int8_t, 256> makeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

constexpr std::array<int8_t, 256> kTable = makeTable();

}  // namespace

bool decodeBase64(std::string_view in, std::string* out) {
  out->clear();
  out->reserve(in.size() / 4 * 3);
  uint8_t group[4];
  size_t n = 0;
  bool ended = false;  // a padded group has been read; nothing may follow
  for (char ch : in) {
    if (ch == '\r' || ch == '\n') continue;
    if (ended) return false;
    group[n++] = static_cast<uint8_t>(ch);
    if (n < 4) continue;
    n = 0;
    int v[4];
    int pad = 0;
    for (int i = 0; i < 4; ++i) {
      if (group[i] == '=') {
        if (i < 2) return false;
        v[i] = 0;
        ++pad;
      } else {
        if (pad > 0) return false;  // data after padding inside a group
        v[i] = kTable[group[i]];
        if (v[i] < 0) return false;
      }
    }
    uint32_t bits =
        (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    out->push_back(static_cast<char>(bits >> 16));
    if (pad < 2) out->push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pad < 1) out->push_back(static_cast<char>(bits & 0xFF));
    if (pad > 0) ended = true;
  }
  return n == 0;
}

}  // namespace certs
