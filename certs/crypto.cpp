#include "certs/crypto.h"

#include <openssl/crypto.h>

namespace certs {

void initCrypto() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }

}  // namespace certs
