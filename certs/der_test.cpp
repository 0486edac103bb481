/*
 * Checks the DER reader, the length writer and the value parsers against tables of hand-written
 * octets and the results expected for them. Most tests loop over a local table, put a fresh Reader
 * over one row's bytes, make a single typed read, and compare the outputs when the row is meant to
 * succeed. Accepted and refused encodings mostly share a table, so a rule and its boundary sit
 * side by side. Readers and spans view the strings they were made from, so a string has to stay
 * alive and unmodified while they are in use. OBJECT IDENTIFIER contents go on from the reader to
 * oidToString, while string values go straight to decodeString without a tag and length around
 * them.
 */
#include "certs/der.h"

#include <gtest/gtest.h>

#include <string>

namespace certs::der {
namespace {

using namespace std::string_literals;

// The result borrows the characters of s and owns nothing. It must not be kept past the life of s,
// nor past a change to s that may reallocate its buffer.
Bytes bytes(const std::string& s) {
  return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
// Copies the span into a std::string, because std::span has no operator== and gtest compares and
// prints strings directly.
std::string str(Bytes b) { return std::string(b.begin(), b.end()); }

TEST(DerReaderTest, ReadsDefiniteMinimalLengths) {
  // The short form ends at 127, so 200 is written as 0x81 0xc8 and 300, which is 0x012c, as 0x82
  // 0x01 0x2c. The two strings cover one and two long-form length bytes.
  std::string long200(200, 'x');
  std::string long300(300, 'y');
  struct Case {
    // A literal with a zero byte inside needs the s suffix or an explicit size, since construction
    // from a plain char pointer stops at the first NUL. "\x04\x03" stands apart from "abc" because
    // a hex escape swallows all hex digits after it, and a, b and c are hex digits.
    std::string in;
    uint8_t tag;
    std::string contents;
  } cases[] = {
      {std::string("\x04\x00", 2), 0x04, ""},
      {"\x04\x03"
       "abc",
       0x04, "abc"},
      {std::string("\x04\x81\xc8") + long200, 0x04, long200},
      {std::string("\x04\x82\x01\x2c") + long300, 0x04, long300},
      {"\x30\x03\x02\x01\x05", 0x30, "\x02\x01\x05"},
      {"\xa3\x02\x05\x00"s, 0xa3, std::string("\x05\x00", 2)},
      {"\x9e\x01z", 0x9e, "z"},  // tag number 30, the largest in one byte
      {"\x05\x00"s, 0x05, ""},
      {"\x31\x00"s, 0x31, ""},
      {"\x1e\x01z", 0x1e, "z"},  // string contents are for decodeString
  };
  for (const auto& c : cases) {
    Reader r(bytes(c.in));
    uint8_t tag;
    Bytes contents, element;
    ASSERT_TRUE(r.readAny(&tag, &contents, &element)) << testing::PrintToString(c.in);
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(str(contents), c.contents);
    // Each row is exactly one element, so the whole encoding, tag and length included, must equal
    // the input, while contents leaves that header out.
    EXPECT_EQ(str(element), c.in);
    EXPECT_TRUE(r.empty());
  }
}

// Goes through the points where the number of length octets changes: 127 to 128, 255 to 256 and
// 65535 to 65536. An off-by-one in choosing the form shows up on one side of such a pair.
TEST(DerWriterTest, WritesMinimalLengthsTheReaderTakes) {
  struct Case {
    size_t length;
    std::string octets;
  } cases[] = {
      {0, "\x00"s},
      {1, "\x01"},
      {127, "\x7f"},
      {128, "\x81\x80"},
      {255, "\x81\xff"},
      {256, "\x82\x01\x00"s},
      {65535, "\x82\xff\xff"},
      {65536, "\x83\x01\x00\x00"s},
      {0x01020304, "\x84\x01\x02\x03\x04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // The tag goes in first, so appendLength has to add to what is already there. substr(1) below
    // drops the tag before the length octets are compared, and the read back then needs the tag
    // intact.
    std::string out = "\x04";
    appendLength(&out, c.length);
    EXPECT_EQ(out.substr(1), c.octets);
    // The last row stands for almost 17 million bytes of contents, so just its octets are
    // compared. 65536 stays under the limit, which keeps a three-byte length in the read back.
    if (c.length > 70000) continue;
    // An element with a written length reads back whole.
    out += std::string(c.length, 'a');
    // Made after the contents are appended: growing out may move its buffer and would leave an
    // earlier view dangling.
    Reader r(bytes(out));
    Bytes contents;
    ASSERT_TRUE(r.readElement(kOctetString, &contents));
    EXPECT_EQ(contents.size(), c.length);
    EXPECT_TRUE(r.empty());
  }
}

TEST(DerReaderTest, RefusesBerAndTruncatedEncodings) {
  std::string long200(200, 'x');
  // Several rows would pass a careless reader. Five length bytes 01 00 00 00 00 mean 2^32, which
  // cut to 32 bits is 0 and would look like an empty element. The length 0x7fffffff must be
  // checked against the bytes that remain before a span is formed.
  const std::string cases[] = {
      "",
      "\x04",  // no length
      "\x04\x05"
      "abc",                                       // contents run past the end
      std::string("\x30\x80\x04\x00\x00\x00", 6),  // indefinite length
      "\x04\x81\x05"
      "abcde",                          // long form for a short length
      "\x04\x82\x00\xc8"s + long200,    // leading zero length byte
      "\x04\x81",                       // long form without its bytes
      "\x04\x85\x01\x00\x00\x00\x00"s,  // five length bytes
      "\x04\xff",                       // reserved length form
      "\x1f\x21\x01z",                  // high tag number form
      "\x1f\x01z",                      // the same, if read as a one-byte tag
      "\xbf\x01z", "\x3f\x00"s,
      "\xbf\x81\x00\x00"s,         // high tag number, context class
      "\x04\x84\x7f\xff\xff\xff",  // huge length, no contents
      "\x00\x00"s,                 // end-of-contents marker
      "\x20\x00"s,                 // the same, constructed
      // Universal types keep their DER rules whoever reads them.
      "\x01\x06\x05\x2b\x81\x04\x00\x22"s,  // BOOLEAN of six bytes
      "\x01\x01\x01",                       // BOOLEAN neither 0x00 nor 0xFF
      "\x02\x00"s,                          // empty INTEGER
      "\x02\x02\x00\x01"s,                  // INTEGER with a redundant byte
      "\x03\x02\x01\x01",                   // BIT STRING padding bit set
      "\x05\x01\x00"s,                      // NULL with contents
      "\x06\x03\x2a\x80\x01",               // OID sub-identifier with a leading 0x80
      "\x24\x02\x04\x00"s,                  // constructed OCTET STRING
      "\x2c\x00"s,                          // constructed UTF8String
      "\x22\x03\x02\x01\x05",               // constructed INTEGER
      "\x10\x00"s,                          // primitive SEQUENCE
      "\x11\x00"s,                          // primitive SET
  };
  for (const auto& in : cases) {
    Reader r(bytes(in));
    uint8_t tag;
    Bytes contents;
    // readAny accepts whatever identifier comes next, so a refusal here is due to the encoding
    // itself and not to a tag the caller did not expect.
    EXPECT_FALSE(r.readAny(&tag, &contents)) << testing::PrintToString(in);
  }
}

TEST(DerReaderTest, FailureIsFinalAndOptionalElementsAreSkipped) {
  // An INTEGER 5 followed by an empty OCTET STRING. The explicit size keeps the final zero byte,
  // which is the length of the second element.
  std::string in("\x02\x01\x05\x04\x00", 5);
  Reader r(bytes(in));
  Bytes contents;
  bool present;
  // A tag that does not match is a success with present set to false, and the reader stays where
  // it was: the next call still finds the INTEGER.
  ASSERT_TRUE(r.readOptional(0xa0, &contents, &present));
  EXPECT_FALSE(present);
  ASSERT_TRUE(r.readOptional(0x02, &contents, &present));
  EXPECT_TRUE(present);
  EXPECT_EQ(str(contents), "\x05");
  // A read of the wrong type fails and leaves nothing to read.
  EXPECT_FALSE(r.readElement(0x05, &contents));
  // The OCTET STRING was next in the input and this tag matches it, so the refusal comes purely
  // from the failed read before it.
  EXPECT_FALSE(r.readElement(0x04, &contents));
  // A failed reader reports empty, so a loop that runs until empty() stops after an error. For the
  // same reason empty() alone does not tell a finished read from a failed one; the result of each
  // read has to be checked.
  EXPECT_TRUE(r.empty());
  uint8_t tag;
  EXPECT_FALSE(r.peekTag(&tag));
}

// The sign is the top bit of the first contents byte. 128 therefore needs 00 80, as 80 alone is
// -128, and ff 7f is -129. In 00 7f and ff 80 the first byte merely repeats the sign the next byte
// already shows, so both are refused.
TEST(DerReaderTest, Integers) {
  struct Case {
    std::string in;
    bool ok;
    bool negative;
    uint64_t value;  // for non-negative values that fit
    // False for negative values and for those above UINT64_MAX. The number of contents bytes does
    // not decide it: 00 and eight ff bytes are nine bytes and fit, while 01 and eight zero bytes
    // are 2^64 and do not.
    bool fitsUint64;
  } cases[] = {
      {std::string("\x02\x01\x00", 3), true, false, 0, true},
      {"\x02\x01\x7f", true, false, 127, true},
      {std::string("\x02\x02\x00\x80", 4), true, false, 128, true},
      {"\x02\x01\x80", true, true, 0, false},
      {"\x02\x01\xff", true, true, 0, false},
      {std::string("\x02\x02\xff\x7f", 4), true, true, 0, false},
      {std::string("\x02\x09\x00\xff\xff\xff\xff\xff\xff\xff\xff", 11), true, false, UINT64_MAX,
       true},
      {std::string("\x02\x09\x01\x00\x00\x00\x00\x00\x00\x00\x00", 11), true, false, 0, false},
      {std::string("\x02\x00", 2), false, false, 0, false},          // empty
      {std::string("\x02\x02\x00\x7f", 4), false, false, 0, false},  // redundant zero
      {std::string("\x02\x02\xff\x80", 4), false, false, 0, false},  // redundant 0xff
      {std::string("\x02\x03\x00\x00\x80", 5), false, false, 0, false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message. An ASSERT that fails returns from the test function, so
    // the rows after it are not run.
    SCOPED_TRACE(testing::PrintToString(c.in));
    Reader r(bytes(c.in));
    Bytes value;
    bool negative;
    ASSERT_EQ(r.readInteger(&value, &negative), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(negative, c.negative);
    // The first reader has already moved past the element, so the second read needs its own reader
    // over the same bytes.
    Reader again(bytes(c.in));
    uint64_t v;
    ASSERT_EQ(again.readUint64(&v), c.fitsUint64);
    if (c.fitsUint64) {
      EXPECT_EQ(v, c.value);
    }
  }
}

TEST(DerReaderTest, Booleans) {
  struct Case {
    std::string in;
    bool ok, value;
  } cases[] = {
      {"\x01\x01\xff", true, true},
      {std::string("\x01\x01\x00", 3), true, false},
      {"\x01\x01\x01", false, false},  // BER true
      {std::string("\x01\x02\xff\x00", 4), false, false},
      {std::string("\x01\x00", 2), false, false},
  };
  for (const auto& c : cases) {
    Reader r(bytes(c.in));
    bool value;
    ASSERT_EQ(r.readBoolean(&value), c.ok) << testing::PrintToString(c.in);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }

  // DEFAULT FALSE: absent reads as false and leaves the next element, TRUE
  // reads as true. An encoded FALSE is not DER; only the tolerant read
  // takes it. A malformed BOOLEAN fails both.
  struct DefaultCase {
    std::string in;
    bool strictOk, tolerantOk, value;
    // Bytes left after a successful read: 2 is the untouched 04 00 that follows. It is not
    // compared where the read is expected to fail.
    size_t remaining;
  } defaults[] = {
      {"\x04\x00"s, true, true, false, 2},
      {"\x01\x01\xff\x04\x00"s, true, true, true, 2},
      {"\x01\x01\x00\x04\x00"s, false, true, false, 2},
      {"\x01\x01\x01\x04\x00"s, false, false, false, 0},
      {""s, true, true, false, 0},
  };
  for (const auto& c : defaults) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    // Starts as true so that an absent element passes only if the read itself writes false.
    bool value = true;
    Reader strict(bytes(c.in));
    ASSERT_EQ(strict.readDefaultFalseBoolean(&value), c.strictOk);
    if (c.strictOk) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(strict.remaining(), c.remaining);
    }
    // Set again because the strict read may already have stored false, which would hide a tolerant
    // read that writes nothing.
    value = true;
    Reader tolerant(bytes(c.in));
    ASSERT_EQ(tolerant.readDefaultFalseBooleanTolerant(&value), c.tolerantOk);
    if (c.tolerantOk) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(tolerant.remaining(), c.remaining);
    }
  }
}

TEST(DerReaderTest, BitStrings) {
  struct Case {
    std::string in;
    bool ok;
    std::string bits;
    // The count of low bits in the last byte that are padding and must be zero. With 1 unused, fe
    // passes and ff fails; with 4 unused, 18 fails because its low half is 8. An empty string has
    // no bits to leave unused, so its count must be 0.
    int unused;
  } cases[] = {
      {std::string("\x03\x01\x00", 3), true, "", 0},
      {std::string("\x03\x03\x00\xab\xcd", 5), true, "\xab\xcd", 0},
      {std::string("\x03\x02\x07\x80", 4), true, "\x80", 7},
      {std::string("\x03\x02\x01\xfe", 4), true, "\xfe", 1},
      {std::string("\x03\x00", 2), false, "", 0},              // no count
      {std::string("\x03\x01\x01", 3), false, "", 0},          // empty with unused bits
      {std::string("\x03\x02\x08\x00", 4), false, "", 0},      // more than seven
      {std::string("\x03\x02\x01\xff", 4), false, "", 0},      // padding bit set
      {std::string("\x03\x02\x04\x18", 4), false, "", 0},      // padding bit set
      {std::string("\x23\x03\x03\x01\x00", 5), false, "", 0},  // constructed form
  };
  for (const auto& c : cases) {
    Reader r(bytes(c.in));
    Bytes bits;
    int unused;
    ASSERT_EQ(r.readBitString(&bits, &unused), c.ok) << testing::PrintToString(c.in);
    if (!c.ok) continue;
    // The returned bytes leave out the leading count but keep the padding bits in the last byte,
    // so a caller needs both outputs to know the length in bits.
    EXPECT_EQ(str(bits), c.bits);
    EXPECT_EQ(unused, c.unused);
  }
}

// The first sub-identifier packs two arcs as 40 * first + second, and the first arc is at most 2.
// Thus 0x27 is 39 and gives 0.39, 0x28 gives 1.0, and 0x50 is 80 and gives 2.0. From 80 up the
// first arc stays 2: 88 37 is 8 * 128 + 55 = 1079, less 80 is 999.
TEST(DerReaderTest, ObjectIdentifiers) {
  struct Case {
    std::string contents;
    const char* dotted;  // null: refused
  } cases[] = {
      {"\x55\x04\x03", "2.5.4.3"},
      {"\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", "1.2.840.113549.1.1.1"},
      {std::string("\x00", 1), "0.0"},
      {"\x27", "0.39"},
      {"\x28", "1.0"},
      {"\x4f", "1.39"},
      {"\x50", "2.0"},
      {"\x81\x00"s, "2.48"},
      {"\x88\x37\x01", "2.999.1"},
      {"\x2b\x06\x01\x04\x01\x82\x37\x15\x14", "1.3.6.1.4.1.311.21.20"},
      {"\x2a\x86\x48\xce\x3d\x03\x01\x07", "1.2.840.10045.3.1.7"},
      {"\x60\x86\x48\x01\x65\x03\x04\x03\x11", "2.16.840.1.101.3.4.3.17"},
      {"\x01\xff\xff\xff\xff\xff\xff\xff\xff\x7f", "0.1.9223372036854775807"},
      {"\x01\x81\xff\xff\xff\xff\xff\xff\xff\xff\x7f", "0.1.18446744073709551615"},
      // 2.25 and a 128-bit UUID arc
      {"\x69\x83\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f",
       "2.25.340282366920938463463374607431768211455"},
      {"\x69\x82\x80\x80\x80\x80\x80\x80\x80\x80\x00"s, "2.25.18446744073709551616"},
      // A first sub-identifier beyond 64 bits: the first arc is 2.
      {"\x82\x80\x80\x80\x80\x80\x80\x80\x80\x00"s, "2.18446744073709551536"},
      {"", nullptr},
      {"\x80\x01", nullptr},      // leading 0x80 in the first sub-identifier
      {"\x2a\x80\x01", nullptr},  // leading 0x80 later
      {"\x2a\x86", nullptr},      // last sub-identifier does not end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.contents));
    // One char serves as the length octet, which is valid DER as long as a row's contents stay
    // below 128 bytes. A longer row would need appendLength here.
    std::string in = std::string(1, '\x06') + char(c.contents.size()) + c.contents;
    Reader r(bytes(in));
    Bytes oid;
    ASSERT_EQ(r.readOid(&oid), c.dotted != nullptr);
    if (c.dotted) {
      std::string dotted;
      ASSERT_TRUE(oidToString(oid, &dotted));
      EXPECT_EQ(dotted, c.dotted);
    }
  }
}

// A contents octet carries 7 bits, so 64 of them with all bits set make 2^448 - 1, the long number
// below. One octet more is refused by oidToString although parseOid accepts it: the limit belongs
// to the text form, not to validity. The megabyte row relies on the refusal coming before any
// decimal conversion.
TEST(DerReaderTest, WritesOnlySubidentifiersOfBoundedLength) {
  // 1.2 and one sub-identifier of n bytes, all its bits set.
  auto oidWithArc = [](size_t n) { return "\x2a"s + std::string(n - 1, '\xff') + "\x7f"; };
  struct Case {
    std::string contents;
    const char* dotted;  // null: not written
  } cases[] = {
      {oidWithArc(kMaxTextSubidentifierBytes),
       "1.2.726838724295606890549323807888004534353641360687318060281490199180639288113397923326"
       "191050713763565560762521606266177933534601628614655"},
      {oidWithArc(kMaxTextSubidentifierBytes + 1), nullptr},
      {oidWithArc(1 << 20), nullptr},
      // The first sub-identifier is bounded too.
      {std::string(kMaxTextSubidentifierBytes, '\xff') + "\x7f", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents.size());
    // Valid OIDs, whatever their length.
    ASSERT_TRUE(parseOid(bytes(c.contents)));
    // A marker that shows two things: a refused conversion leaves the output as it was, and a
    // successful one replaces the old text instead of adding to it.
    std::string dotted = "unchanged";
    ASSERT_EQ(oidToString(bytes(c.contents), &dotted), c.dotted != nullptr);
    EXPECT_EQ(dotted, c.dotted ? c.dotted : "unchanged");
  }
}

// An offset is subtracted to reach UTC: 00:30 at +0200 is 1704069000 - 7200 = 1704061800. The year
// limit applies after that step, so 9999-12-31 22:59:59 at -0100 is the last second allowed, while
// 23:59:59 at -0100 lands in the year 10000 and is refused. The two-digit year turns between 49,
// read as 2049, and 50, read as 1950.
TEST(DerReaderTest, Times) {
  struct Case {
    // readTime picks the format from the tag, so the same digits can pass under one and fail under
    // the other: seconds may be left out of a UTCTime but not of a GeneralizedTime. The OCTET
    // STRING row holds a valid time text and fails on its tag alone.
    uint8_t tag;
    const char* text;
    bool ok;
    int64_t epoch;
  } cases[] = {
      {kUtcTime, "700101000000Z", true, 0},
      {kUtcTime, "491231235959Z", true, 2524607999},      // 2049
      {kUtcTime, "500101000000Z", true, -631152000},      // 1950
      {kUtcTime, "000229120000Z", true, 951825600},       // 2000 is a leap year
      {kUtcTime, "2401010000Z", true, 1704067200},        // seconds left out
      {kUtcTime, "240101003000+0200", true, 1704061800},  // 2023-12-31T22:30Z
      {kUtcTime, "2312312330-0130", true, 1704070800},    // 2024-01-01T01:00Z
      {kUtcTime, "240101000000+0000", false, 0},
      {kUtcTime, "240101000000-0000", false, 0},
      {kUtcTime, "240101000000", false, 0},  // no zone
      {kUtcTime, "240101000000z", false, 0},
      {kUtcTime, "240101000000.5Z", false, 0},  // fraction
      {kUtcTime, "240101000000Z ", false, 0},   // trailing byte
      {kUtcTime, "241301000000Z", false, 0},    // month 13
      {kUtcTime, "240001000000Z", false, 0},    // month 0
      {kUtcTime, "240100000000Z", false, 0},    // day 0
      {kUtcTime, "240431000000Z", false, 0},    // April 31
      {kUtcTime, "230229000000Z", false, 0},    // 2023 is not a leap year
      {kUtcTime, "240101240000Z", false, 0},    // hour 24
      {kUtcTime, "240101006000Z", false, 0},    // minute 60
      {kUtcTime, "240101000060Z", false, 0},    // second 60
      {kUtcTime, "240101000000+2400", false, 0},
      {kUtcTime, "240101000000+0060", false, 0},
      {kUtcTime, "240101000000+02", false, 0},
      {kUtcTime, "24010100000Z", false, 0},  // odd seconds
      {kUtcTime, "2401010000-Z", false, 0},
      {kUtcTime, "+40101000000Z", false, 0},
      {kUtcTime, "", false, 0},
      {kUtcTime, "24", false, 0},
      {kUtcTime, "240101000", false, 0},
      {kGeneralizedTime, "2024010100000", false, 0},
      {kGeneralizedTime, "20240101000000Z", true, 1704067200},
      {kGeneralizedTime, "99991231235959Z", true, 253402300799},
      {kGeneralizedTime, "19000228000000Z", true, -2203977600},
      {kGeneralizedTime, "20000229000000Z", true, 951782400},
      {kGeneralizedTime, "20240101003000+0200", true, 1704061800},
      // Only the years 0000 to 9999 in UTC, after the offset.
      {kGeneralizedTime, "99991231225959-0100", true, 253402300799},
      {kGeneralizedTime, "99991231235959-0100", false, 0},
      {kGeneralizedTime, "99991231235959-0001", false, 0},
      {kGeneralizedTime, "00000101010000+0100", true, -62167219200},
      {kGeneralizedTime, "00000101000000+0001", false, 0},
      {kGeneralizedTime, "00000101000000Z", true, -62167219200},
      {kGeneralizedTime, "19000229000000Z", false, 0},  // 1900 is not a leap year
      {kGeneralizedTime, "202401010000Z", false, 0},    // seconds are required
      {kGeneralizedTime, "20240101000000.0Z", false, 0},
      {kGeneralizedTime, "20240101000000", false, 0},
      {kGeneralizedTime, "20240101000000+0000", false, 0},
      {kOctetString, "20240101000000Z", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text(c.text);
    // Builds the element by hand with a one-octet length, which holds while the text is shorter
    // than 128 characters.
    std::string in = std::string(1, char(c.tag)) + char(text.size()) + text;
    Reader r(bytes(in));
    int64_t epoch;
    ASSERT_EQ(r.readTime(&epoch), c.ok);
    if (c.ok) {
      EXPECT_EQ(epoch, c.epoch);
    }
  }
}

// PrintableString is read with * and & allowed as well, while @ and _ are still refused.
// TeletexString bytes pass through unchanged, so e9 stays a single byte.
TEST(DerStringTest, DecodesTheSupportedTypes) {
  struct Case {
    uint8_t tag;
    // BMPString rows are big-endian 16-bit units. The pair d83d de00 gives 0x10000 + (0x3d << 10)
    // + 0x200 = U+1F600, whereas the same units in reverse order are two lone surrogates and give
    // U+FFFD twice. One trailing zero unit is dropped, so four zero bytes leave one U+0000.
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {kPrintableString, "Acme Ltd. (x) 'q' +,-./:=?", true, "Acme Ltd. (x) 'q' +,-./:=?"},
      {kPrintableString, "*.example & co", true, "*.example & co"},
      {kPrintableString, "a@b", false, ""},
      {kPrintableString, "a_b", false, ""},
      {kPrintableString, "caf\xc3\xa9", false, ""},
      {kPrintableString, std::string("a\0b", 3), false, ""},
      {kUtf8String, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true,
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {kUtf8String, "", true, ""},
      {kUtf8String, "\xc3", false, ""},              // truncated
      {kUtf8String, "\xc0\xaf", false, ""},          // overlong
      {kUtf8String, "\xe0\x80\xaf", false, ""},      // overlong
      {kUtf8String, "\xed\xa0\x80", false, ""},      // surrogate
      {kUtf8String, "\xf4\x90\x80\x80", false, ""},  // above U+10FFFF
      {kUtf8String, "\xff", false, ""},
      {kUtf8String, "\x80", false, ""},
      {kIa5String, "user@example.test", true, "user@example.test"},
      {kIa5String, "\xc3\xa9", false, ""},
      {kNumericString, "0123 456", true, "0123 456"},
      {kNumericString, "12a", false, ""},
      {kTeletexString, "caf\xe9", true, "caf\xe9"},
      {kBmpString, std::string("\0A\0b", 4), true, "Ab"},
      {kBmpString, std::string("\0A\0\0", 4), true, "A"},  // terminator dropped
      {kBmpString, std::string("\0\0\0\0", 4), true, std::string("\0", 1)},
      {kBmpString, std::string("\x20\xac", 2), true, "\xe2\x82\xac"},
      {kBmpString, std::string("\xd8\x3d\xde\x00", 4), true, "\xf0\x9f\x98\x80"},  // pair
      {kBmpString, std::string("\xd8\x3d\0A", 4), true,
       "\xef\xbf\xbd"
       "A"},                                                           // lone high
      {kBmpString, std::string("\xde\x00", 2), true, "\xef\xbf\xbd"},  // lone low
      {kBmpString, std::string("\xde\x00\xd8\x3d", 4), true, "\xef\xbf\xbd\xef\xbf\xbd"},
      {kBmpString, std::string("\0A\0", 3), false, ""},  // odd length
      {kUniversalString, std::string("\0\0\0A", 4), false, ""},
      {0x1a, "abc", false, ""},  // VisibleString
      {kOctetString, "abc", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    std::string out;
    ASSERT_EQ(decodeString(c.tag, bytes(c.in), &out), c.ok);
    // The output is compared for accepted rows alone; these rows set no expectation for what a
    // refused value leaves in it.
    if (c.ok) {
      EXPECT_EQ(out, c.out);
    }
  }
}

}  // namespace
}  // namespace certs::der
