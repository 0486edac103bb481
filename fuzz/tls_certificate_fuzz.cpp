// A server's Certificate handshake message, as the probe splits it before
// judging each certificate. Every piece must lie inside the message. A
// chain whose every certificate parses is recorded as a probe records it:
// one record per certificate, in the order sent, and the endpoint's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "certs/x509.h"
#include "collectors/tls_probe.h"
#include "collectors/tls_targets.h"
#include "inventory/facts.h"
#include "inventory/inventory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool tls13 = data[0] & 1;
  certs::Bytes message(data + 1, size - 1);
  std::vector<certs::Bytes> certs;
  if (!collectors::certificatesSent(message, tls13, &certs)) return 0;
  collectors::TlsObservation seen;
  seen.version = tls13 ? 0x0304 : 0x0303;
  seen.suite = tls13 ? 0x1301 : 0xc02f;
  bool all = true;
  for (certs::Bytes c : certs) {
    if (c.empty() || c.data() < message.data() ||
        c.data() + c.size() > message.data() + message.size())
      __builtin_trap();
    certs::Certificate parsed;
    all = certs::parseCertificate(c, &parsed) && all;
    seen.chain.push_back(std::move(parsed));
  }
  if (!all || seen.chain.empty()) return 0;
  inventory::RunInventory inv;
  inventory::Facts facts;
  inv.facts = &facts;
  collectors::recordObservation(inv, "127.0.0.1:443", seen);
  // Repeated certificates are one record per place in the chain.
  if (!inv.assets || inv.assets->size() != seen.chain.size() + 1 || facts.endpoints.size() != 1 ||
      facts.endpoints[0].chain.size() != seen.chain.size())
    __builtin_trap();
  for (const inventory::Asset& a : *inv.assets) {
    if (a.Protocol != (tls13 ? "TLS 1.3" : "TLS 1.2") || a.Algorithm.empty()) __builtin_trap();
  }
  return 0;
}
