#include "report/fleet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <set>
#include <tuple>

#include "cbom/classify.h"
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
  Part part;
  part.Machine = machineName;
  addDocument(fleet, std::move(part), doc);
}

void addDuplicate(Fleet* fleet, Part part, uint32_t sameAs) {
  while (fleet->Parts[sameAs].SameAs != kNoPart) sameAs = fleet->Parts[sameAs].SameAs;
  part.SameAs = sameAs;
  fleet->Parts.push_back(std::move(part));
}

uint32_t addDocument(Fleet* fleet, Part part, const Document& doc) {
  cbom::Inventory* inv = &fleet->Inv;
  part.Csv = doc.Csv;
  part.Scan.ScannedAt = doc.ScannedAt;
  part.Scan.Platform = doc.Platform;
  part.Scan.WarningsKnown = !doc.Csv;
  part.Scan.Warnings.assign(doc.Warnings.begin(), doc.Warnings.end());
  const uint32_t machine = static_cast<uint32_t>(fleet->Parts.size());
  if (!part.Path.empty()) fleet->ByContent.emplace(part.ContentHash, machine);
  fleet->Parts.push_back(std::move(part));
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
      e.Target = r.Service;
      e.Version = r.Protocol.substr(4);  // after "TLS "
      e.Suite = r.Suite;
      for (const cbom::AlgorithmInfo& a : cbom::endpointAlgorithms(e)) addAlgorithm(inv, a);
      fleet->PartEndpoints.emplace_back(machine, std::move(e));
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
      fleet->Chains[{machine, std::string(target)}].emplace_back(depth, r.Fingerprint);
    }
  }
  return machine;
}

namespace {

// Whether a name given as (named, name) is better than the kept one: the
// operator's first, then the smaller.
bool betterName(bool named, const std::string& name, bool keptNamed, const std::string& kept) {
  return named != keptNamed ? named : name < kept;
}

// The warnings of one run from its parts (an evidence file and its CBOM say
// the same): the longest list, then what another part says more often.
std::vector<std::string> mergeWarnings(std::vector<const std::vector<std::string>*> lists) {
  std::sort(lists.begin(), lists.end(), [](const auto* a, const auto* b) {
    return a->size() != b->size() ? a->size() > b->size() : *a < *b;
  });
  std::vector<std::string> out;
  for (const auto* list : lists) {
    std::map<std::string_view, size_t> have;
    for (const std::string& w : out) ++have[w];
    std::map<std::string_view, size_t> seen;
    std::vector<std::string> extra;
    for (const std::string& w : *list) {
      if (++seen[w] > have[w]) extra.push_back(w);
    }
    for (std::string& w : extra) out.push_back(std::move(w));
  }
  return out;
}

// One run: the parts that are one scan of one machine.
struct Run {
  std::string Machine;
  std::string ScannedAt;
  std::vector<uint32_t> Parts;  // parts read, not their duplicates
  std::string Sha256;           // of its first part, for runs without a time
};

// Decides which parts stand and under which machine; returns, per part,
// the machine's text index, or kNoPart for a part left out.
std::vector<uint32_t> resolveScans(Fleet* fleet, const PartDigest& digest) {
  std::vector<Part>& parts = fleet->Parts;
  const uint32_t n = static_cast<uint32_t>(parts.size());
  // The name of each part read: its own, or the best of its duplicates'.
  std::vector<std::string> name(n);
  std::vector<bool> named(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (parts[i].SameAs == kNoPart) name[i] = parts[i].Machine, named[i] = parts[i].Named;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t r = parts[i].SameAs;
    if (r != kNoPart && betterName(parts[i].Named, parts[i].Machine, named[r], name[r])) {
      name[r] = parts[i].Machine, named[r] = parts[i].Named;
    }
  }
  auto sha = [&](uint32_t i) -> const std::string& {
    if (parts[i].Sha256.empty() && digest) digest(parts[i], &parts[i].Sha256);
    return parts[i].Sha256;
  };

  // An evidence file whose SHA-256 a CBOM names is that CBOM's run. Only
  // evidence with the CBOM's scan time, or none (CSV), can be.
  std::map<std::string, uint32_t> cbomOf;  // evidence SHA-256 -> CBOM part
  std::set<std::string, std::less<>> cbomTimes;
  for (uint32_t i = 0; i < n; ++i) {
    const Part& p = parts[i];
    if (p.SameAs != kNoPart || !p.Cbom || p.Scan.EvidenceSha256.empty()) continue;
    auto [it, fresh] = cbomOf.emplace(p.Scan.EvidenceSha256, i);
    if (!fresh && std::tie(name[i], p.Scan.ScannedAt) <
                      std::tie(name[it->second], parts[it->second].Scan.ScannedAt)) {
      it->second = i;
    }
    cbomTimes.insert(p.Scan.ScannedAt);
  }
  std::vector<uint32_t> pairedWith(n, kNoPart);
  if (!cbomOf.empty()) {
    for (uint32_t i = 0; i < n; ++i) {
      const Part& p = parts[i];
      if (p.SameAs != kNoPart || p.Cbom || (!p.Csv && !cbomTimes.count(p.Scan.ScannedAt))) continue;
      auto it = cbomOf.find(sha(i));
      if (it != cbomOf.end()) pairedWith[i] = it->second;
    }
    // The run takes the CBOM's machine, unless the operator named only the
    // evidence.
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t c = pairedWith[i];
      if (c != kNoPart && named[i] && !named[c] && betterName(true, name[i], named[c], name[c])) {
        name[c] = name[i], named[c] = true;
      }
    }
  }

