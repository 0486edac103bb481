/*
 * Hashes bytes with SHA-1 and turns the digest into name-based UUIDs, and converts UUIDs from and
 * to text. Sha1 works through an OpenSSL context while ctx_ is set, else through block() with the
 * state in h_, buf_, used_ and total_. Callers give bytes to update in any number of pieces, then
 * call finish once; uuidV5 does that last step itself.
 */
#include "cbom/uuid.h"

#include <openssl/evp.h>

#include <cstring>

namespace cbom {
namespace {

// n must be from 1 to 31: a shift by 32 bits is undefined. The callers use 1, 5 and 30.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// h_ is set up in either mode, because the plain code takes over if OpenSSL gives no context or
// cannot start the digest. failed_ stays false then, as no bytes have been lost.
Sha1::Sha1(bool plain) : h_{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0} {
  if (plain) return;
  ctx_ = EVP_MD_CTX_new();
  if (ctx_ && EVP_DigestInit_ex2(ctx_, EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = nullptr;
  }
}

Sha1::~Sha1() { EVP_MD_CTX_free(ctx_); }

// Reads exactly 64 bytes at p, as sixteen big-endian words, and folds them into h_.
void Sha1::block(const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
           uint32_t(p[4 * i + 3]);
  }
  for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  // The four groups of twenty rounds, each a loop of its own so that the
  // compiler unrolls them.
  auto round = [&](uint32_t f, uint32_t k, uint32_t wi) {
    uint32_t t = rotl(a, 5) + f + e + k + wi;
    // Runs from e back to a, so that each variable takes its neighbour's value from before the
    // round.
    e = d, d = c, c = rotl(b, 30), b = a, a = t;
  };
  for (int i = 0; i < 20; ++i) round((b & c) | (~b & d), 0x5A827999, w[i]);
  for (int i = 20; i < 40; ++i) round(b ^ c ^ d, 0x6ED9EBA1, w[i]);
  for (int i = 40; i < 60; ++i) round((b & c) | (b & d) | (c & d), 0x8F1BBCDC, w[i]);
  for (int i = 60; i < 80; ++i) round(b ^ c ^ d, 0xCA62C1D6, w[i]);
  h_[0] += a, h_[1] += b, h_[2] += c, h_[3] += d, h_[4] += e;
}

void Sha1::update(std::string_view data) {
  // A library that fails midway leaves a digest of nothing: not done
  // again by hand, which would need the bytes given before.
  if (ctx_) {
    if (!data.empty() && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) {
      EVP_MD_CTX_free(ctx_);
      ctx_ = nullptr;
      failed_ = true;
    }
    return;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t n = data.size();
  total_ += n;
  // Tops up a partly filled block first. With 60 bytes held and 10 given, 4 complete the block and
  // the other 6 stay in buf_ for later.
  if (used_ > 0) {
    size_t take = std::min(n, buf_.size() - used_);
    std::memcpy(buf_.data() + used_, p, take);
    used_ += take, p += take, n -= take;
    if (used_ < buf_.size()) return;
    block(buf_.data());
    used_ = 0;
  }
  for (; n >= 64; p += 64, n -= 64) block(p);
  std::memcpy(buf_.data(), p, n);
  used_ = n;
}

std::array<uint8_t, 20> Sha1::finish() {
  if (ctx_) {
    std::array<uint8_t, 20> out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx_, out.data(), &length) == 1 && length == out.size()) return out;
    failed_ = true;
    return {};
  }
  // Taken before the padding goes through update, which adds to total_.
  uint64_t bits = total_ * 8;
  uint8_t pad[72] = {0x80};
  // Pads to 8 bytes short of a block's end. With 3 bytes held it is 53, and 3 + 53 + 8 = 64; with
  // 56 held the length no longer fits, so it is 64 and runs into a second block, filling all 72
  // bytes of pad.
  size_t padLen = (used_ < 56 ? 56 : 120) - used_;
  for (int i = 0; i < 8; ++i) pad[padLen + i] = uint8_t(bits >> (56 - 8 * i));
  update(std::string_view(reinterpret_cast<const char*>(pad), padLen + 8));
  std::array<uint8_t, 20> out{};
  for (int i = 0; i < 20; ++i) out[i] = uint8_t(h_[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

// On false, *out may already hold the bytes read before the fault.
bool parseUuid(std::string_view text, Uuid* out) {
  if (text.size() != 36) return false;
  size_t j = 0;
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i++] != '-') return false;
      continue;
    }
    int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[j++] = uint8_t(hi << 4 | lo);
    i += 2;
  }
  return true;
}

// Uses up the hash. A failed hash still yields a well-formed UUID, so the caller has to ask
// failed().
Uuid uuidV5(Sha1* hash) {
  std::array<uint8_t, 20> digest = hash->finish();
  Uuid u{};
  std::memcpy(u.data(), digest.data(), u.size());
  // The high four bits become the version, 5; on byte 8 the top two bits become 10, the variant.
  u[6] = uint8_t((u[6] & 0x0F) | 0x50);
  u[8] = uint8_t((u[8] & 0x3F) | 0x80);
  return u;
}

Uuid uuidV5(const Uuid& ns, std::string_view name) {
  Sha1 hash;
  hash.update(std::string_view(reinterpret_cast<const char*>(ns.data()), ns.size()));
  hash.update(name);
  return uuidV5(&hash);
}

std::string uuidText(const Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[uuid[i] >> 4];
    s += kHex[uuid[i] & 0xF];
  }
  return s;
}

}  // namespace cbom
