// The agent's CBOM is built from certificates of files, stores and TLS
// peers: arbitrary bytes as one certificate file, then the CBOM of the run.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agentbom/agentbom.h"
#include "certs/blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  inventory::Inventory inv;
  inventory::Facts facts;
  inv.facts = &facts;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  certs::parsePublicCerts(inv, bytes, "Selected certificate directory: f.pem",
                          "Selected certificate directory");
  inventory::sortAssets(inv);
  agentbom::Run run{"Korvanel Local Agent", "0.1.0",       "fuzz",
                    "2026-01-01T00:00:00Z", "linux/amd64", ""};
  cbom::Inventory model = agentbom::buildInventory(inv, facts, run);
  // Every record's certificate is a component that knows its key algorithm.
  size_t records = inv.assets ? inv.assets->size() : 0;
  if (model.Certificates.size() != records) __builtin_trap();
  for (const auto& [fingerprint, cert] : model.Certificates) {
    if (!model.Algorithms.count(cert.KeyAlgorithmRef)) __builtin_trap();
  }
  std::string doc = agentbom::encodeCbom(inv, facts, run);
  if (doc.empty() || doc.back() != '\n') __builtin_trap();
  return 0;
}
