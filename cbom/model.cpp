#include "cbom/model.h"

#include <algorithm>
#include <tuple>

#include "cbom/coverage.h"

namespace cbom {
namespace {

// Percent-encodes "%", "/" and every byte outside printable ASCII, so that
// parts joined with "/" stay apart.
std::string refPart(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '/') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

uint32_t internText(Inventory* inv, std::string_view text) {
  auto it = inv->TextIndex.find(text);
  if (it != inv->TextIndex.end()) return it->second;
  uint32_t index = static_cast<uint32_t>(inv->Texts.size());
  inv->Texts.emplace_back(text);
  inv->TextIndex.emplace(inv->Texts.back(), index);
  return index;
}

void normalize(Inventory* inv) {
  // Each text's rank among the texts as bytes, equal texts alike: comparing
  // ranks orders and tells apart as comparing the texts does, and cheaper.
  const std::vector<std::string>& t = inv->Texts;
  std::vector<uint32_t> order(t.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&t](uint32_t a, uint32_t b) { return t[a] < t[b]; });
  std::vector<uint32_t> rank(t.size());
  for (uint32_t i = 1; i < order.size(); ++i) {
    rank[order[i]] = rank[order[i - 1]] + (t[order[i]] != t[order[i - 1]]);
  }
  auto key = [&rank](const Occurrence& o) {
    return std::make_tuple(rank[o.Machine], rank[o.Service], rank[o.Source]);
  };
  for (auto& [fingerprint, cert] : inv->Certificates) {
    std::vector<Occurrence>& occ = cert.Occurrences;
    std::sort(occ.begin(), occ.end(),
              [&key](const Occurrence& a, const Occurrence& b) { return key(a) < key(b); });
    occ.erase(
        std::unique(occ.begin(), occ.end(),
                    [&key](const Occurrence& a, const Occurrence& b) { return key(a) == key(b); }),
        occ.end());
  }
}

Summary summarize(const Inventory& inv) {
  Summary s;
  s.Machines = inv.Machines.size();
  s.Certificates = inv.Certificates.size();
  s.Endpoints = inv.Endpoints.size();
  const std::string latest = latestScan(inv);
  for (const auto& [name, machine] : inv.Machines) {
    Coverage c = coverageOf(machine, latest);
    if (c == Coverage::Gaps) ++s.MachinesWithGaps;
    if (c == Coverage::Unknown) ++s.MachinesCoverageUnknown;
  }
  for (const auto& [fingerprint, cert] : inv.Certificates) {
    auto it = inv.Algorithms.find(cert.KeyAlgorithmRef);
    QuantumStatus status = it == inv.Algorithms.end() ? QuantumStatus::Unknown : it->second.Status;
    if (status == QuantumStatus::Vulnerable) ++s.QuantumVulnerable;
    if (status == QuantumStatus::Unknown) ++s.Unknown;
  }
  return s;
}

std::string endpointKey(const Endpoint& e) {
  std::string key = e.Machine;
  key += '\0';
  key += e.Target;
  key += '\0';
  key += e.Version;
  key += '\0';
  key += e.Suite;
  return key;
}

std::string certificateRef(const std::string& fingerprint) {
  return "crypto/certificate/sha256:" + fingerprint;
}

std::string machineRef(const std::string& name) { return "machine/" + refPart(name); }

std::string endpointRef(const Endpoint& e) {
  return "crypto/protocol/tls/" + refPart(e.Machine) + "/" + refPart(e.Target) + "/" +
         refPart(e.Version) + "/" + refPart(e.Suite);
}

}  // namespace cbom
