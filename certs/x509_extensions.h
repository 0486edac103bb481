// Private to the certificate reader: what x509.cpp (certificate, TBS,
// SubjectPublicKeyInfo, Name) and x509_extensions.cpp (the syntax checks of
// extensions) share. Not for use outside certs/.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "certs/der.h"
#include "certs/x509.h"
#include "inventory/oids.h"

namespace certs::internal {

template <size_t N>
bool equals(der::Bytes a, const uint8_t (&b)[N]) {
  return a.size() == N && std::equal(a.begin(), a.end(), b);
}

// Whether the contents octets of an object identifier are those of oid.
inline bool equals(der::Bytes a, const inventory::Oid& oid) {
  return a.size() == oid.Der.size() &&
         std::equal(a.begin(), a.end(), oid.Der.begin(),
                    [](uint8_t x, char y) { return x == static_cast<uint8_t>(y); });
}

// Reads a SEQUENCE that is the whole of in and hands back its contents.
inline bool readWholeSequence(der::Bytes in, der::Reader* contents) {
  der::Reader outer(in);
  return outer.readElement(der::kSequence, contents) && outer.empty();
}

// How much of a Name to read: only its structure (names inside extensions),
// or its attributes too. A subject attribute whose type is too long to
// write out makes the name fail; in the issuer such an attribute is left
// out, as the issuer's text is not part of the record.
enum class NameRead { Structure, Issuer, Subject };

// In x509.cpp. in is the contents of the SET, or of the RDNSequence.
[[nodiscard]] bool parseRelativeDistinguishedName(der::Bytes in, NameRead mode,
                                                  std::vector<NameAttribute>* out);
[[nodiscard]] bool parseName(der::Bytes in, NameRead mode, std::vector<NameAttribute>* out);

// In x509_extensions.cpp. Checks the value (the contents of extnValue) of
// an extension with the given OID contents; where cert is given, keeps in
// it the cA flag and the key identifiers of the extensions that hold them.
[[nodiscard]] bool parseExtensionValue(der::Bytes oid, der::Bytes value,
                                       Certificate* cert = nullptr);

// Checks the whole Extensions SEQUENCE, each Extension and the values that
// parseExtensionValue knows: Refusal::None, BadExtension or
// DuplicateExtension. cert (when given) gets what parseExtensionValue keeps.
Refusal parseExtensions(der::Bytes in, Certificate* cert = nullptr);

}  // namespace certs::internal
