// What a run sees beyond its records, for outputs richer than the evidence
// file: the certificates themselves and the details of each TLS handshake.
// Kept only when a caller asks for them; the records are never changed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace inventory {

// One successful TLS probe.
struct EndpointFacts {
  std::string target;              // the target text, as in the records' Service
  std::string version;             // "TLS 1.2", "TLS 1.3"
  std::string suite;               // the cipher suite's registry name
  uint16_t suiteCode = 0;          // its two-byte identifier
  std::string group;               // the negotiated key-exchange group's registry name, or empty
  std::string signatureScheme;     // the server's handshake signature scheme, or empty
  std::vector<std::string> chain;  // fingerprints of the certificates, in the order sent
};

struct Facts {
  // The DER encoding of every certificate recorded, by SHA-256 fingerprint.
  std::map<std::string, std::string> certificates;
  // Every probe that recorded a chain, in probing order.
  std::vector<EndpointFacts> endpoints;
};

}  // namespace inventory
