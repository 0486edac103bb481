#include "certs/der.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "inventory/oids.h"
#include "inventory/utc_time.h"
#include "text/decimal.h"
#include "text/text.h"

namespace certs::der {

namespace {

std::string_view asText(Bytes b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// A forward reader over the characters of a time string.
struct Digits {
  Bytes s;
  size_t pos = 0;

  bool read(int n, int* value) {
    if (s.size() - pos < size_t(n)) return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
      uint8_t c = s[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    pos += n;
    *value = v;
    return true;
  }
  bool atEnd() const { return pos == s.size(); }
  bool next(uint8_t* c) {
    if (pos >= s.size()) return false;
    *c = s[pos++];
    return true;
  }
};

// Reads the zone that ends every time string: "Z", or a non-zero offset
// +hhmm / -hhmm from UTC, and nothing after it. *offsetSeconds is what to
// subtract from the local time to get UTC.
bool readZone(Digits* in, int64_t* offsetSeconds) {
  uint8_t c;
  if (!in->next(&c)) return false;
  if (c == 'Z') {
    *offsetSeconds = 0;
    return in->atEnd();
  }
  if (c != '+' && c != '-') return false;
  int hh, mm;
  if (!in->read(2, &hh) || !in->read(2, &mm) || !in->atEnd()) return false;
  if (hh > 23 || mm > 59 || (hh == 0 && mm == 0)) return false;
  int64_t offset = hh * 3600 + mm * 60;
  *offsetSeconds = c == '+' ? offset : -offset;
  return true;
}

bool toEpoch(int64_t year, int month, int day, int hour, int minute, int second,
             int64_t offsetSeconds, int64_t* out) {
  const inventory::CivilTime t{year, month, day, hour, minute, second};
  if (!inventory::isValidCivil(t)) return false;
  // An offset can carry 9999-12-31 into year 10000 (or 0000-01-01 into
  // year -1), which no date field can hold: such a time is refused as a
  // malformed one is.
  const int64_t utc = inventory::unixFromCivil(t) - offsetSeconds;
  if (!inventory::hasFourDigitYear(utc)) return false;
  *out = utc;
  return true;
}

// PrintableString values as accepted: the alphabet, plus "*" and "&",
// which are not in it but are common in deployed names.
bool isPrintableChar(uint8_t c) { return isPrintableStringChar(c) || c == '*' || c == '&'; }

// An unsigned number of any size, as little-endian 32-bit words, for
// sub-identifiers that do not fit in 64 bits (2.25 UUID arcs).
struct BigNumber {
  std::vector<uint32_t> words{0};

  void mulAdd(uint32_t mul, uint32_t add) {
    uint64_t carry = add;
    for (auto& w : words) {
      uint64_t v = uint64_t(w) * mul + carry;
      w = uint32_t(v);
      carry = v >> 32;
    }
    if (carry) words.push_back(uint32_t(carry));
  }
  // Subtracts a value no larger than the number.
  void sub(uint32_t v) {
    uint64_t borrow = v;
    for (auto& w : words) {
      if (!borrow) break;
      uint64_t cur = w;
      if (cur >= borrow) {
        w = uint32_t(cur - borrow);
        borrow = 0;
      } else {
        w = uint32_t((cur + (uint64_t(1) << 32)) - borrow);
        borrow = 1;
      }
    }
  }
  std::string toString() const {
    std::vector<uint32_t> n = words;
    std::string digits;
    auto isZero = [&] {
      return std::all_of(n.begin(), n.end(), [](uint32_t w) { return w == 0; });
    };
    do {
      uint64_t rem = 0;
      for (size_t i = n.size(); i-- > 0;) {
        uint64_t cur = (rem << 32) | n[i];
        n[i] = uint32_t(cur / 10);
        rem = cur % 10;
      }
      digits.push_back(char('0' + rem));
    } while (!isZero());
    std::reverse(digits.begin(), digits.end());
    return digits;
  }
};

// DER rules that hold wherever a universal type appears, in an ANY too:
// SEQUENCE and SET are constructed, the other types certificates use are
// primitive (strings included), and a BOOLEAN, INTEGER, BIT STRING, NULL or
// OBJECT IDENTIFIER holds a well-formed value.
bool universalElementOk(uint8_t tag, Bytes c) {
  if (tag & 0xc0) return true;  // not the universal class
  const bool constructed = tag & kConstructed;
  switch (tag & 0x1f) {
    case 0x10:  // SEQUENCE
    case 0x11:  // SET
      return constructed;
    case 0x08:  // EXTERNAL
    case 0x0b:  // EMBEDDED PDV
    case 0x1d:  // CHARACTER STRING
      return true;
    default:
      break;
  }
  if (constructed) return false;
  bool negative;
  Bytes bits;
  int unusedBits;
  switch (tag) {
    case kBoolean:
      return c.size() == 1 && (c[0] == 0x00 || c[0] == 0xff);
    case kInteger:
      return parseInteger(c, &negative);
    case kBitString:
      return parseBitString(c, &bits, &unusedBits);
    case kNull:
      return c.empty();
    case kOid:
      return parseOid(c);
    default:
      return true;
  }
}

}  // namespace

bool Reader::fail() {
  failed_ = true;
  data_ = Bytes();
  return false;
}

bool Reader::peekTag(uint8_t* tag) const {
  if (failed_ || data_.empty()) return false;
  *tag = data_[0];
  return true;
}

bool Reader::peek(uint8_t tag) const {
  uint8_t t;
  return peekTag(&t) && t == tag;
}

bool Reader::readAny(uint8_t* tag, Bytes* contents, Bytes* element) {
  if (failed_ || data_.size() < 2) return fail();
  const uint8_t t = data_[0];
  // The high-tag-number form (number 31 and above) is not used by any
  // structure read here.
  if ((t & 0x1f) == 0x1f) return fail();
  // Universal tag 0 is the end-of-contents marker of the indefinite form.
  if ((t & 0xdf) == 0) return fail();
  const uint8_t first = data_[1];
  size_t headerSize = 2;
  size_t length = 0;
  if (first < 0x80) {
    length = first;
  } else {
    // 0x80 is the indefinite form; 0xff is reserved. Four length bytes are
    // far more than any certificate needs.
    const size_t count = first & 0x7f;
    if (count == 0 || count > 4) return fail();
    if (data_.size() < 2 + count) return fail();
    if (data_[2] == 0) return fail();  // not the minimal number of bytes
    for (size_t i = 0; i < count; ++i) length = (length << 8) | data_[2 + i];
    if (length < 0x80) return fail();  // the short form was required
    headerSize = 2 + count;
  }
  if (data_.size() - headerSize < length) return fail();
  if (!universalElementOk(t, data_.subspan(headerSize, length))) return fail();
  *tag = t;
  *contents = data_.subspan(headerSize, length);
  if (element) *element = data_.first(headerSize + length);
  data_ = data_.subspan(headerSize + length);
  return true;
}

bool Reader::readElement(uint8_t tag, Bytes* contents) {
  uint8_t t;
  if (!peekTag(&t) || t != tag) return fail();
  return readAny(&t, contents);
}

bool Reader::readElement(uint8_t tag, Reader* contents) {
  Bytes c;
  if (!readElement(tag, &c)) return false;
  *contents = Reader(c);
  return true;
}

bool Reader::readRawElement(uint8_t tag, Bytes* element) {
  uint8_t t;
  Bytes c;
  if (!peekTag(&t) || t != tag) return fail();
  return readAny(&t, &c, element);
}

bool Reader::readOptional(uint8_t tag, Bytes* contents, bool* present) {
  if (failed_) return false;
  *present = peek(tag);
  if (!*present) return true;
  return readElement(tag, contents);
}

bool Reader::readOptional(uint8_t tag, Reader* contents, bool* present) {
  Bytes c;
  if (!readOptional(tag, &c, present)) return false;
  if (*present) *contents = Reader(c);
  return true;
}

bool Reader::readInteger(Bytes* value, bool* negative) {
  return readInteger(kInteger, value, negative);
}

bool Reader::readInteger(uint8_t tag, Bytes* value, bool* negative) {
  Bytes c;
  if (!readElement(tag, &c)) return false;
  if (!parseInteger(c, negative)) return fail();
  *value = c;
  return true;
}

bool Reader::readUint64(uint64_t* value) { return readUint64(kInteger, value); }

bool Reader::readUint64(uint8_t tag, uint64_t* value) {
  Bytes c;
  bool negative;
  if (!readInteger(tag, &c, &negative)) return false;
  if (negative) return fail();
  // A leading zero byte is there only for the sign.
  if (c.size() > 1 && c[0] == 0) c = c.subspan(1);
  if (c.size() > 8) return fail();
  uint64_t v = 0;
  for (uint8_t b : c) v = (v << 8) | b;
  *value = v;
  return true;
}

bool Reader::readBoolean(bool* value) {
  Bytes c;
  if (!readElement(kBoolean, &c)) return false;
  if (c.size() != 1 || (c[0] != 0x00 && c[0] != 0xff)) return fail();
  *value = c[0] == 0xff;
  return true;
}

bool Reader::readDefaultFalseBoolean(bool* value) {
  *value = false;
  if (failed_) return false;
  if (!peek(kBoolean)) return true;
  if (!readBoolean(value)) return false;
  if (!*value) return fail();  // the default value must be omitted
  return true;
}

bool Reader::readDefaultFalseBooleanTolerant(bool* value) {
  *value = false;
  if (failed_) return false;
  if (!peek(kBoolean)) return true;
  return readBoolean(value);
}

bool Reader::readBitString(Bytes* bits, int* unusedBits) {
  return readBitString(kBitString, bits, unusedBits);
}

bool Reader::readBitString(uint8_t tag, Bytes* bits, int* unusedBits) {
  Bytes c;
  if (!readElement(tag, &c)) return false;
  if (!parseBitString(c, bits, unusedBits)) return fail();
  return true;
}

bool Reader::readOid(Bytes* oid) { return readOid(kOid, oid); }

bool Reader::readOid(uint8_t tag, Bytes* oid) {
  Bytes c;
  if (!readElement(tag, &c)) return false;
  if (!parseOid(c)) return fail();
  *oid = c;
  return true;
}

bool Reader::readTime(int64_t* secondsSinceEpoch) {
  uint8_t tag;
  Bytes c;
  if (!peekTag(&tag) || (tag != kUtcTime && tag != kGeneralizedTime)) return fail();
  if (!readAny(&tag, &c)) return false;
  bool ok = tag == kUtcTime ? parseUtcTime(c, secondsSinceEpoch)
                            : parseGeneralizedTime(c, secondsSinceEpoch);
  return ok || fail();
}

void appendLength(std::string* out, size_t length) {
  if (length < 0x80) {
    out->push_back(char(length));
    return;
  }
  int bytes = 0;
  for (size_t v = length; v != 0; v >>= 8) ++bytes;
  out->push_back(char(0x80 | bytes));
  for (int i = bytes - 1; i >= 0; --i) out->push_back(char(length >> (8 * i)));
}

bool parseInteger(Bytes c, bool* negative) {
  if (c.empty()) return false;
  // Minimal: the first nine bits are not all equal.
  if (c.size() > 1) {
    if (c[0] == 0x00 && !(c[1] & 0x80)) return false;
    if (c[0] == 0xff && (c[1] & 0x80)) return false;
  }
  *negative = c[0] & 0x80;
  return true;
}

bool parseBitString(Bytes c, Bytes* bits, int* unusedBits) {
  if (c.empty()) return false;
  const int unused = c[0];
  if (unused > 7) return false;
  const Bytes b = c.subspan(1);
  if (b.empty()) {
    if (unused != 0) return false;
  } else if (b.back() & ((1u << unused) - 1)) {
    return false;  // DER: the padding bits are zero
  }
  *bits = b;
  *unusedBits = unused;
  return true;
}

bool parseOid(Bytes c) {
  if (c.empty()) return false;
  bool atStart = true;
  for (uint8_t b : c) {
    if (atStart && b == 0x80) return false;  // a sub-identifier with a leading zero
    atStart = !(b & 0x80);
  }
  return atStart;  // the last sub-identifier ends
}

bool parseUtcTime(Bytes c, int64_t* out) {
  Digits in{c};
  int yy, month, day, hour, minute, second = 0;
  if (!in.read(2, &yy) || !in.read(2, &month) || !in.read(2, &day) || !in.read(2, &hour) ||
      !in.read(2, &minute))
    return false;
  // Seconds are optional: a digit, not a zone, follows the minutes.
  if (!in.atEnd() && c[in.pos] >= '0' && c[in.pos] <= '9' && !in.read(2, &second)) return false;
  int64_t offset;
  if (!readZone(&in, &offset)) return false;
  const int64_t year = inventory::yearOfUtcTime(yy);
  return toEpoch(year, month, day, hour, minute, second, offset, out);
}

bool parseGeneralizedTime(Bytes c, int64_t* out) {
  Digits in{c};
  int year, month, day, hour, minute, second;
  if (!in.read(4, &year) || !in.read(2, &month) || !in.read(2, &day) || !in.read(2, &hour) ||
      !in.read(2, &minute) || !in.read(2, &second))
    return false;
  int64_t offset;
  if (!readZone(&in, &offset)) return false;
  return toEpoch(year, month, day, hour, minute, second, offset, out);
}

namespace {

// The object identifiers nearly every certificate carries (name attribute
// types, key and signature algorithms, curves), with their text, so that
// they are not rendered digit by digit on every parse.
constexpr const inventory::Oid* kKnownOids[] = {
    &inventory::namedOid("commonName"),
    &inventory::namedOid("serialNumber"),
    &inventory::namedOid("countryName"),
    &inventory::namedOid("localityName"),
    &inventory::namedOid("stateOrProvinceName"),
    &inventory::namedOid("streetAddress"),
    &inventory::namedOid("organizationName"),
    &inventory::namedOid("organizationalUnitName"),
    &inventory::namedOid("postalCode"),
    &inventory::namedOid("rsaEncryption"),
    &inventory::namedOid("sha1WithRSAEncryption"),
    &inventory::namedOid("sha256WithRSAEncryption"),
    &inventory::namedOid("sha384WithRSAEncryption"),
    &inventory::namedOid("sha512WithRSAEncryption"),
    &inventory::namedOid("id-ecPublicKey"),
    &inventory::namedOid("prime256v1"),
    &inventory::namedOid("secp384r1"),
    &inventory::namedOid("secp521r1"),
    &inventory::namedOid("ecdsa-with-SHA256"),
    &inventory::namedOid("ecdsa-with-SHA384"),
    &inventory::namedOid("ecdsa-with-SHA512"),
    &inventory::namedOid("emailAddress"),
    &inventory::namedOid("domainComponent"),
    &inventory::namedOid("id-Ed25519"),
};

}  // namespace

// The common identifiers come from kKnownOids. Any other is written into a
// string sized up front: no contents octet adds more than four characters
// (".127"), and the first one's "2.47" is four as well.
bool oidToString(Bytes oid, std::string* dotted) {
  const std::string_view contents(reinterpret_cast<const char*>(oid.data()), oid.size());
  for (const inventory::Oid* known : kKnownOids) {
    if (known->Der == contents) {
      dotted->assign(known->Dotted);
      return true;
    }
  }
  std::string out;
  out.reserve(oid.size() * 4);
  bool first = true;
  size_t i = 0;
  while (i < oid.size()) {
    size_t end = i;
    while (end + 1 < oid.size() && (oid[end] & 0x80)) ++end;
    const size_t count = end - i + 1;
    if (count > kMaxTextSubidentifierBytes) return false;
    if (count * 7 <= 63) {
      uint64_t v = 0;
      for (size_t k = i; k <= end; ++k) v = (v << 7) | (oid[k] & 0x7f);
      if (first) {
        const uint64_t arc = v < 40 ? 0 : v < 80 ? 1 : 2;
        text::appendDecimal(&out, arc);
        out += '.';
        text::appendDecimal(&out, v - arc * 40);
      } else {
        out += '.';
        text::appendDecimal(&out, v);
      }
    } else {
      BigNumber n;
      for (size_t k = i; k <= end; ++k) n.mulAdd(128, oid[k] & 0x7f);
      if (first) {
        // Large enough that the first arc is 2.
        n.sub(80);
        out += "2.";
      } else {
        out += '.';
      }
      out += n.toString();
    }
    first = false;
    i = end + 1;
  }
  *dotted = std::move(out);
  return true;
}

bool decodeString(uint8_t tag, Bytes c, std::string* out) {
  out->clear();
  switch (tag) {
    case kPrintableString:
      if (!std::all_of(c.begin(), c.end(), isPrintableChar)) return false;
      break;
    case kUtf8String:
      if (!text::isValidUtf8(asText(c))) return false;
      break;
    case kIa5String:
      if (!std::all_of(c.begin(), c.end(), [](uint8_t b) { return b < 0x80; })) return false;
      break;
    case kNumericString:
      if (!std::all_of(c.begin(), c.end(),
                       [](uint8_t b) { return (b >= '0' && b <= '9') || b == ' '; }))
        return false;
      break;
    case kTeletexString:
      // T.61 is not mapped; the bytes are kept as they are.
      break;
    case kBmpString: {
      if (c.size() % 2) return false;
      size_t units = c.size() / 2;
      auto unit = [&](size_t k) { return uint32_t(c[2 * k] << 8 | c[2 * k + 1]); };
      if (units > 0 && unit(units - 1) == 0) --units;  // a C-style terminator
      for (size_t k = 0; k < units; ++k) {
        uint32_t u = unit(k);
        if (u >= 0xd800 && u <= 0xdbff && k + 1 < units && unit(k + 1) >= 0xdc00 &&
            unit(k + 1) <= 0xdfff) {
          text::appendUtf8(out, 0x10000 + ((u - 0xd800) << 10) + (unit(k + 1) - 0xdc00));
          ++k;
        } else if (u >= 0xd800 && u <= 0xdfff) {
          text::appendUtf8(out, text::kReplacementChar);
        } else {
          text::appendUtf8(out, u);
        }
      }
      return true;
    }
    default:
      return false;
  }
  out->assign(c.begin(), c.end());
  return true;
}

bool isPrintableStringChar(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case ' ':
    case '\'':
    case '(':
    case ')':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '?':
      return true;
    default:
      return false;
  }
}

}  // namespace certs::der
