// korvanel-report reads CBOMs that claim to be the agent's: arbitrary bytes
// through the recogniser, the reader and the roll-up, then the CBOM, which
// must keep the writer's promises (fuzz/cbom_check) whatever was read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cbom/classify.h"
#include "cbom/writer.h"
#include "cbom_check.h"
#include "report/agent_cbom.h"
#include "report/evidence_reader.h"
#include "report/fleet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string buffer(reinterpret_cast<const char*>(data), size);
  buffer.append(report::kReadPadding, '\0');
  std::string_view bytes(buffer.data(), size);
  report::isCbom(bytes, buffer.size());
  report::AgentCbom run;
  std::string err;
  if (!report::readAgentCbom(bytes, buffer.size(), &run, &err)) {
    if (err.empty()) __builtin_trap();
    return 0;
  }
  // Every algorithm is what the table makes of its name, whatever the
  // input claimed of it.
  for (const auto& [ref, a] : run.Inv.Algorithms) {
    if (cbom::algorithmRef(a) != ref || cbom::classifyStated(a.Name, "", "") != a) __builtin_trap();
  }
  // Twice under one name: the second adds nothing.
  report::Fleet fleet;
  report::addAgentCbom(&fleet, run.Machine, run);
  report::Fleet twice;
  report::addAgentCbom(&twice, run.Machine, run);
  report::addAgentCbom(&twice, run.Machine, run);
  report::finish(&fleet);
  report::finish(&twice);
  std::string once = cbom::writeCbom(fleet.Inv, {"korvanel-report", "0.1.0"});
  fuzzcheck::checkCbom(once);
  if (once != cbom::writeCbom(twice.Inv, {"korvanel-report", "0.1.0"})) __builtin_trap();
  return 0;
}
