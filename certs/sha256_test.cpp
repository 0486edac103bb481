#include "certs/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "certs/asset.h"

namespace certs {
namespace {

// Any cut of the bytes into pieces gives the digest of the whole.
TEST(Sha256Test, PiecesGiveTheDigestOfTheWhole) {
  std::string data;
  for (int i = 0; i < 10000; ++i) data += static_cast<char>(i * 7);
  for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{4096}, data.size()}) {
    Sha256 h;
    for (size_t at = 0; at < data.size(); at += piece)
      h.update(std::string_view(data).substr(at, piece));
    std::string whole;
    ASSERT_TRUE(sha256Hex(data, &whole));
    EXPECT_EQ(h.hex(), whole) << piece;
  }
  Sha256 empty;
  EXPECT_EQ(empty.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace certs
