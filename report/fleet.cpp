#include "report/fleet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "inventory/evidence_text.h"
#include "report/agent_cbom.h"
#include "text/text.h"

namespace report {
namespace {

using inventory::kChainDepth;

const std::string& addAlgorithm(cbom::Inventory* inv, const cbom::AlgorithmInfo& info) {
  std::string ref = cbom::algorithmRef(info);
  auto it = inv->Algorithms.find(ref);
  if (it == inv->Algorithms.end()) it = inv->Algorithms.emplace(std::move(ref), info).first;
  return it->first;
}

uint64_t prefixOf(std::string_view fingerprint) {
  uint64_t v = 0;
  std::memcpy(&v, fingerprint.data(), std::min<size_t>(fingerprint.size(), sizeof v));
  return v;
}

size_t slotOf(uint64_t prefix, size_t mask) {
  return static_cast<size_t>((prefix * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

cbom::Certificate* FingerprintIndex::find(std::string_view fingerprint) const {
  if (slots.empty()) return nullptr;
  uint64_t prefix = prefixOf(fingerprint);
  size_t mask = slots.size() - 1;
  for (size_t i = slotOf(prefix, mask);; i = (i + 1) & mask) {
    const Slot& s = slots[i];
    if (!s.cert) return nullptr;
    if (s.prefix == prefix && text::sameBytes(s.cert->Fingerprint, fingerprint)) return s.cert;
  }
}

void FingerprintIndex::add(cbom::Certificate* cert) {
  // At most half full, so that probes stay short.
  if ((used + 1) * 2 > slots.size()) {
    std::vector<Slot> old = std::move(slots);
    slots.assign(std::max<size_t>(1024, old.size() * 2), Slot{});
    used = 0;
    for (const Slot& s : old) {
      if (s.cert) add(s.cert);
    }
  }
  uint64_t prefix = prefixOf(cert->Fingerprint);
  size_t mask = slots.size() - 1;
  size_t i = slotOf(prefix, mask);
  while (slots[i].cert) i = (i + 1) & mask;
  slots[i] = {prefix, cert};
  ++used;
}

std::pair<std::string_view, uint32_t> splitChainService(std::string_view service) {
  size_t at = service.rfind(kChainDepth);
  if (at == std::string_view::npos) return {service, 0};
  std::string_view digits = service.substr(at + kChainDepth.size());
  uint32_t depth = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), depth);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      (digits.size() > 1 && digits[0] == '0')) {
    return {service, 0};
  }
  return {service.substr(0, at), depth};
}

void addScan(cbom::Inventory* inv, std::string_view machineName, std::string_view scannedAt,
             std::string_view platform) {
  auto mit = inv->Machines.find(machineName);
  if (mit == inv->Machines.end()) {
    cbom::Machine m;
    m.Name = machineName;
    mit = inv->Machines.emplace(std::string(machineName), std::move(m)).first;
  }
  cbom::Machine& m = mit->second;
  // The latest scan speaks for the machine; a tie goes to the smaller platform.
  if (scannedAt > m.ScannedAt || (scannedAt == m.ScannedAt && !platform.empty() &&
                                  (m.Platform.empty() || platform < m.Platform))) {
    m.ScannedAt = scannedAt;
    m.Platform = platform;
  }
}

void mergeText(std::string* kept, std::string_view candidate) {
  if (candidate.empty() || text::sameBytes(candidate, *kept)) return;
  if (kept->empty() || candidate < *kept) kept->assign(candidate);
}

void mergeKeyAlgorithm(const cbom::Inventory& inv, std::string* kept, std::string_view candidate) {
  if (candidate.empty() || text::sameBytes(candidate, *kept)) return;
  // Vulnerable first, then resistant, then unknown.
  auto rank = [&inv](std::string_view ref) {
    cbom::QuantumStatus s = cbom::algorithmStatus(inv, ref);
    return s == cbom::QuantumStatus::Vulnerable ? 0 : s == cbom::QuantumStatus::Resistant ? 1 : 2;
  };
  int was = kept->empty() ? 3 : rank(*kept), is = rank(candidate);
  if (is < was || (is == was && candidate < *kept)) kept->assign(candidate);
}

cbom::Certificate* addCertificate(Fleet* fleet, cbom::Certificate cert) {
  cbom::Certificate* added = &fleet->Added.emplace_back(std::move(cert));
  fleet->ByFingerprint.add(added);
  return added;
}

void addDocument(Fleet* fleet, std::string_view machineName, const Document& doc) {
  cbom::Inventory* inv = &fleet->Inv;
  addScan(inv, machineName, doc.ScannedAt, doc.Platform);
  uint32_t machine = cbom::internText(inv, machineName);
  // A file names few services and sources, over and over: the last few
  // looked up are kept, so that most records find theirs without hashing.
  struct Recent {
    std::array<std::pair<std::string_view, uint32_t>, 16> seen;
    size_t count = 0, next = 0;
  } services, sources;
  auto intern = [inv](Recent* recent, std::string_view text) {
    for (size_t i = 0; i < recent->count; ++i) {
      if (text::sameBytes(recent->seen[i].first, text)) return recent->seen[i].second;
    }
    uint32_t index = cbom::internText(inv, text);
    recent->seen[recent->next] = {text, index};
    recent->next = (recent->next + 1) % recent->seen.size();
    recent->count = std::min(recent->count + 1, recent->seen.size());
    return index;
  };
  for (const Record& r : doc.Records) {
    if (r.Fingerprint.empty()) {
      cbom::Endpoint e;
      e.Machine = machineName;
      e.Target = r.Service;
      e.Version = r.Protocol.substr(4);  // after "TLS "
      e.Suite = r.Suite;
      for (const cbom::AlgorithmInfo& a : cbom::endpointAlgorithms(e)) addAlgorithm(inv, a);
      std::string key = cbom::endpointKey(e);
      if (!inv->Endpoints.count(key)) inv->Endpoints.emplace(std::move(key), std::move(e));
      continue;
    }
    auto kit = fleet->KeyRefs.find(r.Algorithm);
    if (kit == fleet->KeyRefs.end()) {
      const std::string& added = addAlgorithm(inv, cbom::classifyKey(r.Algorithm));
      kit = fleet->KeyRefs.emplace(std::string(r.Algorithm), &added).first;
    }
    const std::string& ref = *kit->second;
    cbom::Certificate* cert = fleet->ByFingerprint.find(r.Fingerprint);
    if (!cert) {
      cbom::Certificate c;
      c.Fingerprint = r.Fingerprint;
      c.Subject = r.Subject;
      c.NotAfterDate = r.NotAfterDate;
      c.KeyAlgorithmRef = ref;
      cert = addCertificate(fleet, std::move(c));
    } else {
      mergeText(&cert->Subject, r.Subject);
      mergeText(&cert->NotAfterDate, r.NotAfterDate);
      mergeKeyAlgorithm(*inv, &cert->KeyAlgorithmRef, ref);
    }
    cert->Occurrences.push_back(
        {machine, intern(&services, r.Service), intern(&sources, r.Source)});
    if (!text::sameBytes(r.Protocol, "X.509 certificate")) {
      auto [target, depth] = splitChainService(r.Service);
      fleet->Chains[{std::string(machineName), std::string(target)}].emplace_back(depth,
                                                                                  r.Fingerprint);
    }
  }
}

void finish(Fleet* fleet) {
  std::vector<cbom::Certificate*> added;
  added.reserve(fleet->Added.size());
  for (cbom::Certificate& c : fleet->Added) added.push_back(&c);
  std::sort(added.begin(), added.end(), [](const cbom::Certificate* a, const cbom::Certificate* b) {
    return a->Fingerprint < b->Fingerprint;
  });
  auto& certs = fleet->Inv.Certificates;
  auto hint = added.empty() ? certs.end() : certs.lower_bound(added.front()->Fingerprint);
  for (cbom::Certificate* c : added) {
    hint = std::next(certs.emplace_hint(hint, c->Fingerprint, std::move(*c)));
  }
  fleet->Added.clear();
  fleet->ByFingerprint = {};
  cbom::normalize(&fleet->Inv);
  for (auto& [key, links] : fleet->Chains) {
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
  }
  for (auto& [key, e] : fleet->Inv.Endpoints) {
    if (auto known = fleet->AgentChains.find(key); known != fleet->AgentChains.end()) {
      e.Chain = known->second;
      continue;
    }
    auto it = fleet->Chains.find({e.Machine, e.Target});
    if (it == fleet->Chains.end()) continue;
    e.Chain.clear();
    for (const auto& [depth, fp] : it->second) e.Chain.push_back(fp);
  }
  dropUnusedAlgorithms(&fleet->Inv);
}

}  // namespace report
