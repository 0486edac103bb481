#include "certs/rfc4514.h"

#include <string_view>
#include <vector>

#include "inventory/oids.h"
#include "text/text.h"

namespace certs {
namespace {

using der::Reader;

constexpr uint8_t kTeletexString = 0x14;

// A value as RFC 4514 section 2.4 escapes it: the special characters and
// a leading "#" or space, a trailing space and NUL with a backslash.
void appendEscaped(std::string* out, std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\0') {
      *out += "\\00";
      continue;
    }
    bool special = c == '"' || c == '+' || c == ',' || c == ';' || c == '<' || c == '>' ||
                   c == '\\' || (i == 0 && (c == '#' || c == ' ')) ||
                   (i + 1 == value.size() && c == ' ');
    if (special) *out += '\\';
    *out += c;
  }
}

void appendHex(std::string* out, der::Bytes bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (uint8_t b : bytes) *out += kHex[b >> 4], *out += kHex[b & 15];
}

// One AttributeTypeAndValue as "type=value".
bool attribute(Reader* atv, std::string* out) {
  der::Bytes type, value, element;
  uint8_t tag = 0;
  std::string dotted;
  if (!atv->readOid(&type) || !atv->readAny(&tag, &value, &element) || !atv->empty() ||
      !der::oidToString(type, &dotted) || dotted.empty()) {
    return false;
  }
  std::string_view shortName;
  for (const inventory::AttributeName& t : inventory::kAttributeNames) {
    if (t.Rfc4514 && t.Type->Dotted == dotted) shortName = t.Name;
  }
  std::string text;
  if (shortName.empty()) {
    *out += dotted + "=#";
    appendHex(out, element);
    return true;
  }
  if (tag == kTeletexString) {
    // Latin-1: each byte its own code point.
    for (uint8_t b : value) text::appendUtf8(&text, b);
  } else if (!der::decodeString(tag, value, &text)) {
    *out += std::string(shortName) + "=#";
    appendHex(out, element);
    return true;
  }
  *out += shortName;
  *out += '=';
  appendEscaped(out, text);
  return true;
}

}  // namespace

bool rfc4514Name(der::Bytes rdnSequence, std::string* out) {
  std::vector<std::string> rdns;
  Reader seq(rdnSequence);
  while (!seq.empty()) {
    Reader rdn;
    if (!seq.readElement(der::kSet, &rdn)) return false;
    std::string text;
    while (!rdn.empty()) {
      Reader atv;
      if (!rdn.readElement(der::kSequence, &atv)) return false;
      if (!text.empty()) text += '+';
      if (!attribute(&atv, &text)) return false;
    }
    // An empty SET, which the major libraries accept, adds nothing.
    if (!text.empty()) rdns.push_back(std::move(text));
  }
  out->clear();
  for (size_t i = rdns.size(); i-- > 0;) {
    if (!out->empty()) *out += ',';
    *out += rdns[i];
  }
  return true;
}

bool certificateNames(der::Bytes certificate, std::string* subject, std::string* issuer) {
  Reader top(certificate), cert, tbs;
  der::Bytes skip;
  bool present = false;
  uint8_t tag = 0;
  if (!top.readElement(der::kSequence, &cert) || !cert.readElement(der::kSequence, &tbs) ||
      !tbs.readOptional(der::contextConstructed(0), &skip, &present) ||
      !tbs.readAny(&tag, &skip) ||  // serialNumber
      !tbs.readAny(&tag, &skip)) {  // signature
    return false;
  }
  der::Bytes issuerBytes, subjectBytes;
  if (!tbs.readElement(der::kSequence, &issuerBytes) || !tbs.readAny(&tag, &skip) ||  // validity
      !tbs.readElement(der::kSequence, &subjectBytes)) {
    return false;
  }
  return rfc4514Name(issuerBytes, issuer) && rfc4514Name(subjectBytes, subject);
}

}  // namespace certs
