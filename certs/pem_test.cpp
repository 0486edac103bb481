#include "certs/pem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace certs {
namespace {

// Blocks as "label:data" for compact comparison.
std::vector<std::string> blocks(std::string_view text) {
  std::vector<std::string> out;
  for (const PemBlock& b : readPemBlocks(text)) out.push_back(b.label + ":" + b.data);
  return out;
}

using Want = std::vector<std::string>;

TEST(PemTest, FindsBlocksAmongOtherText) {
  struct Case {
    std::string name, text;
    Want want;
  } cases[] = {
      {"one",
       "-----BEGIN CERTIFICATE-----\nZm9vYmFy\n-----END CERTIFICATE-----\n",
       {"CERTIFICATE:foobar"}},
      {"no final line feed", "-----BEGIN A-----\nZm9vYmFy\n-----END A-----", {"A:foobar"}},
      {"text around",
       "subject=foo\n\n-----BEGIN A-----\nZm9v\nYmFy\n-----END A-----\nbetween\n"
       "-----BEGIN B-----\nYmF6\n-----END B-----\ntrailing text",
       {"A:foobar", "B:baz"}},
      {"crlf and trailing white space",
       "-----BEGIN A----- \t\r\nZm9v\t \r\nYmFy\r\n-----END A-----\r\n",
       {"A:foobar"}},
      {"white space inside lines and blank lines",
       "-----BEGIN A-----\n Zm9v YmFy\n\n\t\v\f\nYm\tF6\n-----END A-----\n",
       {"A:foobarbaz"}},
      {"labels with blanks and hyphens, empty label",
       "-----BEGIN TRUSTED CERTIFICATE-----\nYmF6\n-----END TRUSTED CERTIFICATE-----\n"
       "-----BEGIN X-509 CRL-----\nYmF6\n-----END X-509 CRL-----\n"
       "-----BEGIN -----\nYmF6\n-----END -----\n",
       {"TRUSTED CERTIFICATE:baz", "X-509 CRL:baz", ":baz"}},
      {"empty content", "-----BEGIN A-----\n-----END A-----\n", {"A:"}},
      {"labels are case-sensitive", "-----BEGIN a-----\nYmF6\n-----END A-----\n", {}},
      {"nested BEGIN opens the inner block",
       "-----BEGIN A-----\n-----BEGIN B-----\nYmF6\n-----END B-----\n-----END A-----\n",
       {"B:baz"}},
      {"END without BEGIN", "-----END A-----\nYmF6\n", {}},
      {"boundary and content on one line", "-----BEGIN A-----YmF6-----END A-----\n", {}},
      {"empty input", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(blocks(c.text), c.want) << c.name;
}

// Each malformed block is skipped and the good block after it still found.
TEST(PemTest, SkipsMalformedBlockWithoutHidingTheNext) {
  const std::string good = "-----BEGIN GOOD-----\nYmF6\n-----END GOOD-----\n";
  struct Case {
    std::string name, bad;
  } cases[] = {
      {"no END", "-----BEGIN A-----\nZm9vYmFy\n"},
      {"no END, content up to the next BEGIN", "-----BEGIN A-----\n"},
      {"END label differs", "-----BEGIN A-----\nZm9vYmFy\n-----END B-----\n"},
      {"unpadded", "-----BEGIN A-----\nZm9vYg\n-----END A-----\n"},
      {"data after padding", "-----BEGIN A-----\nZg==\nZm9v\n-----END A-----\n"},
      {"character outside the alphabet", "-----BEGIN A-----\nZm9v*mFy\n-----END A-----\n"},
      {"non-zero bits before padding", "-----BEGIN A-----\nZh==\n-----END A-----\n"},
      {"headers",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n"
       "Zm9vYmFy\n-----END RSA PRIVATE KEY-----\n"},
      {"stray boundary-like line", "-----BEGIN A-----\nZm9v\n-----\nYmFy\n-----END A-----\n"},
      {"text after END boundary", "-----BEGIN A-----\nZm9vYmFy\n-----END A----- x\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(blocks(c.bad + good), Want{"GOOD:baz"}) << c.name;
}

TEST(PemTest, OnlyWellFormedBoundaryLinesCount) {
  const char* lines[] = {
      " -----BEGIN A-----",         // not at the start of the line
      "x-----BEGIN A-----",         //
      "-----BEGIN A----",           // four closing hyphens
      "----BEGIN A-----",           // four opening hyphens
      "-----BEGINA-----",           // no blank after BEGIN
      "-----BEGIN  A-----",         // label starts with a blank
      "-----BEGIN A -----",         // label ends with a blank
      "-----BEGIN A------",         // label ends with a hyphen
      "-----BEGIN A--B-----",       // two hyphens inside the label
      "-----BEGIN A  B-----",       // two blanks inside the label
      "-----BEGIN A\tB-----",       // tab inside the label
      "-----BEGIN A\xc3\xa9-----",  // non-ASCII label
      "-----begin A-----",          //
  };
  for (const char* line : lines) {
    std::string text = std::string(line) + "\nYmF6\n-----END A-----\n";
    EXPECT_EQ(blocks(text), Want{}) << line;
  }
}

TEST(PemTest, AdvancesPastEachBlock) {
  std::string_view text =
      "x\n-----BEGIN A-----\nYmF6\n-----END A-----\nrest\n-----BEGIN B-----\nYmF6\n";
  PemBlock block;
  ASSERT_TRUE(readPemBlock(&text, &block));
  EXPECT_EQ(block.label, "A");
  EXPECT_EQ(text, "rest\n-----BEGIN B-----\nYmF6\n");
  EXPECT_FALSE(readPemBlock(&text, &block));
  EXPECT_TRUE(text.empty());
}

// Inputs that would make a reader that rescans from every BEGIN line
// quadratic; the block at the end must still be found.
TEST(PemTest, ManyOpenBlocksBeforeAGoodOne) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "-----BEGIN A-----\n";
  for (int i = 0; i < 100000; ++i) text += "-----END B-----\n";
  text += "-----BEGIN A-----\n";
  text += std::string(100000, 'Y');
  text += "\n-----BEGIN A-----\nYmF6\n-----END A-----\n";
  EXPECT_EQ(blocks(text), Want{"A:baz"});
}

}  // namespace
}  // namespace certs
