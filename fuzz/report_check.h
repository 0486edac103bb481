// Shared by the evidence reader fuzz targets: what an accepted document
// must satisfy, and that the CBOM made of it is well-formed JSON.
#pragma once

#include <simdjson.h>

#include <cstdlib>
#include <string>

#include "cbom/writer.h"
#include "report/evidence_reader.h"
#include "report/fleet.h"

namespace fuzzcheck {

inline void check(bool ok) {
  if (!ok) std::abort();
}

inline void checkAccepted(const report::Document& doc) {
  report::Fleet fleet;
  for (const report::Record& r : doc.Records) {
    check(!r.Algorithm.empty());
    check(r.Fingerprint.empty() || r.Fingerprint.size() == 64);
    check(r.Fingerprint.empty() || r.NotAfterDate.size() == 10);
  }
  report::addDocument(&fleet, "fuzz", doc);
  report::addDocument(&fleet, "fuzz-2", doc);
  report::finish(&fleet);
  std::string cbom = cbom::writeCbom(fleet.Inv, {"korvanel-report", "0.1.0"});
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  check(parser.parse(cbom).get(root) == simdjson::SUCCESS);
  check(cbom.back() == '\n');
}

}  // namespace fuzzcheck
