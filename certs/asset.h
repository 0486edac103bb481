// Turns a parsed certificate into an asset record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "certs/x509.h"
#include "inventory/inventory.h"

namespace certs {

// "RSA-2048", "ECDSA-P-256", "Ed25519", else the algorithm code's name
// ("RSA", "DSA", "ECDSA", "Ed25519") or its decimal number. Never empty.
std::string algorithm(const Certificate& cert);

// The subject's last common name if non-empty, else the subject as a
// distinguished-name string; cut to its first 140 bytes.
std::string subjectName(const Certificate& cert);

// The issuer as a distinguished-name string in the form of
// distinguishedName, whole (not cut).
std::string issuerName(const Certificate& cert);

// The subject as a distinguished-name string in the fixed group order
// SERIALNUMBER, CN, OU, O, POSTALCODE, STREET, L, ST, C, then other types.
std::string distinguishedName(const std::vector<NameAttribute>& subject);

// A time in seconds since 1970-01-01T00:00:00Z as its UTC date YYYY-MM-DD.
std::string expiryDate(int64_t notAfter);

// The lower-case hexadecimal SHA-256 of the bytes (64 digits) into *hex;
// false, with *hex untouched, when the crypto library failed.
[[nodiscard]] bool sha256Hex(std::string_view data, std::string* hex);

// Builds the certificate's record and offers it to the inventory. An empty
// service is replaced by the subject name. Returns false, offering nothing,
// when the certificate's fingerprint could not be made.
bool certAsset(inventory::RunInventory& inv, const Certificate& cert, std::string_view service,
               std::string_view source, std::string_view protocol, std::string_view suite);

}  // namespace certs
