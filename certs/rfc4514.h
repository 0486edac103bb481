// Distinguished names as RFC 4514 strings: every RDN of the name as the
// certificate holds it (the last first, as the RFC orders them), the values
// of a multi-valued RDN joined by "+", nothing grouped or dropped. For the
// CBOM's subjectName and issuerName, so that an issuer text matches the
// subject text of the certificate that issued it.
#pragma once

#include <string>

#include "certs/der.h"

namespace certs {

// The RFC 4514 string of a Name's RDNSequence, given as its contents octets.
// Types of RFC 4514's table (CN, L, ST, O, OU, C, STREET, DC, UID) go by
// their short names, others by their dotted identifiers with the value's
// encoding as "#" and hex. String values are decoded to UTF-8, a
// TeletexString as Latin-1 (as the major libraries read one). false when
// the name does not read as a Name.
[[nodiscard]] bool rfc4514Name(der::Bytes rdnSequence, std::string* out);

// The RFC 4514 strings of a certificate's subject and issuer, from its DER.
// false when the certificate does not read as far as its subject.
[[nodiscard]] bool certificateNames(der::Bytes certificate, std::string* subject,
                                    std::string* issuer);

}  // namespace certs
