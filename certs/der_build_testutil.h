// Test-only: writes DER by hand, so that tests can build certificates with
// exactly the fault they are about. Every helper returns encoded bytes in a
// std::string; lengths are written in the minimal definite form.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "certs/test_certs.h"

namespace derbuild {

std::string tlv(uint8_t tag, std::string_view contents);
std::string seq(std::initializer_list<std::string_view> items);
std::string seqOf(const std::vector<std::string>& items);
std::string set(std::initializer_list<std::string_view> items);
// [n] EXPLICIT, or the IMPLICIT tag of a constructed type.
std::string ctx(int n, std::string_view contents);
// [n] IMPLICIT of a primitive type.
std::string ctxPrim(int n, std::string_view contents);

std::string integer(int64_t value);
// A non-negative INTEGER from big-endian magnitude bytes (a zero byte is
// put in front when the top bit is set).
std::string unsignedInteger(std::string_view magnitude);
std::string boolean(bool value);
std::string null();
std::string octets(std::string_view bytes);
std::string bitString(std::string_view bits, int unusedBits = 0);
std::string oid(std::string_view dotted);
std::string utf8(std::string_view s);
std::string printable(std::string_view s);
std::string ia5(std::string_view s);
std::string utcTime(std::string_view s);
std::string generalizedTime(std::string_view s);

// Name from (dotted OID, encoded value) pairs, one attribute per RDN.
std::string name(const std::vector<std::pair<std::string, std::string>>& attributes);
std::string algorithm(std::string_view dottedOid, std::string_view params = "");
std::string extension(std::string_view dottedOid, std::string_view value, bool critical = false);
std::string spki(std::string_view algorithmIdentifier, std::string_view key, int unusedBits = 0);
// The SubjectPublicKeyInfo OpenSSL writes for the key.
std::string spkiOf(const testcerts::Key& key);
// The subjectPublicKey bytes of a P-256 key (0x04 || X || Y).
std::string p256Point();

// The fields of a certificate, each already encoded; an empty string leaves
// an optional field out. Defaults make a valid v3 certificate with a P-256
// key and no extensions.
struct Fields {
  std::string version = ctx(0, integer(2));
  std::string serial = integer(1);
  std::string signature = algorithm("1.2.840.10045.4.3.2");
  std::string issuer = name({{"2.5.4.3", utf8("Test Issuer")}});
  std::string validity = seq({utcTime("240101000000Z"), utcTime("300101000000Z")});
  std::string subject = name({{"2.5.4.3", utf8("example.test")}});
  std::string subjectPublicKeyInfo;  // empty: a P-256 key
  std::string issuerUniqueId;
  std::string subjectUniqueId;
  std::vector<std::string> extensions;  // each an Extension; none: no [3]
  std::string extensionsRaw;            // the whole [3] field, when not empty
  std::string outerSignature;           // empty: same as signature
  std::string signatureValue = bitString("\x01\x02\x03");
  std::string trailing;  // bytes after the certificate
};

std::string tbs(const Fields& f);
std::string cert(const Fields& f);

}  // namespace derbuild
