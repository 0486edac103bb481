// A forward-only reader of DER (ITU-T X.690 distinguished encoding) over a
// byte span. Every read either succeeds and moves past what it read, or
// fails and leaves the reader unusable for further reads. The DER rules
// live here, so that callers never re-check them: definite minimal lengths,
// single-byte tags, minimal INTEGERs, BOOLEAN only 0x00 or 0xFF, a DEFAULT
// FALSE BOOLEAN omitted, BIT STRING padding bits zero, minimal OID
// sub-identifiers, and time strings with calendar-checked fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace certs::der {

using Bytes = std::span<const uint8_t>;

// Single-byte identifiers: class and constructed bits included.
enum Tag : uint8_t {
  kBoolean = 0x01,
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kNull = 0x05,
  kOid = 0x06,
  kUtf8String = 0x0c,
  kNumericString = 0x12,
  kPrintableString = 0x13,
  kTeletexString = 0x14,
  kIa5String = 0x16,
  kUtcTime = 0x17,
  kGeneralizedTime = 0x18,
  kUniversalString = 0x1c,
  kBmpString = 0x1e,
  kSequence = 0x30,
  kSet = 0x31,
};

constexpr uint8_t kConstructed = 0x20;
constexpr uint8_t kContextSpecific = 0x80;

// [n] IMPLICIT of a primitive type, and [n] of a constructed one (EXPLICIT
// tagging, or IMPLICIT tagging of a SEQUENCE/SET).
constexpr uint8_t contextTag(int n) { return uint8_t(kContextSpecific | n); }
constexpr uint8_t contextConstructed(int n) { return uint8_t(kContextSpecific | kConstructed | n); }

class Reader {
 public:
  Reader() = default;
  explicit Reader(Bytes data) : data_(data) {}

  bool empty() const { return data_.empty(); }
  size_t remaining() const { return data_.size(); }

  // The identifier of the next element, if there is one. Does not move.
  [[nodiscard]] bool peekTag(uint8_t* tag) const;
  // Whether the next element exists and carries this identifier.
  [[nodiscard]] bool peek(uint8_t tag) const;

  // Reads the next element whatever its identifier: *contents gets its
  // contents octets, *element (if given) the whole encoding. An element of
  // a universal type still has to be DER of that type: SEQUENCE and SET
  // constructed, strings primitive, and BOOLEAN, INTEGER, BIT STRING, NULL
  // and OBJECT IDENTIFIER values well-formed.
  [[nodiscard]] bool readAny(uint8_t* tag, Bytes* contents, Bytes* element = nullptr);
  // Reads the next element, which must carry this identifier.
  [[nodiscard]] bool readElement(uint8_t tag, Bytes* contents);
  [[nodiscard]] bool readElement(uint8_t tag, Reader* contents);
  // Like readElement, but *element gets the whole encoding.
  [[nodiscard]] bool readRawElement(uint8_t tag, Bytes* element);
  // Reads the next element if it carries this identifier; *present says
  // whether it did. Fails only on a malformed encoding.
  [[nodiscard]] bool readOptional(uint8_t tag, Bytes* contents, bool* present);
  [[nodiscard]] bool readOptional(uint8_t tag, Reader* contents, bool* present);

  // INTEGER, minimally encoded. *value gets the two's-complement contents.
  [[nodiscard]] bool readInteger(Bytes* value, bool* negative);
  // An INTEGER under a given identifier (for IMPLICIT tagging).
  [[nodiscard]] bool readInteger(uint8_t tag, Bytes* value, bool* negative);
  // A non-negative INTEGER that fits in 64 bits.
  [[nodiscard]] bool readUint64(uint64_t* value);
  [[nodiscard]] bool readUint64(uint8_t tag, uint64_t* value);
  // BOOLEAN: contents exactly 0x00 or 0xFF.
  [[nodiscard]] bool readBoolean(bool* value);
  // "BOOLEAN DEFAULT FALSE": absent means false, and an encoded FALSE is
  // refused since DER omits default values.
  [[nodiscard]] bool readDefaultFalseBoolean(bool* value);
  // The same, but an encoded FALSE is accepted as well: DER forbids it,
  // yet certificates in wide use carry one and the major libraries read
  // them. For callers that say they want this.
  [[nodiscard]] bool readDefaultFalseBooleanTolerant(bool* value);
  // BIT STRING: *bits gets the bytes after the unused-bits count.
  [[nodiscard]] bool readBitString(Bytes* bits, int* unusedBits);
  [[nodiscard]] bool readBitString(uint8_t tag, Bytes* bits, int* unusedBits);
  // OBJECT IDENTIFIER: *oid gets the validated contents octets.
  [[nodiscard]] bool readOid(Bytes* oid);
  [[nodiscard]] bool readOid(uint8_t tag, Bytes* oid);
  // Time ::= CHOICE { utcTime UTCTime, generalTime GeneralizedTime }, as
  // seconds since 1970-01-01T00:00:00Z.
  [[nodiscard]] bool readTime(int64_t* secondsSinceEpoch);

 private:
  bool fail();
  Bytes data_;
  bool failed_ = false;
};

// Appends the DER length octets for contents of this many bytes: the short
// form below 128, else 0x80 plus the count of the minimal big-endian
// length bytes that follow. The one writer of DER lengths.
void appendLength(std::string* out, size_t length);

// Value checks on contents octets, shared by the Reader and by callers that
// met the value under an IMPLICIT tag.
[[nodiscard]] bool parseInteger(Bytes contents, bool* negative);
[[nodiscard]] bool parseBitString(Bytes contents, Bytes* bits, int* unusedBits);
[[nodiscard]] bool parseOid(Bytes contents);
// UTCTime: YYMMDDHHMM[SS] then "Z" or +hhmm/-hhmm (a zero offset must be
// written "Z"); YY below 50 is 20YY, otherwise 19YY.
[[nodiscard]] bool parseUtcTime(Bytes contents, int64_t* secondsSinceEpoch);
// GeneralizedTime: YYYYMMDDHHMMSS then "Z" or +hhmm/-hhmm, no fraction.
// Either is refused when its moment in UTC falls outside the years 0000 to
// 9999 (inventory::hasFourDigitYear), as 99991231235959-0100 does.
[[nodiscard]] bool parseGeneralizedTime(Bytes contents, int64_t* secondsSinceEpoch);

// The longest sub-identifier oidToString writes, in contents octets: far
// more than a 128-bit UUID arc needs. Writing a sub-identifier in decimal
// takes time quadratic in its length.
constexpr size_t kMaxTextSubidentifierBytes = 64;

// Dotted decimal text of validated OID contents, e.g. "2.5.4.3". Fails for
// a sub-identifier longer than kMaxTextSubidentifierBytes.
[[nodiscard]] bool oidToString(Bytes oid, std::string* dotted);

// Whether c is in the PrintableString alphabet: letters, digits, blank and
// ' ( ) + , - . / : = ?
bool isPrintableStringChar(uint8_t c);

// Decodes a string value to UTF-8 according to its identifier:
// PrintableString, UTF8String, IA5String, NumericString (checked),
// TeletexString (bytes kept), BMPString (UTF-16BE, one trailing U+0000
// dropped, an unpaired surrogate becomes U+FFFD). Any other identifier
// fails.
[[nodiscard]] bool decodeString(uint8_t tag, Bytes contents, std::string* utf8);

}  // namespace certs::der
