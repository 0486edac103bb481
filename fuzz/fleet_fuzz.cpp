// A fleet is read from many inputs at once, and which scan of a machine
// stands, which are superseded, and which evidence file an agent CBOM
// pairs with all follow from what the inputs say. Arbitrary bytes as up to
// six inputs (cut at each "\n\x1e"; the first byte of each picks its
// machine name and whether the operator gave it), read as evidence or as
// an agent CBOM as korvanel-report reads them: the fleet's CBOM must keep
// the writer's promises (fuzz/cbom_check) and must not depend on the order
// of the inputs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cbom/writer.h"
#include "cbom_check.h"
#include "certs/asset.h"
#include "report/agent_cbom.h"
#include "report/evidence_reader.h"
#include "report/fleet.h"

namespace {

constexpr size_t kMaxInputs = 6;
constexpr std::string_view kCut = "\n\x1e";

struct Piece {
  std::string Machine;
  bool Named = false;
  std::string Bytes;  // followed by the reader's padding
  size_t Size = 0;
  std::string Sha256;
};

// Reads every piece in the order given into a fleet, finishes it, and
// returns its CBOM.
std::string fleetCbom(const std::vector<const Piece*>& pieces) {
  report::Fleet fleet;
  report::Reader reader;
  for (const Piece* p : pieces) {
    report::Part part;
    part.Path = "in/" + p->Machine + "-" + p->Sha256.substr(0, 8) + ".json";
    part.Machine = p->Machine;
    part.Named = p->Named;
    part.Size = p->Size;
    part.Sha256 = p->Sha256;
    std::string_view data = report::withoutBom(std::string_view(p->Bytes.data(), p->Size));
    const size_t padded = p->Bytes.size() - (p->Size - data.size());
    std::string err;
    if (report::isCbom(data, padded)) {
      report::AgentCbom run;
      if (!report::readAgentCbom(data, padded, &run, &err)) continue;
      part.Cbom = true;
      report::addAgentCbom(&fleet, std::move(part), run);
    } else {
      report::Document doc;
      if (!report::readEvidence(&reader, std::string_view(p->Bytes.data(), p->Size),
                                p->Bytes.size(), &doc, &err)) {
        continue;
      }
      part.Csv = doc.Csv;
      report::addDocument(&fleet, std::move(part), doc);
    }
  }
  report::finish(&fleet);
  return cbom::writeCbom(fleet.Inv, {"korvanel-report", "0.1.0"});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kMachines[] = {"HOST01", "HOST02", "host01", "korvanel-evidence"};
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<Piece> pieces;
  while (!rest.empty() && pieces.size() < kMaxInputs) {
    const size_t cut = rest.find(kCut);
    std::string_view piece = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + kCut.size());
    if (piece.empty()) continue;
    Piece p;
    const uint8_t pick = static_cast<uint8_t>(piece[0]);
    p.Machine = kMachines[pick % 4];
    p.Named = pick & 4;
    piece.remove_prefix(1);
    p.Size = piece.size();
    if (!certs::sha256Hex(piece, &p.Sha256)) return 0;
    p.Bytes.assign(piece);
    p.Bytes.append(report::kReadPadding, '\0');
    pieces.push_back(std::move(p));
  }
  std::vector<const Piece*> forward, backward;
  for (const Piece& p : pieces) forward.push_back(&p);
  backward.assign(forward.rbegin(), forward.rend());
  const std::string cbom = fleetCbom(forward);
  fuzzcheck::checkCbom(cbom);
  fuzzcheck::check(fleetCbom(backward) == cbom);
  return 0;
}
