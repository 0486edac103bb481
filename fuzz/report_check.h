// Shared by the evidence reader fuzz targets: what an accepted document
// must satisfy, and that the CBOM made of it keeps the writer's promises
// (fuzz/cbom_check).
#pragma once

#include <string>
#include <string_view>

#include "cbom/writer.h"
#include "cbom_check.h"
#include "inventory/evidence_text.h"
#include "report/evidence_reader.h"
#include "report/fleet.h"

namespace fuzzcheck {

// The bytes the agent held for a text it wrote: a U+FFFD stands for the
// one byte its writers could not write as UTF-8.
inline size_t agentBytes(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i, ++n) {
    if (s.substr(i, 3) == "\xef\xbf\xbd") i += 2;
  }
  return n;
}

// Every accepted record is within what the agent can write.
inline void checkBounds(const report::Record& r) {
  check(agentBytes(r.Subject) <= inventory::kMaxSubjectBytes);
  check(agentBytes(r.Service) <= inventory::kMaxTargetBytes + inventory::kChainDepth.size() +
                                     inventory::kMaxChainDepthDigits);
  check(r.Suite.size() <= 64 && r.Algorithm.size() <= 64);
}

inline void checkAccepted(const report::Document& doc) {
  report::Fleet fleet;
  for (const report::Record& r : doc.Records) {
    checkBounds(r);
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
