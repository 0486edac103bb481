// A server's Certificate handshake message, as the probe splits it before
// judging each certificate. Every piece must lie inside the message.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "certs/x509.h"
#include "collectors/tls_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool tls13 = data[0] & 1;
  certs::Bytes message(data + 1, size - 1);
  std::vector<certs::Bytes> certs;
  if (!collectors::certificatesSent(message, tls13, &certs)) return 0;
  for (certs::Bytes c : certs) {
    if (c.empty() || c.data() < message.data() ||
        c.data() + c.size() > message.data() + message.size())
      __builtin_trap();
    certs::Certificate parsed;
    certs::parseCertificate(c, &parsed);
  }
  return 0;
}
