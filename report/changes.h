// What changed in a fleet between two dates, machine by machine:
// certificates and TLS endpoints that appeared or went away, and those that
// moved between tiers (cbom/tier).
#pragma once

#include <string>
#include <vector>

#include "cbom/model.h"

namespace report {

// The words of Change::What.
inline constexpr char kAppeared[] = "appeared";
inline constexpr char kGone[] = "gone";
inline constexpr char kTierChanged[] = "tier-changed";

struct Change {
  std::string Machine;
  std::string What;   // kAppeared, kGone, kTierChanged
  std::string Kind;   // "machine", "certificate", "endpoint"
  std::string Asset;  // the certificate's fingerprint, the endpoint's target; empty for a machine
  // The certificate's subject; the endpoint's version, suite and group (the
  // group where known); for a target that moved, how its groups moved
  // ("x25519 became X25519MLKEM768"; "became X25519MLKEM768" where the
  // group was not known before), empty when they did not.
  std::string Name;
  std::string Before;  // its tier then, cbom::TierText::Id ("" when it was not there)
  std::string After;   // and now
  friend auto operator<=>(const Change&, const Change&) = default;
};

// The changes from before to after, sorted by machine, kind, asset, name
// and what. A certificate counts per machine that holds it, its tier at
// each inventory's own date; an endpoint by machine, target, version and
// suite; a certificate, or an endpoint's target, that both hold in other
// tiers (the tiers of a target's endpoints, joined) is kTierChanged.
std::vector<Change> fleetChanges(const cbom::Inventory& before, const cbom::Inventory& after);

// The changes as CSV: a header row and one row per change.
std::string changesCsv(const std::vector<Change>& changes);

}  // namespace report
