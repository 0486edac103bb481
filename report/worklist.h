// The work list: what to act on, one CSV row per machine and asset, for
// import into a ticketing system. An asset is on it when it is broken now,
// a quantum-vulnerable certificate still valid after its first deadline, a
// quantum-vulnerable TLS endpoint, or a gap in the machine's coverage. A
// certificate known to be a trust anchor is never on it.
#pragma once

#include <string>

#include "cbom/model.h"

namespace report {

// The header row's fields, in order.
inline constexpr const char* kWorklistColumns[] = {"machine", "tier",   "deadline", "asset",
                                                   "name",    "sha256", "where",    "reason"};

// The whole file: a header row, then the rows by machine, then tier, then
// deadline, then asset, name and fingerprint (compared as bytes). Fields
// are quoted as RFC 4180 says; a field from the inputs that begins with
// "=", "+", "-" or "@" gets a leading "'", so that a spreadsheet does not
// run it as a formula.
std::string writeWorklist(const cbom::Inventory& inv);

}  // namespace report
