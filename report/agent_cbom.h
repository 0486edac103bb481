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

}  // namespace report
