// The fleet month by month, as the report's trend shows it: assets by
// tier, endpoints with a post-quantum key exchange, machines scanned.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cbom/model.h"

namespace report {

struct TrendMonth {
  std::string Month;               // YYYY-MM
  size_t Tiers[4] = {0, 0, 0, 0};  // certificates and endpoints by cbom::Tier
  size_t PostQuantumEndpoints = 0;
  size_t Endpoints = 0;
  size_t Machines = 0;  // machines with a scan in the month
};

// The tier counts and endpoints of the fleet at the end of a month; month
// and machines are the caller's.
void countTrend(const cbom::Inventory& inv, TrendMonth* month);

// The last day of a month, YYYY-MM-DD, for YYYY-MM.
std::string lastDayOfMonth(const std::string& month);

}  // namespace report
