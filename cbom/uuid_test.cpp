/*
 * Checks Sha1 and the UUID functions against published examples, running both the OpenSSL and the
 * plain path over the same texts, whole and in pieces.
 */
#include "cbom/uuid.h"

#include <gtest/gtest.h>

#include <string>

namespace cbom {
namespace {

std::string hexOf(const std::array<uint8_t, 20>& d) {
  std::string s;
  for (uint8_t b : d) s += "0123456789abcdef"[b >> 4], s += "0123456789abcdef"[b & 15];
  return s;
}

// FIPS 180 test vectors, given whole and in pieces that cross blocks.
TEST(Uuid, Sha1OfKnownTexts) {
  struct Case {
    std::string text;
    const char* digest;
  };
  // The third text is 56 bytes long, the shortest tail whose padding needs a second block.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    for (bool plain : {false, true}) {
      SCOPED_TRACE(c.text.substr(0, 20) + (plain ? " plain" : " library"));
      Sha1 whole(plain);
      whole.update(c.text);
      EXPECT_EQ(hexOf(whole.finish()), c.digest);
      EXPECT_FALSE(whole.failed());
      Sha1 pieces(plain);
      // The sizes run 1, 4, 13, 40, 24, 73 and so on, so pieces start at varied places in a block
      // and some exceed 64 bytes. substr shortens the last one.
      for (size_t at = 0, n = 1; at < c.text.size(); at += n, n = n * 3 % 97 + 1) {
        pieces.update(std::string_view(c.text).substr(at, n));
      }
      EXPECT_EQ(hexOf(pieces.finish()), c.digest);
    }
  }
}

// The version-5 example of RFC 9562 (A.4): "www.example.com" in the DNS
// namespace.
TEST(Uuid, NameBasedUuidOfTheRfcExample) {
  Uuid dns{};
  ASSERT_TRUE(parseUuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8", &dns));
  EXPECT_EQ(uuidText(dns), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(uuidText(uuidV5(dns, "www.example.com")), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
  Uuid bad{};
  // In turn: no text, one digit short, a wrong separator, and a last character that is no hex
  // digit, which only the final pair can reveal.
  for (const char* text :
       {"", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810x9dad-11d1-80b4-00c04fd430c8",
        "6ba7b810-9dad-11d1-80b4-00c04fd430cg"}) {
    EXPECT_FALSE(parseUuid(text, &bad)) << text;
  }
}

}  // namespace
}  // namespace cbom
