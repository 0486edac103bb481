// What changed in a fleet between two dates, machine by machine:
// certificates and TLS endpoints that appeared or went away, and those whose
// quantum status moved.
#pragma once

#include <string>
#include <vector>

#include "cbom/history.h"
#include "cbom/model.h"

namespace report {

using cbom::Change;

// The changes from before to after, sorted by machine, kind, asset, name
// and what. A certificate counts per machine that holds it; an endpoint by
// machine, target, version and suite, and its status by its key exchange;
// an endpoint's target that both hold with another status is
// "status-changed".
std::vector<Change> fleetChanges(const cbom::Inventory& before, const cbom::Inventory& after);

// The changes as CSV: a header row and one row per change.
std::string changesCsv(const std::vector<Change>& changes);

}  // namespace report
