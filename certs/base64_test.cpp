#include "certs/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace certs {
namespace {

TEST(Base64Test, AcceptsPaddedTextAndIgnoresLineBreaksAnywhere) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},          {"Zg==", "f"},          {"Zm8=", "fo"},
      {"Zm9v", "foo"},   {"Zm9vYmFy", "foobar"}, {"Zm\r\n9v\nYm\rFy\r\n", "foobar"},
      {"Z\ng=\n=", "f"}, {"\r\n", ""},           {"+/+/", "\xfb\xff\xbf"},
      {"Zh==", "f"},  // the unused bits of the last group are ignored
      {"Zm9=", "fo"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_TRUE(decodeBase64(c.in, &out)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(Base64Test, RefusesEverythingElse) {
  const char* cases[] = {
      "Zg",          // unpadded
      "Zm9",         // incomplete group
      "Zg=",         // short padding
      "Zm9v Zm9v",   // blank
      "Zm9v\tZm9v",  // tab
      "Zg==Zm9v",    // data after padding
      "Z===",        // too much padding
      "=Zm9",        // padding first
      "Zm=v",        // padding inside a group
      "Zm9w=",       // stray padding
      "Zm9v-_==",    // URL alphabet
      "Zm9v\x80",    // non-ASCII
  };
  for (const char* c : cases) {
    std::string out;
    EXPECT_FALSE(decodeBase64(c, &out)) << c;
  }
}

// The rules one character at a time, as plainly as they can be written.
bool referenceDecode(const std::string& in, std::string* out) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (char c : in) {
    if (c != '\r' && c != '\n') text += c;
  }
  if (text.size() % 4 != 0) return false;
  out->clear();
  for (size_t g = 0; g < text.size(); g += 4) {
    // Only the last group may end in "=" or "==".
    int pad = 0;
    if (g + 4 == text.size() && text[g + 3] == '=') pad = text[g + 2] == '=' ? 2 : 1;
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
      size_t v = i < 4u - pad ? kAlphabet.find(text[g + i]) : 0;
      if (v == std::string::npos) return false;
      bits = bits << 6 | static_cast<uint32_t>(v);
    }
    out->push_back(static_cast<char>(bits >> 16));
    if (pad < 2) out->push_back(static_cast<char>(bits >> 8));
    if (pad < 1) out->push_back(static_cast<char>(bits));
  }
  return true;
}

// Random texts over the alphabet's edges, padding, line breaks and bad
// bytes, at every length around a few groups: the grouped decoder must
// agree with the plain rules on each.
TEST(Base64Test, AgreesWithThePlainRulesOnRandomTexts) {
  const std::string pieces[] = {"A", "z", "0", "+", "/", "=", "\r", "\n", "\r\n", " ", "-", "\x80"};
  std::mt19937 rng(7);
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    size_t length = rng() % 14;
    for (size_t i = 0; i < length; ++i) {
      // Mostly alphabet characters, so that whole groups are common.
      in +=
          rng() % 3 ? std::string(1, "QUJD+/09az"[rng() % 10]) : pieces[rng() % std::size(pieces)];
    }
    std::string want, got;
    bool wantOk = referenceDecode(in, &want);
    ASSERT_EQ(decodeBase64(in, &got), wantOk) << testing::PrintToString(in);
    if (wantOk) {
      ASSERT_EQ(got, want) << testing::PrintToString(in);
    }
  }
}

}  // namespace
}  // namespace certs
