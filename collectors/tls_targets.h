// The TLS endpoint collector: probes the endpoints of the targets file one
// after another and records each one's certificate chain and negotiated
// parameters.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "collectors/targets.h"
#include "collectors/tls_probe.h"
#include "inventory/inventory.h"

namespace collectors {

// At most this many endpoint lines are probed per run.
inline constexpr int kMaxEndpoints = 100;

// Probes the endpoints listed in the file at path, each within
// kProbeTimeout. Every problem becomes a warning.
void scanTargets(inventory::RunInventory& inv, const std::string& path);
void scanTargets(inventory::RunInventory& inv, const std::string& path,
                 std::chrono::milliseconds timeout);

// The same with the probe supplied, so that the file rules can be seen
// without a network.
using ProbeFn = std::function<bool(const Endpoint&, TlsObservation*, std::string* err)>;
void scanTargetsWith(inventory::RunInventory& inv, const std::string& path, const ProbeFn& probe);

// Records one successful probe: each certificate in the order sent, then
// the endpoint record; warns instead when no certificate came.
void recordObservation(inventory::RunInventory& inv, const std::string& target,
                       const TlsObservation& seen);

}  // namespace collectors
