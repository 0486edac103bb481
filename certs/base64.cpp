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

bool isLineBreak(unsigned char c) { return c == '\r' || c == '\n'; }

}  // namespace

// Whole groups of four alphabet characters go through the fast path, three
// bytes at a time into a buffer sized for the whole text up front; a group
// that holds a line break, padding or a bad byte is gathered and checked
// one character at a time.
bool decodeBase64(std::string_view in, std::string* out) {
  out->resize(in.size() / 4 * 3);
  auto* dst = reinterpret_cast<unsigned char*>(out->data());
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  for (;;) {
    while (end - p >= 4) {
      int a = kTable[p[0]], b = kTable[p[1]], c = kTable[p[2]], d = kTable[p[3]];
      if ((a | b | c | d) < 0) break;
      uint32_t bits = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
      dst[0] = static_cast<unsigned char>(bits >> 16);
      dst[1] = static_cast<unsigned char>(bits >> 8);
      dst[2] = static_cast<unsigned char>(bits);
      dst += 3;
      p += 4;
    }
    // The next group, line breaks left out.
    unsigned char group[4];
    int n = 0;
    while (n < 4 && p < end) {
      unsigned char ch = *p++;
      if (!isLineBreak(ch)) group[n++] = ch;
    }
    if (n == 0) break;  // only line breaks were left
    if (n < 4) return false;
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
    *dst++ = static_cast<unsigned char>(bits >> 16);
    if (pad < 2) *dst++ = static_cast<unsigned char>(bits >> 8);
    if (pad < 1) *dst++ = static_cast<unsigned char>(bits);
    if (pad > 0) {
      // A padded group ends the text: only line breaks may follow.
      while (p < end && isLineBreak(*p)) ++p;
      if (p != end) return false;
      break;
    }
  }
  out->resize(static_cast<size_t>(dst - reinterpret_cast<unsigned char*>(out->data())));
  return true;
}

}  // namespace certs
