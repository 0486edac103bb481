// The agent's CBOM is built from certificates of files, stores and TLS
// peers: arbitrary bytes as one certificate file (PEM, or one DER
// certificate), then the CBOM of the run, which must keep the writer's
// promises (fuzz/cbom_check) and read back through korvanel-report's reader
// of agent CBOMs as the same certificates.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "agentbom/agentbom.h"
#include "cbom_check.h"
#include "certs/blob.h"
#include "report/agent_cbom.h"
#include "report/evidence_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  inventory::RunInventory inv;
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
  fuzzcheck::checkCbom(doc);
  std::string padded = doc + std::string(report::kReadPadding, ' ');
  report::AgentCbom back;
  std::string err;
  if (!report::readAgentCbom(std::string_view(padded.data(), doc.size()), padded.size(), &back,
                             &err)) {
    std::fprintf(stderr, "the agent's CBOM does not read back: %s\n", err.c_str());
    __builtin_trap();
  }
  if (back.Machine != run.Machine || back.Inv.Certificates.size() != model.Certificates.size())
    __builtin_trap();
  for (const auto& [fingerprint, cert] : model.Certificates) {
    auto it = back.Inv.Certificates.find(fingerprint);
    if (it == back.Inv.Certificates.end() || it->second.NotAfter != cert.NotAfter ||
        it->second.NotBefore != cert.NotBefore ||
        it->second.KeyAlgorithmRef != cert.KeyAlgorithmRef)
      __builtin_trap();
  }
  return 0;
}
