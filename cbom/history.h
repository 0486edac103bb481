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

}  // namespace cbom
