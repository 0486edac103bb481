#include "report/trend.h"

#include "cbom/tier.h"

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
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month the store holds came from a checked scan time, but the store
  // is a file its users may edit: anything else is given back as it is.
  auto digits = [&month](size_t from, size_t n, int* value) {
    *value = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (month[i] < '0' || month[i] > '9') return false;
      *value = *value * 10 + (month[i] - '0');
    }
    return true;
  };
  int year = 0, m = 0;
  if (month.size() != 7 || month[4] != '-' || !digits(0, 4, &year) || !digits(5, 2, &m) || m < 1 ||
      m > 12) {
    return month;
  }
  int days = kDays[m - 1];
  if (m == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) days = 29;
  return month + "-" + std::to_string(days);
}

}  // namespace report
