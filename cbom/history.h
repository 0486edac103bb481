// A fleet's history as the inventory store keeps it: the fleet month by
// month, and what changed between two dates, machine by machine. The store's
// reports compute them (report/trend, report/changes) and the HTML writer
// shows them.
#pragma once

#include <cstddef>
#include <string>

namespace cbom {

struct TrendMonth {
  std::string Month;               // YYYY-MM
  size_t Tiers[4] = {0, 0, 0, 0};  // certificates and endpoints by cbom::Tier
  size_t PostQuantumEndpoints = 0;
  size_t Endpoints = 0;
  size_t Machines = 0;  // machines with a scan in the month
};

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

}  // namespace cbom
