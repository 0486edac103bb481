// The warnings of evidence files and agent CBOMs are texts anyone can
// write; the coverage judgement reads them by their prefixes, and reads
// scan times to find stale scans. Arbitrary bytes as a warning, and as two
// scan times (the first 40 bytes, when there are as many): a gap's parts
// lie within the warning and put it back together, and a time is read
// exactly when the calendar's reader takes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cbom/coverage.h"
#include "cbom_check.h"
#include "inventory/utc_time.h"
#include "inventory/warnings.h"

namespace {

bool within(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view warning = bytes;
  const cbom::Gap gap = cbom::classifyWarning(warning);
  fuzzcheck::check(within(gap.Detail, warning) && within(gap.Target, warning));
  fuzzcheck::check(gap.Kind != cbom::GapKind::Other || gap.Detail == warning);
  fuzzcheck::check(std::string_view(cbom::gapWord(gap.Kind)).size() > 0 &&
                   std::string_view(cbom::gapId(gap.Kind)).size() > 0);
  if (gap.Kind == cbom::GapKind::UnreachableEndpoint) {
    if (warning.starts_with(inventory::kNoPeerCertificate)) {
      fuzzcheck::check(std::string(inventory::kNoPeerCertificate) + std::string(gap.Target) ==
                       warning);
    } else {
      // "<target> (<error>)", or the target alone, whose text then holds
      // no " (" before a closing ")".
      fuzzcheck::check(within(gap.Error, warning));
      const std::string prefix(inventory::kEndpointUnavailable);
      const std::string both =
          prefix + std::string(gap.Target) + " (" + std::string(gap.Error) + ")";
      fuzzcheck::check(both == warning ||
                       (gap.Error.empty() && prefix + std::string(gap.Target) == warning));
      fuzzcheck::check(gap.Target.find(" (") == std::string_view::npos || both != warning);
    }
  }
  if (size >= 40) {
    const std::string_view a = warning.substr(0, 20), b = warning.substr(20, 20);
    inventory::CivilTime ta, tb;
    const bool both = inventory::parseRfc3339(a, &ta) && inventory::parseRfc3339(b, &tb);
    const int64_t days = cbom::daysBefore(a, b);
    if (!both) {
      fuzzcheck::check(days == -1);
    } else {
      const int64_t seconds = inventory::unixFromCivil(tb) - inventory::unixFromCivil(ta);
      fuzzcheck::check(days == (seconds > 0 ? seconds / 86400 : 0));
    }
  }
  return 0;
}
