#include "certs/base64.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace certs
