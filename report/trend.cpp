#include "report/trend.h"

#include "cbom/tier.h"
#include "inventory/utc_time.h"

namespace report {

void countTrend(const cbom::Inventory& inv, TrendMonth* month) {
  const std::string asOf = cbom::asOfDate(inv);
  for (const auto& [fingerprint, cert] : inv.Certificates) {
    ++month->Tiers[static_cast<size_t>(cbom::assessCertificate(inv, cert, asOf).Level)];
  }
  for (const auto& [key, e] : inv.Endpoints) {
    ++month->Tiers[static_cast<size_t>(cbom::assessEndpoint(e).Level)];
    ++month->Endpoints;
    if (cbom::endpointStatus(e) == cbom::QuantumStatus::Resistant) ++month->PostQuantumEndpoints;
  }
}

std::string lastDayOfMonth(const std::string& month) {
  // A month the store holds came from a checked scan time, but the store
  // is a file its users may edit: anything else is given back as it is.
  inventory::CivilTime first;
  if (month.size() != 7 || !inventory::parseUtcDate(month + "-01", &first)) return month;
  return month + "-" + std::to_string(inventory::daysInMonth(first.year, first.month));
}

}  // namespace report