  // Runs by machine, scan time and (for CSV alone, which has no time) the
  // part itself.
  std::map<std::tuple<std::string, std::string, uint32_t>, Run> runs;
  for (uint32_t i = 0; i < n; ++i) {
    const Part& p = parts[i];
    if (p.SameAs != kNoPart) continue;
    uint32_t c = pairedWith[i];
    const std::string& machine = c != kNoPart ? name[c] : name[i];
    const std::string& at = c != kNoPart ? parts[c].Scan.ScannedAt : p.Scan.ScannedAt;
    uint32_t alone = p.Csv && c == kNoPart ? i : kNoPart;
    Run& run = runs[{machine, at, alone}];
    run.Machine = machine;
    run.ScannedAt = at;
    run.Parts.push_back(i);
  }
  std::map<std::string, std::vector<Run*>> byMachine;
  for (auto& [key, run] : runs) byMachine[run.Machine].push_back(&run);

  std::vector<std::vector<uint32_t>> duplicates(n);
  for (uint32_t i = 0; i < n; ++i) {
    if (parts[i].SameAs != kNoPart) duplicates[parts[i].SameAs].push_back(i);
  }
  std::vector<uint32_t> machineOf(n, kNoPart);
  cbom::Inventory* inv = &fleet->Inv;
  for (auto& [machineName, list] : byMachine) {
    // The latest time stands; between runs without one, the smaller SHA-256.
    Run* stands = list.front();
    for (Run* r : list) {
      if (r->ScannedAt != stands->ScannedAt) {
        if (r->ScannedAt > stands->ScannedAt) stands = r;
        continue;
      }
      if (r == stands) continue;
      if (r->Sha256.empty()) r->Sha256 = sha(r->Parts.front());
      if (stands->Sha256.empty()) stands->Sha256 = sha(stands->Parts.front());
      if (r->Sha256 < stands->Sha256) stands = r;
    }
    cbom::Machine m;
    m.Name = machineName;
    m.ScannedAt = stands->ScannedAt;
    std::vector<const std::vector<std::string>*> warnings;
    uint32_t text = cbom::internText(inv, machineName);
    for (uint32_t i : stands->Parts) {
      const cbom::Machine& scan = parts[i].Scan;
      mergeText(&m.Platform, scan.Platform);
      mergeText(&m.Hostname, scan.Hostname);
      mergeText(&m.EvidenceSha256, scan.EvidenceSha256);
      m.WarningsKnown = m.WarningsKnown || scan.WarningsKnown || !scan.Warnings.empty();
      warnings.push_back(&scan.Warnings);
      machineOf[i] = text;
    }
    m.Warnings = mergeWarnings(std::move(warnings));
    for (Run* r : list) {
      if (r == stands) continue;
      for (uint32_t i : r->Parts) {
        m.Superseded.push_back({parts[i].Path, r->ScannedAt});
        for (uint32_t d : duplicates[i]) m.Superseded.push_back({parts[d].Path, r->ScannedAt});
      }
    }
    std::sort(m.Superseded.begin(), m.Superseded.end());
    inv->Machines[machineName] = std::move(m);
  }
  return machineOf;
}

}  // namespace

