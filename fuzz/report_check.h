// Shared by the evidence reader fuzz targets: what an accepted document
// must satisfy, and that the CBOM made of it keeps the writer's promises
// (fuzz/cbom_check).
#pragma once

#include <string>

#include "cbom/writer.h"
#include "cbom_check.h"
#include "report/evidence_reader.h"
#include "report/fleet.h"

namespace fuzzcheck {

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
  checkCbom(cbom);
}

}  // namespace fuzzcheck
