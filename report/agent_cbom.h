// The CBOMs the agent itself writes (its -cbom option), read back as inputs
// beside evidence files. They carry what the evidence cannot: every
// certificate's serial number, issuer, validity to the second, signature
// algorithm and a key algorithm named by its identifier, and each TLS
// endpoint's negotiated group and signature scheme.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cbom/model.h"
#include "report/fleet.h"

namespace report {

// Whether an input's bytes are a CycloneDX document rather than an evidence
// file: a JSON object whose first member is not the evidence's "tool" and
// that has a "bomFormat" member at the top.
bool isCbom(std::string_view data, size_t paddedSize);

// Whether data begins as the CBOM writer begins a CBOM of the named tool
// (a name that JSON writes as it is): korvanel-report's own CBOMs, which
// may be saved beside the evidence they were made of. Only the first bytes
// are looked at, so that a CBOM of any size is known.
bool isCbomOf(std::string_view data, std::string_view tool);

// One agent run's CBOM: its single machine and what it found.
struct AgentCbom {
  std::string Machine;  // the name the agent gave (its evidence file's base name)
  cbom::Inventory Inv;  // occurrences name that machine
};

// Reads a CBOM the agent wrote. A CBOM of any other tool (korvanel-report's
// own included), of another CycloneDX version or of another shape is
// refused. data is followed by padding as for readEvidence. On failure
// returns false with *err set to "<place>: <what is wrong>".
bool readAgentCbom(std::string_view data, size_t paddedSize, AgentCbom* out, std::string* err);

// Adds an agent CBOM to the fleet as the given machine. Where the fleet
// already holds the same certificate or endpoint (from that machine's
// evidence, say), the CBOM's facts are added to it and nothing is counted
// twice; a key algorithm the CBOM names wins over one the evidence could
// not.
void addAgentCbom(Fleet* fleet, std::string_view machine, const AgentCbom& run);

// The same for an input described by part (its path, name and bytes; the
// scan's facts are the CBOM's). Returns its index.
uint32_t addAgentCbom(Fleet* fleet, Part part, const AgentCbom& run);

// Leaves out the algorithms no certificate or endpoint refers to any more:
// the unknown key of an evidence record that an agent CBOM has named.
void dropUnusedAlgorithms(cbom::Inventory* inv);

}  // namespace report
