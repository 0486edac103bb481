// The agent's own CBOM: the run's records together with what only the agent
// sees (the certificates themselves, the negotiated key-exchange group and
// signature scheme), in the fleet report's model, so that a certificate
// gets the same component and bom-ref from either program.
#pragma once

#include <string>

#include "cbom/model.h"
#include "inventory/facts.h"
#include "inventory/inventory.h"

namespace agentbom {

// Who ran and when, as the evidence file states it.
struct Run {
  std::string Tool;       // "Korvanel Local Agent"
  std::string Version;    // "0.1.0"
  std::string Machine;    // the name the machine goes by in the CBOM
  std::string ScannedAt;  // the evidence file's scannedAt
  std::string Platform;   // the evidence file's platform
  std::string Hostname;   // the machine's own DNS host name; empty when not known
};

// The machine's name for a run whose evidence went to outPath: the file's
// base name without its last extension (HOST01.json is HOST01), the same
// name korvanel-report gives that evidence file.
std::string machineName(const std::string& outPath);

// The run in the report's model. Certificate records become occurrences of
// their certificate. Each distinct negotiation the probes saw (version,
// suite, group, signature scheme and chain) becomes one endpoint, numbered
// by cbom::numberNegotiations where one target gave several; a probe that
// repeats one seen before adds nothing. A record whose certificate is not
// among the facts is left out.
cbom::Inventory buildInventory(const inventory::RunInventory& inv, const inventory::Facts& facts,
                               const Run& run);

// Names in the run's machine the SHA-256 (lower-case hex) of the evidence
// file the same run wrote, by which korvanel-report pairs the two.
void setEvidenceSha256(cbom::Inventory* model, const Run& run, const std::string& sha256);

// The CBOM of the run as JSON text ending in a line feed: of the model
// buildInventory made, or straight from the run's records and facts.
std::string encodeCbom(const cbom::Inventory& model, const Run& run);
std::string encodeCbom(const inventory::RunInventory& inv, const inventory::Facts& facts,
                       const Run& run);

// Creates path holding text, whole or not at all (platform::writeNewFile):
// never through a link, never over anything that exists, permission 0600.
// On failure returns false with *err set, and nothing is left at the path.
[[nodiscard]] bool saveText(const std::string& path, const std::string& text, std::string* err);

}  // namespace agentbom
