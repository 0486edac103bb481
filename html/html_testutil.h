// Test support for the HTML report's tests: inventories built the way the
// readers build them, and what the tests read back from a document.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "cbom/classify.h"
#include "cbom/model.h"
#include "cbom/writer.h"

namespace htmltest {

inline const cbom::ToolInfo kTool{"korvanel-report", "0.1.0"};

struct Place {
  std::string machine, service, source;
};

// Builds inventories the way the readers do: texts interned, algorithms
// classified, one entry per fingerprint.
struct Fleet {
  cbom::Inventory inv;

  void machine(const std::string& name, const std::string& scannedAt = "2026-06-01T10:00:00Z") {
    inv.Machines[name] = cbom::Machine{name, scannedAt, "windows/amd64", "", ""};
    inv.Machines[name].WarningsKnown = true;
  }

  void cert(const std::string& fingerprint, const std::string& subject, const std::string& date,
            const std::string& algorithm, const std::vector<Place>& places) {
    cbom::AlgorithmInfo info = cbom::classifyKey(algorithm);
    std::string ref = cbom::algorithmRef(info);
    inv.Algorithms[ref] = info;
    cbom::Certificate& c = inv.Certificates[fingerprint];
    c.Fingerprint = fingerprint;
    c.Subject = subject;
    c.NotAfterDate = date;
    c.KeyAlgorithmRef = ref;
    for (const Place& p : places) {
      if (!inv.Machines.count(p.machine)) machine(p.machine);
      c.Occurrences.push_back({cbom::internText(&inv, p.machine), cbom::internText(&inv, p.service),
                               cbom::internText(&inv, p.source)});
    }
  }

  // An endpoint as evidence gives it, or with the group and signature
  // scheme only the agent's own CBOM records.
  void endpoint(const std::string& machineName, const std::string& target,
                const std::string& version, const std::string& suite,
                const std::vector<std::string>& chain, const std::string& group = "",
                const std::string& scheme = "") {
    cbom::Endpoint e{machineName, target, version, suite, chain, group, scheme};
    inv.Endpoints[cbom::endpointKey(e)] = e;
  }
};

// A made-up fingerprint: n as 64 hex digits.
std::string fp(int n);

// The text between open and close from at on, and where it ends; npos
// when there is none.
std::string between(const std::string& s, const std::string& open, const std::string& close,
                    size_t* at);

// The rows of the table with the given id, each as its cells' raw HTML.
std::vector<std::vector<std::string>> tableRows(const std::string& html, const std::string& id);

// The text of the figure with the given key, "(missing)" when there is none.
std::string figure(const std::string& html, const std::string& key);

#ifdef KORVANEL_BINARY_DIR
// Keep a copy of a document for looking at by hand (in the build tree of a
// test program).
inline void keep(const std::string& name, const std::string& html) {
  std::ofstream(std::string(KORVANEL_BINARY_DIR) + "/" + name) << html;
}
#endif

// Every tag in the document is one the writer makes, with no event handler,
// no loading attribute and no link out of the document; no angle bracket
// stands outside a tag.
void expectOnlyOurMarkup(const std::string& html);

// Three machines, five certificates and two endpoints.
Fleet smallFleet();

}  // namespace htmltest
