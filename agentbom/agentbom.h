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
};

// The machine's name for a run whose evidence went to outPath: the file's
// base name without its last extension (HOST01.json is HOST01), the same
// name korvanel-report gives that evidence file.
std::string machineName(const std::string& outPath);

// The run in the report's model. Certificate records become occurrences of
// their certificate; each probe's facts become one endpoint. A record whose
// certificate is not among the facts is left out.
cbom::Inventory buildInventory(const inventory::Inventory& inv, const inventory::Facts& facts,
                               const Run& run);

// The CBOM of the run as JSON text ending in a line feed.
std::string encodeCbom(const inventory::Inventory& inv, const inventory::Facts& facts,
                       const Run& run);

// Creates path holding text, whole or not at all (platform::writeNewFile):
// never through a link, never over anything that exists, permission 0600.
// On failure returns false with *err set, and nothing is left at the path.
bool saveText(const std::string& path, const std::string& text, std::string* err);

}  // namespace agentbom
