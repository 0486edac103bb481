#include "cbom/model.h"

#include <algorithm>
#include <tuple>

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
  auto it = inv->TextIndex.find(std::string(text));
  if (it != inv->TextIndex.end()) return it->second;
  uint32_t index = static_cast<uint32_t>(inv->Texts.size());
  inv->Texts.emplace_back(text);
  inv->TextIndex.emplace(inv->Texts.back(), index);
  return index;
}

void normalize(Inventory* inv) {
  const std::vector<std::string>& t = inv->Texts;
  auto key = [&t](const Occurrence& o) {
    return std::tie(t[o.Machine], t[o.Service], t[o.Source]);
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
  for (const auto& [fingerprint, cert] : inv.Certificates) {
    auto it = inv.Algorithms.find(cert.KeyAlgorithmRef);
    QuantumStatus status = it == inv.Algorithms.end() ? QuantumStatus::kUnknown : it->second.Status;
    if (status == QuantumStatus::kVulnerable) ++s.QuantumVulnerable;
    if (status == QuantumStatus::kUnknown) ++s.Unknown;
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

std::string endpointRef(const Endpoint& e) {
  return "crypto/protocol/tls/" + refPart(e.Machine) + "/" + refPart(e.Target) + "/" +
         refPart(e.Version) + "/" + refPart(e.Suite);
}

}  // namespace cbom
