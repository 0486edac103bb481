// Finds the certificates in the bytes of one file or store entry.
#pragma once

#include <string_view>

#include "inventory/inventory.h"

namespace certs {

// Reads PEM "CERTIFICATE" blocks and records each certificate that parses;
// when none does, tries the whole data as one DER certificate. Returns the
// number of certificates certAsset took (duplicates included).
int parsePublicCerts(inventory::RunInventory& inv, std::string_view data, std::string_view service,
                     std::string_view source);

}  // namespace certs
