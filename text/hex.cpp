/*
 * Turns numbers and bytes into hexadecimal text through one shared digit table.
 */
#include "text/hex.h"

namespace text {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

void appendHex(std::string* out, uint64_t value, int digits) {
  // For digits = 2 the shifts are 4 and 0, so 0x1ab gives ab; for 0 the loop body never runs.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out->push_back(kDigits[(value >> shift) & 0xf]);
}

void appendHexBytes(std::string* out, std::string_view bytes) {
  const size_t start = out->size();
  out->resize(start + 2 * bytes.size());
  char* p = out->data() + start;
  for (char c : bytes) {
    // Where char is signed, a byte from 0x80 up would otherwise give a negative index.
    const auto b = static_cast<unsigned char>(c);
    *p++ = kDigits[b >> 4];
    *p++ = kDigits[b & 0xf];
  }
}

std::string hexBytes(std::string_view bytes) {
  std::string out;
  appendHexBytes(&out, bytes);
  return out;
}

}  // namespace text
