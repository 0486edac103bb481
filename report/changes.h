// What changed in a fleet between two dates, machine by machine:
// certificates and TLS endpoints that appeared or went away, and those that
// moved between tiers (cbom/tier).
#pragma once

#include <string>
#include <vector>

#include "cbom/history.h"
#include "cbom/model.h"

namespace report {

using cbom::Change;
using cbom::kAppeared;
using cbom::kGone;
using cbom::kTierChanged;

// The changes from before to after, sorted by machine, kind, asset, name
// and what. A certificate counts per machine that holds it, its tier at
// each inventory's own date; an endpoint by machine, target, version and
// suite; a certificate, or an endpoint's target, that both hold in other
// tiers (the tiers of a target's endpoints, joined) is kTierChanged.
std::vector<Change> fleetChanges(const cbom::Inventory& before, const cbom::Inventory& after);

// The changes as CSV: a header row and one row per change.
std::string changesCsv(const std::vector<Change>& changes);

}  // namespace report
