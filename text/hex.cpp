#include "text/hex.h"

namespace text {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

void appendHex(std::string* out, uint64_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out->push_back(kDigits[(value >> shift) & 0xf]);
}

void appendHexBytes(std::string* out, std::string_view bytes) {
  out->reserve(out->size() + 2 * bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out->push_back(kDigits[b >> 4]);
    out->push_back(kDigits[b & 0xf]);
  }
}

std::string hexBytes(std::string_view bytes) {
  std::string out;
  appendHexBytes(&out, bytes);
  return out;
}

}  // namespace text
