// What changed in a fleet between two dates, machine by machine:
// certificates and TLS endpoints that appeared or went away, and those whose
// quantum status moved.
#pragma once

#include <string>
#include <vector>

#include "cbom/model.h"

namespace report {

struct Change {
  std::string Machine;
  std::string What;    // "appeared", "gone", "status-changed"
  std::string Kind;    // "machine", "certificate", "endpoint"
  std::string Asset;   // the certificate's fingerprint, the endpoint's target; empty for a machine
  std::string Name;    // the certificate's subject, the endpoint's version and suite
  std::string Before;  // its quantum status then ("" when it was not there)
  std::string After;   // and now
  friend auto operator<=>(const Change&, const Change&) = default;
};

// The changes from before to after, sorted by machine, kind, asset, name
// and what. A certificate counts per machine that holds it; an endpoint by
// machine, target, version and suite, and its status by its key exchange;
// an endpoint's target that both hold with another status is
// "status-changed".
std::vector<Change> fleetChanges(const cbom::Inventory& before, const cbom::Inventory& after);

// The changes as CSV: a header row and one row per change.
std::string changesCsv(const std::vector<Change>& changes);

}  // namespace report
