// The fleet month by month, as the report's trend shows it: assets by
// tier, endpoints with a post-quantum key exchange, machines scanned.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cbom/history.h"
#include "cbom/model.h"

namespace report {

using cbom::TrendMonth;

// The tier counts and endpoints of the fleet at the end of a month; month
// and machines are the caller's.
void countTrend(const cbom::Inventory& inv, TrendMonth* month);

// The last day of a month, YYYY-MM-DD, for YYYY-MM.
std::string lastDayOfMonth(const std::string& month);

}  // namespace report
