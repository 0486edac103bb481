// Rolls the evidence of many machines up into one inventory. Each
// certificate is kept once, by fingerprint, with the list of places it was
// seen; each endpoint once per machine. Memory grows with the number of
// distinct assets and places, not with the number of files read.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cbom/model.h"
#include "report/evidence_reader.h"

namespace report {

struct Fleet {
  cbom::Inventory Inv;
  // The certificates each endpoint presented, by machine and target: the
  // position in the chain and the fingerprint.
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<uint32_t, std::string>>>
      Chains;
  // The certificates by fingerprint again, for the lookup once per record.
  std::unordered_map<std::string_view, cbom::Certificate*> ByFingerprint;
  // The bom-ref each algorithm text of the evidence classifies to.
  std::unordered_map<std::string, const std::string*> KeyRefs;
};

// Adds one evidence file of the named machine.
void addDocument(Fleet* fleet, std::string_view machine, const Document& doc);

// Orders what was added so that the inventory no longer depends on the
// order of the inputs, and gives each endpoint its chain.
void finish(Fleet* fleet);

// The target and the chain position of a TLS certificate record's service:
// "host:port" is position 0, "host:port chain-depth-N" position N.
std::pair<std::string_view, uint32_t> splitChainService(std::string_view service);

}  // namespace report
