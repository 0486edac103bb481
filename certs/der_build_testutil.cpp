#include "certs/der_build_testutil.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "certs/der.h"

namespace derbuild {

std::string tlv(uint8_t tag, std::string_view contents) {
  std::string out(1, char(tag));
  certs::der::appendLength(&out, contents.size());
  out += contents;
  return out;
}

namespace {
std::string join(std::initializer_list<std::string_view> items) {
  std::string out;
  for (std::string_view item : items) out += item;
  return out;
}
}  // namespace

std::string seq(std::initializer_list<std::string_view> items) { return tlv(0x30, join(items)); }

std::string seqOf(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += item;
  return tlv(0x30, out);
}

std::string set(std::initializer_list<std::string_view> items) { return tlv(0x31, join(items)); }
std::string ctx(int n, std::string_view contents) { return tlv(uint8_t(0xa0 | n), contents); }
std::string ctxPrim(int n, std::string_view contents) { return tlv(uint8_t(0x80 | n), contents); }

std::string integer(int64_t value) {
  std::string bytes;
  for (int i = 7; i >= 0; --i) bytes += char(uint64_t(value) >> (8 * i));
  // Drop leading bytes that only repeat the sign.
  while (bytes.size() > 1 &&
         ((bytes[0] == 0 && !(bytes[1] & 0x80)) || (bytes[0] == char(0xff) && (bytes[1] & 0x80))))
    bytes.erase(0, 1);
  return tlv(0x02, bytes);
}

std::string unsignedInteger(std::string_view magnitude) {
  std::string bytes(magnitude);
  while (bytes.size() > 1 && bytes[0] == 0) bytes.erase(0, 1);
  if (bytes.empty() || (bytes[0] & 0x80)) bytes.insert(bytes.begin(), '\0');
  return tlv(0x02, bytes);
}

std::string boolean(bool value) { return tlv(0x01, value ? "\xff" : std::string(1, '\0')); }
std::string null() { return tlv(0x05, ""); }
std::string octets(std::string_view bytes) { return tlv(0x04, bytes); }

std::string bitString(std::string_view bits, int unusedBits) {
  std::string contents(1, char(unusedBits));
  contents.append(bits.data(), bits.size());
  return tlv(0x03, contents);
}

std::string oid(std::string_view dotted) {
  std::vector<uint64_t> arcs;
  uint64_t v = 0;
  bool any = false;
  for (char c : dotted) {
    if (c == '.') {
      arcs.push_back(v);
      v = 0;
      any = false;
    } else {
      v = v * 10 + uint64_t(c - '0');
      any = true;
    }
  }
  if (any) arcs.push_back(v);
  if (arcs.size() < 2) throw std::runtime_error("derbuild: bad OID");
  std::vector<uint64_t> subs = {arcs[0] * 40 + arcs[1]};
  subs.insert(subs.end(), arcs.begin() + 2, arcs.end());
  std::string out;
  for (uint64_t sub : subs) {
    std::string enc(1, char(sub & 0x7f));
    for (sub >>= 7; sub; sub >>= 7) enc.insert(enc.begin(), char(0x80 | (sub & 0x7f)));
    out += enc;
  }
  return tlv(0x06, out);
}

std::string utf8(std::string_view s) { return tlv(0x0c, s); }
std::string printable(std::string_view s) { return tlv(0x13, s); }
std::string ia5(std::string_view s) { return tlv(0x16, s); }
std::string utcTime(std::string_view s) { return tlv(0x17, s); }
std::string generalizedTime(std::string_view s) { return tlv(0x18, s); }

std::string name(const std::vector<std::pair<std::string, std::string>>& attributes) {
  std::string rdns;
  for (const auto& [type, value] : attributes) rdns += set({seq({oid(type), value})});
  return tlv(0x30, rdns);
}

std::string algorithm(std::string_view dottedOid, std::string_view params) {
  return seq({oid(dottedOid), params});
}

std::string extension(std::string_view dottedOid, std::string_view value, bool critical) {
  return seq({oid(dottedOid), critical ? boolean(true) : "", octets(value)});
}

std::string spki(std::string_view algorithmIdentifier, std::string_view key, int unusedBits) {
  return seq({algorithmIdentifier, bitString(key, unusedBits)});
}

std::string spkiOf(const testcerts::Key& key) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(static_cast<EVP_PKEY*>(key.pkey.get()), &der);
  if (len <= 0) throw std::runtime_error("derbuild: i2d_PUBKEY failed");
  std::string out(reinterpret_cast<char*>(der), size_t(len));
  OPENSSL_free(der);
  return out;
}

std::string p256Point() {
  // The P-256 SubjectPublicKeyInfo ends with the 65-byte point.
  std::string info = spkiOf(testcerts::ecKey("P-256"));
  return info.substr(info.size() - 65);
}

std::string tbs(const Fields& f) {
  std::string info = f.subjectPublicKeyInfo;
  if (info.empty()) info = spkiOf(testcerts::ecKey("P-256"));
  std::string extensions;
  if (!f.extensions.empty()) extensions = ctx(3, seqOf(f.extensions));
  if (!f.extensionsRaw.empty()) extensions = f.extensionsRaw;
  return seq({f.version, f.serial, f.signature, f.issuer, f.validity, f.subject, info,
              f.issuerUniqueId, f.subjectUniqueId, extensions});
}

std::string cert(const Fields& f) {
  const std::string& outer = f.outerSignature.empty() ? f.signature : f.outerSignature;
  return seq({tbs(f), outer, f.signatureValue}) + f.trailing;
}

}  // namespace derbuild