void finish(Fleet* fleet, const PartDigest& digest) {
  const std::vector<uint32_t> machineOf = resolveScans(fleet, digest);
  // Occurrences name their machine; those of parts left out go, and with
  // them a certificate only those parts held.
  std::set<const cbom::Certificate*> listed;
  for (const auto& [cert, part] : fleet->Unplaced) {
    if (machineOf[part] != kNoPart) listed.insert(cert);
  }
  std::vector<cbom::Certificate*> added;
  added.reserve(fleet->Added.size());
  for (cbom::Certificate& c : fleet->Added) {
    size_t kept = 0;
    for (const cbom::Occurrence& o : c.Occurrences) {
      if (machineOf[o.Machine] == kNoPart) continue;
      c.Occurrences[kept] = o;
      c.Occurrences[kept++].Machine = machineOf[o.Machine];
    }
    c.Occurrences.resize(kept);
    if (kept > 0 || listed.count(&c)) added.push_back(&c);
  }
  // Endpoints and chains, by machine; what two parts of one run say of one
  // endpoint settles as for certificates.
  cbom::Inventory* inv = &fleet->Inv;
  for (auto& [part, e] : fleet->PartEndpoints) {
    if (machineOf[part] == kNoPart) continue;
    e.Machine = inv->Texts[machineOf[part]];
    std::string key = cbom::endpointKey(e);
    if (!e.Chain.empty()) {
      // An agent CBOM's negotiation with its own chain, as presented; of two
      // CBOMs that disagree, the smaller, whatever their order.
      auto [agentChain, fresh] = fleet->AgentChains.try_emplace(key, e.Chain);
      if (!fresh && e.Chain < agentChain->second) agentChain->second = e.Chain;
    }
    auto it = inv->Endpoints.find(key);
    if (it == inv->Endpoints.end()) {
      e.Chain.clear();
      inv->Endpoints.emplace(std::move(key), std::move(e));
    } else {
      mergeText(&it->second.Group, e.Group);
      mergeText(&it->second.SignatureScheme, e.SignatureScheme);
    }
  }
  fleet->PartEndpoints.clear();
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<uint32_t, std::string>>>
      chains;
  for (auto& [key, links] : fleet->Chains) {
    if (machineOf[key.first] == kNoPart) continue;
    auto& to = chains[{inv->Texts[machineOf[key.first]], key.second}];
    to.insert(to.end(), links.begin(), links.end());
  }
  fleet->Chains.clear();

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
  for (auto& [key, links] : chains) {
    std::sort(links.begin(), links.end());
    links.erase(std::unique(links.begin(), links.end()), links.end());
  }
  for (auto& [key, e] : fleet->Inv.Endpoints) {
    if (auto known = fleet->AgentChains.find(key); known != fleet->AgentChains.end()) {
      e.Chain = known->second;
      continue;
    }
    auto it = chains.find({e.Machine, e.Target});
    if (it == chains.end()) continue;
    e.Chain.clear();
    for (const auto& [depth, fp] : it->second) e.Chain.push_back(fp);
  }
  fleet->AgentChains.clear();
  dropUnusedAlgorithms(&fleet->Inv);
}

