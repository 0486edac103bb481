#include "certs/byte_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace certs {
namespace {

const std::vector<uint8_t> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

TEST(ByteReaderTest, NumbersAreBigEndianAndMoveOn) {
  ByteReader r{Bytes(kBytes)};
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  uint32_t u24 = 0;
  uint64_t u32 = 0;
  ASSERT_TRUE(r.readU8(&u8));
  ASSERT_TRUE(r.readU16(&u16));
  ASSERT_TRUE(r.readU24(&u24));
  ASSERT_TRUE(r.readUint(3, &u32));
  EXPECT_EQ(u8, 0x01);
  EXPECT_EQ(u16, 0x0203);
  EXPECT_EQ(u24, 0x040506u);
  EXPECT_EQ(u32, 0x070809u);
  EXPECT_TRUE(r.empty());

  ByteReader wide{Bytes(kBytes)};
  uint64_t v = 0;
  ASSERT_TRUE(wide.readUint(8, &v));
  EXPECT_EQ(v, 0x0102030405060708u);
  EXPECT_EQ(wide.remaining(), 1u);
}

TEST(ByteReaderTest, PrefixedRuns) {
  // "AB" under a one-byte length, nothing under a two-byte length, "C"
  // under a three-byte length.
  const std::vector<uint8_t> in = {2, 'A', 'B', 0, 0, 0, 0, 1, 'C'};
  ByteReader r{Bytes(in)};
  Bytes ab, none;
  ByteReader c;
  ASSERT_TRUE(r.readPrefixed(1, &ab));
  ASSERT_TRUE(r.readPrefixed(2, &none));
  ASSERT_TRUE(r.readPrefixed(3, &c));
  EXPECT_EQ(std::string(ab.begin(), ab.end()), "AB");
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(c.remaining(), 1u);
  EXPECT_TRUE(r.empty());
  uint8_t last = 0;
  ASSERT_TRUE(c.readU8(&last));
  EXPECT_EQ(last, 'C');
}

TEST(ByteReaderTest, AFailedReadLeavesNothingToRead) {
  // Each read fails on this input; afterwards not even an empty read
  // succeeds.
  const std::vector<uint8_t> in = {3, 'A', 'B'};
  struct Case {
    std::string name;
    bool (*read)(ByteReader&);
  } cases[] = {
      {"bytes_past_the_end",
       [](ByteReader& r) {
         Bytes b;
         return r.readBytes(4, &b);
       }},
      {"skip_past_the_end", [](ByteReader& r) { return r.skip(4); }},
      {"number_past_the_end",
       [](ByteReader& r) {
         uint32_t v;
         return r.skip(1) && r.readU24(&v);
       }},
      {"width_zero",
       [](ByteReader& r) {
         uint64_t v;
         return r.readUint(0, &v);
       }},
      {"width_nine",
       [](ByteReader& r) {
         uint64_t v;
         return r.readUint(9, &v);
       }},
      {"run_longer_than_what_is_left",
       [](ByteReader& r) {
         Bytes b;
         return r.readPrefixed(1, &b);
       }},
      {"prefix_width_five",
       [](ByteReader& r) {
         Bytes b;
         return r.readPrefixed(5, &b);
       }},
      {"prefix_past_the_end",
       [](ByteReader& r) {
         ByteReader inner;
         return r.skip(2) && r.readPrefixed(2, &inner);
       }},
  };
  for (const auto& c : cases) {
    ByteReader r{Bytes(in)};
    EXPECT_FALSE(c.read(r)) << c.name;
    EXPECT_TRUE(r.empty()) << c.name;
    EXPECT_EQ(r.remaining(), 0u) << c.name;
    Bytes none;
    EXPECT_FALSE(r.readBytes(0, &none)) << c.name;
  }
}

}  // namespace
}  // namespace certs
