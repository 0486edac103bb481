// Shared by the certificate seed programs: generated certificates of
// every key kind, hand-built ones that reach the extension and name
// readers, and near misses of them, as DER.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "certs/der_build_testutil.h"
#include "certs/test_certs.h"

namespace fuzzseeds {

inline std::vector<std::string> certificates() {
  using namespace derbuild;
  std::vector<std::string> out;
  testcerts::Key signer = testcerts::makeKey("Ed25519");
  testcerts::CertProfile profile;
  profile.ca = true;
  profile.dnsNames = {"example.test", "www.example.test"};
  profile.subject = {{"C", "US"}, {"O", "Acme"}, {"OU", "a"}, {"CN", "example.test"}};
  struct Kind {
    const char* kind;
    int bits;
    const char* curve;
  } kinds[] = {{"RSA", 1024, ""},  {"EC", 0, "P-224"},     {"EC", 0, "P-256"},
               {"EC", 0, "P-384"}, {"EC", 0, "P-521"},     {"Ed25519", 0, ""},
               {"Ed448", 0, ""},   {"DSA", 1024, ""},      {"RSA-PSS", 1024, ""},
               {"X25519", 0, ""},  {"EC", 0, "secp256k1"}, {"ML-DSA-44", 0, ""}};
  for (const Kind& k : kinds) {
    testcerts::Key key = testcerts::makeKey(k.kind, k.bits, k.curve);
    bool needsSigner = std::string(k.kind) == "X25519";
    out.push_back(testcerts::makeCert(profile, key, needsSigner ? &signer : nullptr));
  }

  Fields f;
  f.subject = name({{"2.5.4.3", tlv(0x1e, std::string("\0h\xd8\0", 4))},
                    {"2.5.4.10", printable("Acme")},
                    {"2.5.4.5", tlv(0x12, "123")},
                    {"0.9.2342.19200300.100.1.25", ia5("test")}});
  f.validity = seq({generalizedTime("20240101000000Z"), utcTime("300101003000+0200")});
  f.issuerUniqueId = ctxPrim(1, std::string("\0\x01", 2));
  f.extensions = {
      extension("2.5.29.19", seq({boolean(true), integer(1)}), true),
      extension("2.5.29.15", bitString("\x86", 1), true),
      extension("2.5.29.17",
                seq({ctxPrim(2, "example.test"), ctxPrim(7, std::string("\x7f\0\0\x01", 4)),
                     ctx(4, name({{"2.5.4.3", utf8("x")}}))})),
      extension("2.5.29.30", seq({ctx(0, seq({ctxPrim(2, "example.test")}))})),
      extension("2.5.29.31", seq({seq({ctx(0, ctx(0, ctxPrim(6, "http://127.0.0.1/")))})})),
      extension("2.5.29.35", seq({ctxPrim(0, "keyid")})),
      extension("2.5.29.14", octets("keyid")),
      extension("2.5.29.37", seq({oid("1.3.6.1.5.5.7.3.1")})),
      extension(
          "2.5.29.32",
          seq({seq({oid("2.23.140.1.2.1"), seq({seq({oid("1.3.6.1.5.5.7.2.1"), ia5("u")})})})})),
      extension("2.5.29.36", seq({ctxPrim(0, std::string(1, '\0'))})),
      extension("2.5.29.33", seq({seq({oid("1.2.3"), oid("1.2.4")})})),
      extension("2.5.29.54", integer(0)),
      extension("1.3.6.1.5.5.7.1.1",
                seq({seq({oid("1.3.6.1.5.5.7.48.1"), ctxPrim(6, "http://127.0.0.1/")})})),
  };
  out.push_back(cert(f));
  f.subjectPublicKeyInfo = spki(algorithm("1.2.840.113549.1.1.1", null()),
                                seq({unsignedInteger(std::string(128, '\xc5')), integer(65537)}));
  out.push_back(cert(f));
  f.subjectPublicKeyInfo = spki(algorithm("1.2.840.10040.4.1"), integer(9));
  out.push_back(cert(f));

  // Forms that are not strict DER or not interpreted, yet accepted: an
  // encoded DEFAULT FALSE, an empty RDN, an unknown key with unused bits,
  // extensions whose value is not read, addresses with masks.
  Fields tolerated;
  tolerated.issuer = seq({set({}), set({seq({oid("2.5.4.3"), utf8("CA")})})});
  tolerated.subjectPublicKeyInfo = spki(algorithm("1.3.101.110"), std::string(32, 'k') + "\xf0", 4);
  tolerated.extensions = {
      seq({oid("2.5.29.19"), boolean(false), octets(seq({boolean(false)}))}),
      extension("2.5.29.18", seq({})),
      extension("2.5.29.33", seq({seq({oid("1.2.3")})})),
      extension("1.3.6.1.5.5.7.1.11", seq({seq({oid("1.3.6.1.5.5.7.48.5")})})),
      extension("2.5.29.17", seq({ctxPrim(7, std::string(16, '\x01'))})),
      extension("2.5.29.30", seq({ctx(1, seq({ctxPrim(7, std::string(32, '\x01'))}))})),
  };
  out.push_back(cert(tolerated));

  // Empty lists where the syntax asks for one element or more, and an
  // empty Extensions SEQUENCE.
  Fields empty;
  empty.extensions = {
      extension("2.5.29.17", seq({})),
      extension("2.5.29.37", seq({})),
      extension("2.5.29.32", seq({seq({oid("1.2.3"), seq({})})})),
      extension("2.5.29.31", seq({seq({ctx(0, ctx(0, ""))})})),
      extension("1.3.6.1.5.5.7.1.1", seq({})),
  };
  out.push_back(cert(empty));
  Fields noExtensions;
  noExtensions.extensionsRaw = ctx(3, seq({}));
  out.push_back(cert(noExtensions));

  // Validity at the ends of both time forms: UTCTime from 1950, and
  // GeneralizedTime from 2050 to the last second of 9999.
  testcerts::CertProfile times;
  const testcerts::Key ec = testcerts::makeKey("EC", 0, "P-256");
  for (auto [notBefore, notAfter] : {std::pair<int64_t, int64_t>{-631152000, 2524608000},
                                     std::pair<int64_t, int64_t>{0, 253402300799}}) {
    times.notBefore = notBefore;
    times.notAfter = notAfter;
    out.push_back(testcerts::makeCert(times, ec));
  }
  // The last second of 9999 in UTC reached through an offset, one digit
  // away from a time that no date field can hold.
  Fields lastSecond;
  lastSecond.validity =
      seq({generalizedTime("00000101010000+0100"), generalizedTime("99991231225959-0100")});
  out.push_back(cert(lastSecond));
  return out;
}

// A DER element as the near misses below take it apart: its tag, and its
// content as bytes or, for a constructed element and for an OCTET STRING or
// BIT STRING that holds DER (extension values, keys), as elements.
struct Tlv {
  uint8_t tag = 0;
  std::string content;
  std::vector<Tlv> children;
  bool nested = false;   // children sit inside a primitive string
  std::string bitsLead;  // a nesting BIT STRING's unused-bits byte
};

inline bool parseTlvs(std::string_view s, std::vector<Tlv>* out);

inline bool parseTlv(std::string_view* s, Tlv* t) {
  if (s->size() < 2) return false;
  t->tag = static_cast<uint8_t>((*s)[0]);
  size_t len = static_cast<uint8_t>((*s)[1]), at = 2;
  if ((t->tag & 0x1f) == 0x1f) return false;
  if (len & 0x80) {
    size_t n = len & 0x7f;
    if (n == 0 || n > 3 || s->size() < 2 + n) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = len << 8 | static_cast<uint8_t>((*s)[2 + i]);
    at += n;
  }
  if (s->size() - at < len) return false;
  t->content = std::string(s->substr(at, len));
  s->remove_prefix(at + len);
  if (t->tag & 0x20) return parseTlvs(t->content, &t->children);
  if (t->tag == 0x04 && parseTlvs(t->content, &t->children) && !t->children.empty()) {
    t->nested = true;
  } else if (t->tag == 0x03 && t->content.size() > 1 && t->content[0] == 0 &&
             parseTlvs(std::string_view(t->content).substr(1), &t->children) &&
             !t->children.empty()) {
    t->nested = true;
    t->bitsLead = std::string(1, '\0');
  } else {
    t->children.clear();
  }
  return true;
}

inline bool parseTlvs(std::string_view s, std::vector<Tlv>* out) {
  out->clear();
  while (!s.empty()) {
    Tlv t;
    if (!parseTlv(&s, &t)) return false;
    out->push_back(std::move(t));
  }
  return true;
}

inline std::string header(uint8_t tag, size_t len) {
  std::string h(1, static_cast<char>(tag));
  if (len < 0x80) return h + static_cast<char>(len);
  std::string digits;
  for (size_t n = len; n > 0; n >>= 8) digits.insert(digits.begin(), static_cast<char>(n & 0xff));
  return h + static_cast<char>(0x80 | digits.size()) + digits;
}

// The ways one element is spoilt; each keeps every length around it right,
// so that the reader meets the fault where it lies.
enum Spoil {
  kDrop,        // left out
  kRepeat,      // given twice
  kRetag,       // a NULL's tag on the same content
  kFlipForm,    // constructed taken for primitive and the other way
  kEmpty,       // no content
  kExtra,       // a zero byte, or a NULL element, after the content
  kFlipFirst,   // the first content byte inverted, or the first two elements swapped
  kLongLength,  // its length in the long form (BER, not DER)
  kSpoilCount
};

inline std::string encodeSpoilt(const Tlv& t, size_t* index, size_t target, int spoil) {
  const bool hit = (*index)++ == target;
  std::vector<std::string> parts;
  for (const Tlv& c : t.children) parts.push_back(encodeSpoilt(c, index, target, spoil));
  if (hit && !t.children.empty()) {
    if (spoil == kEmpty) parts.clear();
    if (spoil == kExtra) parts.push_back(std::string("\x05\x00", 2));
    if (spoil == kFlipFirst && parts.size() > 1) std::swap(parts[0], parts[1]);
  }
  std::string content;
  if (t.children.empty() && !(t.tag & 0x20)) {
    content = t.content;
    if (hit && spoil == kEmpty) content.clear();
    if (hit && spoil == kExtra) content.push_back('\0');
    if (hit && spoil == kFlipFirst && !content.empty()) content[0] = static_cast<char>(~content[0]);
  } else {
    content = t.bitsLead;
    for (const std::string& p : parts) content += p;
  }
  uint8_t tag = t.tag;
  if (hit && spoil == kRetag) tag = 0x05;
  if (hit && spoil == kFlipForm) tag ^= 0x20;
  std::string h = header(tag, content.size());
  if (hit && spoil == kLongLength && content.size() < 0x80) {
    h = std::string(1, static_cast<char>(tag)) + '\x81' + static_cast<char>(content.size());
  }
  std::string whole = h + content;
  if (hit && spoil == kDrop) return "";
  if (hit && spoil == kRepeat) return whole + whole;
  return whole;
}

// Every way of spoiling one element of the certificate, each a certificate
// of its own.
inline std::vector<std::string> nearMisses(const std::string& der) {
  std::vector<Tlv> top;
  std::vector<std::string> out;
  if (!parseTlvs(der, &top) || top.size() != 1) return out;
  size_t count = 0;
  encodeSpoilt(top[0], &count, SIZE_MAX, 0);
  for (size_t target = 0; target < count; ++target) {
    for (int spoil = 0; spoil < kSpoilCount; ++spoil) {
      size_t index = 0;
      std::string variant = encodeSpoilt(top[0], &index, target, spoil);
      if (variant != der && !variant.empty()) out.push_back(std::move(variant));
    }
  }
  return out;
}

// The certificates and the near misses of some of them: the hand-built
// ones, which reach the most readers, and an RSA, an elliptic-curve, an
// Ed25519, a DSA and an RSA-PSS one.
inline std::vector<std::string> certificatesAndNearMisses() {
  std::vector<std::string> out = certificates();
  const size_t whole = out.size();
  for (size_t i : {size_t{0}, size_t{2}, size_t{5}, size_t{7}, size_t{8}, whole - 6, whole - 5,
                   whole - 4, whole - 3}) {
    for (std::string& v : nearMisses(out[i])) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace fuzzseeds