void addAgentCbom(Fleet* fleet, std::string_view machineName, const AgentCbom& run) {
  Part part;
  part.Machine = machineName;
  addAgentCbom(fleet, std::move(part), run);
}

uint32_t addAgentCbom(Fleet* fleet, Part part, const AgentCbom& run) {
  cbom::Inventory* inv = &fleet->Inv;
  part.Cbom = true;
  part.Scan = run.Inv.Machines.begin()->second;
  const uint32_t machine = static_cast<uint32_t>(fleet->Parts.size());
  if (!part.Path.empty()) fleet->ByContent.emplace(part.ContentHash, machine);
  fleet->Parts.push_back(std::move(part));
  // Every one classified by the table when the CBOM was read, so that the
  // same bom-ref means the same description whichever input came first.
  for (const auto& [ref, a] : run.Inv.Algorithms) inv->Algorithms.emplace(ref, a);

  for (const auto& [fp, c] : run.Inv.Certificates) {
    cbom::Certificate* cert = fleet->ByFingerprint.find(fp);
    if (!cert) {
      cbom::Certificate fresh = c;
      fresh.Occurrences.clear();
      cert = addCertificate(fleet, std::move(fresh));
    } else {
      mergeText(&cert->Subject, c.Subject);
      mergeText(&cert->NotAfterDate, c.NotAfterDate);
      mergeText(&cert->SerialNumber, c.SerialNumber);
      mergeText(&cert->Issuer, c.Issuer);
      mergeText(&cert->NotBefore, c.NotBefore);
      mergeText(&cert->NotAfter, c.NotAfter);
      mergeText(&cert->SignatureAlgorithmRef, c.SignatureAlgorithmRef);
      mergeText(&cert->KeyAlgorithmOid, c.KeyAlgorithmOid);
      mergeText(&cert->PublicKeySha256, c.PublicKeySha256);
      mergeText(&cert->SubjectName, c.SubjectName);
      mergeText(&cert->Role, c.Role);
      mergeKeyAlgorithm(*inv, &cert->KeyAlgorithmRef, c.KeyAlgorithmRef);
    }
    if (c.Occurrences.empty()) fleet->Unplaced.emplace_back(cert, machine);
    for (const cbom::Occurrence& o : c.Occurrences) {
      cert->Occurrences.push_back({machine, cbom::internText(inv, run.Inv.Texts[o.Service]),
                                   cbom::internText(inv, run.Inv.Texts[o.Source])});
    }
  }

  for (const auto& [key, seenEp] : run.Inv.Endpoints) {
    cbom::Endpoint e = seenEp;
    for (const cbom::AlgorithmInfo& a : cbom::endpointAlgorithms(e)) {
      inv->Algorithms.emplace(cbom::algorithmRef(a), a);
    }
    // The chain as the evidence would give it, position by position.
    auto& links = fleet->Chains[{machine, e.Target}];
    for (size_t i = 0; i < e.Chain.size(); ++i) {
      links.emplace_back(static_cast<uint32_t>(i), e.Chain[i]);
    }
    fleet->PartEndpoints.emplace_back(machine, std::move(e));
  }
  return machine;
}

void dropUnusedAlgorithms(cbom::Inventory* inv) {
  std::set<std::string, std::less<>> used;
  for (const auto& [fp, cert] : inv->Certificates) {
    used.insert(cert.KeyAlgorithmRef);
    used.insert(cert.SignatureAlgorithmRef);
  }
  for (const auto& [key, e] : inv->Endpoints) {
    for (const cbom::AlgorithmInfo& a : cbom::endpointAlgorithms(e)) {
      used.insert(cbom::algorithmRef(a));
    }
  }
  std::erase_if(inv->Algorithms, [&used](const auto& entry) { return !used.count(entry.first); });
}

}  // namespace report
