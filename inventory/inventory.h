// The run's single store of results: asset records, warning texts and the
// keys that keep a record from being stored twice.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "inventory/facts.h"

namespace inventory {

// One cryptographic asset record. All fields are UTF-8 byte strings, in the
// order of the evidence file's columns and keys.
struct Asset {
  std::string Service;
  std::string Protocol;
  std::string Suite;
  std::string Algorithm;
  std::string Source;
  std::string Fingerprint;
  std::string Evidence;
};

// What one run of the agent found, as its evidence file lists it (the
// fleet's inventory that korvanel-report builds is cbom::Inventory). The
// lists start absent rather than empty: the evidence file writes an absent
// asset list as null and leaves out an absent warning list.
struct RunInventory {
  std::optional<std::vector<Asset>> assets;
  std::optional<std::vector<std::string>> warnings;
  std::unordered_set<std::string> seen;
  // When set, the collectors also keep their facts there (certificates and
  // TLS handshake details); the records are the same either way.
  Facts* facts = nullptr;
};

// The de-duplication key: Service|Protocol|Suite|Algorithm|Fingerprint,
// joined without escaping.
std::string assetKey(const Asset& asset);

// Offers a record. It is dropped when its Algorithm is empty or its key has
// been seen; otherwise it is appended to assets.
void add(RunInventory& inv, Asset asset);

// Appends a warning text. Warnings are never de-duplicated.
void warn(RunInventory& inv, std::string text);

// Sorts assets by Service|Algorithm|Fingerprint, compared as unsigned bytes.
void sortAssets(RunInventory& inv);

}  // namespace inventory
