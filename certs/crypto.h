// Process-wide set-up of the crypto library.
#pragma once

namespace certs {

// Initialises OpenSSL without loading any configuration file: neither the
// compiled-in one nor one named by OPENSSL_CONF. Call it before any other
// OpenSSL use; later calls do nothing.
void initCrypto();

}  // namespace certs
