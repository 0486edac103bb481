// Distinguished names go into the CBOM as RFC 4514 strings, from Names in
// certificates anyone can make: arbitrary bytes as a Name's RDNSequence
// (first byte 0) or as a whole certificate (otherwise). What is written
// must be UTF-8 and read back as RFC 4514 says, one RDN per non-empty SET
// and one type=value per attribute, every special character escaped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cbom_check.h"
#include "certs/der.h"
#include "certs/rfc4514.h"
#include "text/text.h"

namespace {

using certs::der::Reader;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// One attribute value as RFC 4514 section 3 reads it: "#" and an even
// number of hex digits, or a string whose special characters are escaped
// (a backslash and the character, or two hex digits) and which neither
// begins with an unescaped "#" or space nor ends with an unescaped space.
bool isValue(std::string_view v) {
  if (!v.empty() && v[0] == '#') {
    if (v.size() < 3 || v.size() % 2 == 0) return false;
    for (char c : v.substr(1)) {
      if (!isHex(c)) return false;
    }
    return true;
  }
  if (!v.empty() && v[0] == ' ') return false;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '\\') {
      if (i + 1 == v.size()) return false;
      char e = v[i + 1];
      if (isHex(e) && i + 2 < v.size() && isHex(v[i + 2])) {
        i += 2;
      } else if (std::string_view(" \"#+,;<=>\\").find(e) != std::string_view::npos) {
        ++i;
      } else {
        return false;
      }
      continue;
    }
    if (c == '\0' || std::string_view("\"+,;<>").find(c) != std::string_view::npos) return false;
    if (c == ' ' && i + 1 == v.size()) return false;
  }
  return true;
}

// "type=value", the type a short name or a dotted identifier.
bool isAttribute(std::string_view a) {
  size_t eq = a.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  std::string_view type = a.substr(0, eq);
  bool dotted = type[0] >= '0' && type[0] <= '9';
  for (char c : type) {
    bool ok = dotted ? ((c >= '0' && c <= '9') || c == '.') : (c >= 'A' && c <= 'Z');
    if (!ok) return false;
  }
  std::string_view value = a.substr(eq + 1);
  // An identifier without a short name is always written in hex.
  if (dotted && (value.empty() || value[0] != '#')) return false;
  return isValue(value);
}

// Splits s at the separators that are not escaped; counts the RDNs and
// attributes and checks each attribute.
bool readBack(std::string_view s, size_t* rdns, size_t* attributes) {
  *rdns = s.empty() ? 0 : 1;
  *attributes = *rdns;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] == '\\') {
      ++i;
      continue;
    }
    if (i == s.size() || s[i] == ',' || s[i] == '+') {
      if (s.empty()) break;
      if (!isAttribute(s.substr(start, i - start))) return false;
      if (i < s.size()) {
        ++*attributes;
        if (s[i] == ',') ++*rdns;
      }
      start = i + 1;
    }
  }
  return true;
}

// The RDNs that hold an attribute, and the attributes, of an RDNSequence
// that rfc4514Name accepted.
void countName(certs::der::Bytes rdnSequence, size_t* rdns, size_t* attributes) {
  *rdns = *attributes = 0;
  Reader seq(rdnSequence);
  while (!seq.empty()) {
    Reader rdn;
    fuzzcheck::check(seq.readElement(certs::der::kSet, &rdn));
    size_t n = 0;
    while (!rdn.empty()) {
      Reader atv;
      fuzzcheck::check(rdn.readElement(certs::der::kSequence, &atv));
      ++n;
    }
    *attributes += n;
    if (n > 0) ++*rdns;
  }
}

void checkName(const std::string& text) {
  fuzzcheck::check(text::isValidUtf8(text));
  size_t rdns = 0, attributes = 0;
  fuzzcheck::check(readBack(text, &rdns, &attributes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const certs::der::Bytes rest(data + 1, size - 1);
  if (data[0] == 0) {
    std::string text;
    if (!certs::rfc4514Name(rest, &text)) return 0;
    checkName(text);
    size_t rdns = 0, attributes = 0, wantRdns = 0, wantAttributes = 0;
    readBack(text, &rdns, &attributes);
    countName(rest, &wantRdns, &wantAttributes);
    fuzzcheck::check(rdns == wantRdns && attributes == wantAttributes);
    return 0;
  }
  std::string subject, issuer;
  if (!certs::certificateNames(rest, &subject, &issuer)) return 0;
  checkName(subject);
  checkName(issuer);
  return 0;
}
