#include "report/fleet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <set>
#include <thread>
#include <tuple>

#include "cbom/classify.h"
#include "inventory/evidence_text.h"
#include "report/agent_cbom.h"
#include "report/ordered_work.h"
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

// The first eight bytes of a text as a big-endian number, zeros after a
// shorter one: a < b where the texts' first eight bytes are ordered so.
uint64_t orderPrefixOf(std::string_view text) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof v; ++i) {
    v = v << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
  }
  return v;
}

// The shard of a fingerprint: other bits of the same hash than its slot's.
size_t shardOf(std::string_view fingerprint) {
  static_assert(kCertificateShards == 256);
  return static_cast<size_t>((prefixOf(fingerprint) * 0x9E3779B97F4A7C15ull) >> 56);
}

void makeShards(Fleet* fleet) {
  if (fleet->Shards.empty()) fleet->Shards.resize(kCertificateShards);
}

// Holds the lock while the fleet is rolled up on many threads, else none.
std::unique_lock<std::mutex> lockIf(const Fleet& fleet, std::mutex FleetLocks::*which) {
  if (!fleet.Locks) return {};
  return std::unique_lock<std::mutex>((*fleet.Locks).*which);
}

std::unique_lock<std::mutex> lockShard(const Fleet& fleet, size_t shard) {
  if (!fleet.Locks) return {};
  return std::unique_lock<std::mutex>(fleet.Locks->Shards[shard]);
}

uint32_t intern(Fleet* fleet, std::string_view text) {
  auto lock = lockIf(*fleet, &FleetLocks::Texts);
  return cbom::internText(&fleet->Inv, text);
}

cbom::Certificate* addToShard(CertificateShard* shard, cbom::Certificate cert) {
  cbom::Certificate* added = &shard->Added.emplace_back(std::move(cert));
  shard->Index.add(added);
  return added;
}

// mergeKeyAlgorithm, with the algorithms locked where they must be.
void mergeKey(Fleet* fleet, std::string* kept, std::string_view candidate) {
  if (candidate.empty() || text::sameBytes(candidate, *kept)) return;
  auto lock = lockIf(*fleet, &FleetLocks::Algorithms);
  mergeKeyAlgorithm(fleet->Inv, kept, candidate);
}

uint32_t newId(Fleet* fleet) {
  fleet->PartOfId.push_back(kNoPart);
  return static_cast<uint32_t>(fleet->PartOfId.size() - 1);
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
    slots.assign(std::max<size_t>(64, old.size() * 2), Slot{});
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
  makeShards(fleet);
  return addToShard(&fleet->Shards[shardOf(cert.Fingerprint)], std::move(cert));
}

uint32_t reserveIds(Fleet* fleet, size_t count, bool concurrent) {
  makeShards(fleet);
  if (concurrent) fleet->Locks = std::make_unique<FleetLocks>();
  const uint32_t first = static_cast<uint32_t>(fleet->PartOfId.size());
  fleet->PartOfId.resize(fleet->PartOfId.size() + count, kNoPart);
  return first;
}

void concurrentDone(Fleet* fleet) { fleet->Locks.reset(); }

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

void rollUp(Fleet* fleet, uint32_t id, const Document& doc, RolledUp* out) {
  out->Done = true;
  out->Id = id;
  out->Endpoints.clear();
  out->Links.clear();
  // A file names few services, sources and key algorithms, over and over:
  // the last few looked up are kept, so that most records find theirs
  // without hashing or a lock.
  struct Recent {
    std::array<std::pair<std::string_view, uint32_t>, 16> seen;
    size_t count = 0, next = 0;
    const uint32_t* find(std::string_view text) const {
      for (size_t i = 0; i < count; ++i) {
        if (text::sameBytes(seen[i].first, text)) return &seen[i].second;
      }
      return nullptr;
    }
    void add(std::string_view text, uint32_t value) {
      seen[next] = {text, value};
      next = (next + 1) % seen.size();
      count = std::min(count + 1, seen.size());
    }
  } services, sources, keys;
  std::vector<const std::string*> keyRefs;  // what keys' values index
  auto lookUp = [fleet](Recent* recent, std::string_view text) {
    if (const uint32_t* known = recent->find(text)) return *known;
    uint32_t index = intern(fleet, text);
    recent->add(text, index);
    return index;
  };
  auto keyRef = [&](std::string_view algorithm) -> const std::string& {
    if (const uint32_t* known = keys.find(algorithm)) return *keyRefs[*known];
    auto lock = lockIf(*fleet, &FleetLocks::Algorithms);
    auto kit = fleet->KeyRefs.find(algorithm);
    if (kit == fleet->KeyRefs.end()) {
      const std::string& added = addAlgorithm(&fleet->Inv, cbom::classifyKey(algorithm));
      kit = fleet->KeyRefs.emplace(std::string(algorithm), &added).first;
    }
    keys.add(algorithm, static_cast<uint32_t>(keyRefs.size()));
    keyRefs.push_back(kit->second);
    return *kit->second;
  };
  // The certificate records by shard, so that each shard is locked once a
  // file; a shard another thread holds is passed over and come back to.
  std::array<uint32_t, kCertificateShards + 1> start{};
  std::vector<std::pair<uint32_t, uint32_t>> byShard;  // shard, record
  for (uint32_t i = 0; i < doc.Records.size(); ++i) {
    const Record& r = doc.Records[i];
    if (r.Fingerprint.empty()) {
      cbom::Endpoint e;
      e.Target = r.Service;
      e.Version = r.Protocol.substr(4);  // after "TLS "
      e.Suite = r.Suite;
      out->Endpoints.push_back(std::move(e));
      continue;
    }
    const uint32_t shard = static_cast<uint32_t>(shardOf(r.Fingerprint));
    byShard.emplace_back(shard, i);
    ++start[shard + 1];
    if (!text::sameBytes(r.Protocol, "X.509 certificate")) {
      auto [target, depth] = splitChainService(r.Service);
      out->Links.emplace_back(std::string(target), depth, std::string(r.Fingerprint));
    }
  }
  for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<uint32_t> records(byShard.size());
  {
    std::array<uint32_t, kCertificateShards> at{};
    for (const auto& [shard, i] : byShard) records[start[shard] + at[shard]++] = i;
  }
  std::vector<cbom::Occurrence> occurrences(doc.Records.size());
  std::vector<const std::string*> refs(doc.Records.size());
  for (uint32_t i : records) {
    const Record& r = doc.Records[i];
    refs[i] = &keyRef(r.Algorithm);
    occurrences[i] = {id, lookUp(&services, r.Service), lookUp(&sources, r.Source)};
  }
  auto addShard = [&](size_t shardIndex) {
    CertificateShard* shard = &fleet->Shards[shardIndex];
    for (uint32_t k = start[shardIndex]; k < start[shardIndex + 1]; ++k) {
      const Record& r = doc.Records[records[k]];
      cbom::Certificate* cert = shard->Index.find(r.Fingerprint);
      if (!cert) {
        cbom::Certificate c;
        c.Fingerprint = r.Fingerprint;
        c.Subject = r.Subject;
        c.NotAfterDate = r.NotAfterDate;
        c.KeyAlgorithmRef = *refs[records[k]];
        cert = addToShard(shard, std::move(c));
      } else {
        mergeText(&cert->Subject, r.Subject);
        mergeText(&cert->NotAfterDate, r.NotAfterDate);
        mergeKey(fleet, &cert->KeyAlgorithmRef, *refs[records[k]]);
      }
      cert->Occurrences.push_back(occurrences[records[k]]);
    }
  };
  if (!fleet->Locks) {
    for (size_t shard = 0; shard < kCertificateShards; ++shard) addShard(shard);
    return;
  }
  std::array<bool, kCertificateShards> done{};
  // Each file starts at a shard of its own, so that threads do not sweep
  // the shards in step, one behind the other.
  const size_t first = (id * 97u) % kCertificateShards;
  for (int pass = 0; pass < 3; ++pass) {
    for (size_t k = 0; k < kCertificateShards; ++k) {
      const size_t shard = (first + k) % kCertificateShards;
      if (done[shard] || start[shard] == start[shard + 1]) continue;
      std::mutex& mu = fleet->Locks->Shards[shard];
      if (pass < 2 ? mu.try_lock() : (mu.lock(), true)) {
        std::lock_guard<std::mutex> held(mu, std::adopt_lock);
        addShard(shard);
        done[shard] = true;
      }
    }
  }
}

uint32_t addDocument(Fleet* fleet, Part part, const Document& doc) {
  makeShards(fleet);
  RolledUp rolled;
  rollUp(fleet, newId(fleet), doc, &rolled);
  return addDocument(fleet, std::move(part), doc, &rolled);
}

uint32_t addDocument(Fleet* fleet, Part part, const Document& doc, RolledUp* rolled) {
  cbom::Inventory* inv = &fleet->Inv;
  part.Csv = doc.Csv;
  part.Scan.ScannedAt = doc.ScannedAt;
  part.Scan.Platform = doc.Platform;
  part.Scan.WarningsKnown = !doc.Csv;
  part.Scan.Warnings.assign(doc.Warnings.begin(), doc.Warnings.end());
  const uint32_t machine = static_cast<uint32_t>(fleet->Parts.size());
  if (!part.Path.empty()) fleet->ByContent.emplace(part.ContentHash, machine);
  fleet->Parts.push_back(std::move(part));
  fleet->PartOfId[rolled->Id] = machine;
  for (cbom::Endpoint& e : rolled->Endpoints) {
    {
      auto lock = lockIf(*fleet, &FleetLocks::Algorithms);
      for (const cbom::AlgorithmInfo& a : cbom::endpointAlgorithms(e)) addAlgorithm(inv, a);
    }
    fleet->PartEndpoints.emplace_back(machine, std::move(e));
  }
  for (auto& [target, depth, fingerprint] : rolled->Links) {
    fleet->Chains[{machine, std::move(target)}].emplace_back(depth, std::move(fingerprint));
  }
  rolled->Endpoints.clear();
  rolled->Links.clear();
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

namespace {

// Numbers the inventory's texts in the order of their bytes and returns,
// per old number, the new one: the numbers then do not depend on the order
// in which threads met the texts.
std::vector<uint32_t> renumberTexts(cbom::Inventory* inv) {
  std::vector<std::string>& texts = inv->Texts;
  std::vector<uint32_t> order(texts.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&texts](uint32_t a, uint32_t b) { return texts[a] < texts[b]; });
  std::vector<uint32_t> renumbered(texts.size());
  std::vector<std::string> sorted(texts.size());
  for (uint32_t i = 0; i < order.size(); ++i) {
    renumbered[order[i]] = i;
    sorted[i] = std::move(texts[order[i]]);
  }
  texts = std::move(sorted);
  inv->TextIndex.clear();
  for (uint32_t i = 0; i < texts.size(); ++i) inv->TextIndex.emplace(texts[i], i);
  return renumbered;
}

}  // namespace

void finish(Fleet* fleet, const PartDigest& digest, size_t threads) {
  makeShards(fleet);
  std::vector<uint32_t> machineOf = resolveScans(fleet, digest);
  const std::vector<uint32_t> renumbered = renumberTexts(&fleet->Inv);
  for (uint32_t& m : machineOf) {
    if (m != kNoPart) m = renumbered[m];
  }
  // Per id, the machine its occurrences name, or kNoPart.
  std::vector<uint32_t> machineOfId(fleet->PartOfId.size(), kNoPart);
  for (size_t i = 0; i < machineOfId.size(); ++i) {
    if (fleet->PartOfId[i] != kNoPart) machineOfId[i] = machineOf[fleet->PartOfId[i]];
  }
  // Occurrences name their machine; those of parts left out go, and with
  // them a certificate only those parts held. Then each certificate's
  // occurrences are put in order and repeated ones dropped, as
  // cbom::normalize does: with the texts numbered by their bytes, in the
  // order of their numbers. Certificate by certificate, on threads.
  std::set<const cbom::Certificate*> listed;
  for (const auto& [cert, part] : fleet->Unplaced) {
    if (machineOf[part] != kNoPart) listed.insert(cert);
  }
  std::vector<cbom::Certificate*> all;
  for (CertificateShard& shard : fleet->Shards) {
    for (cbom::Certificate& c : shard.Added) all.push_back(&c);
  }
  const size_t fromShards = all.size();
  for (auto& [fp, c] : fleet->Inv.Certificates) all.push_back(&c);
  auto settle = [&](cbom::Certificate* c, bool fromShard) {
    size_t kept = 0;
    for (const cbom::Occurrence& o : c->Occurrences) {
      const uint32_t machine = fromShard ? machineOfId[o.Machine] : renumbered[o.Machine];
      if (machine == kNoPart) continue;
      c->Occurrences[kept++] = {machine, renumbered[o.Service], renumbered[o.Source]};
    }
    c->Occurrences.resize(kept);
    auto key = [](const cbom::Occurrence& o) { return std::tie(o.Machine, o.Service, o.Source); };
    std::sort(c->Occurrences.begin(), c->Occurrences.end(),
              [&key](const auto& a, const auto& b) { return key(a) < key(b); });
    c->Occurrences.erase(std::unique(c->Occurrences.begin(), c->Occurrences.end()),
                         c->Occurrences.end());
  };
  constexpr size_t kChunk = 512;
  runInOrder((all.size() + kChunk - 1) / kChunk, std::max<size_t>(threads, 1),
             2 * std::max<size_t>(threads, 1),
             [&](size_t chunk, size_t) {
               for (size_t i = chunk * kChunk; i < std::min(all.size(), (chunk + 1) * kChunk);
                    ++i) {
                 settle(all[i], i < fromShards);
               }
             },
             [](size_t, size_t) {});
  std::vector<cbom::Certificate*> added;
  for (size_t i = 0; i < fromShards; ++i) {
    if (!all[i]->Occurrences.empty() || listed.count(all[i])) added.push_back(all[i]);
  }
  // Endpoints and chains, by machine; what two parts of one run say of one
  // endpoint settles as for certificates. They touch nothing of the
  // certificates, so with threads to spare they settle beside them.
  cbom::Inventory* inv = &fleet->Inv;
  auto settleEndpoints = [&] {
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
  };
  std::thread endpointsBeside;
  if (threads > 1) {
    endpointsBeside = std::thread(settleEndpoints);
  } else {
    settleEndpoints();
  }

  // Sorted by the fingerprint's first eight bytes read as a big-endian
  // number, which orders as the bytes do, and only on a tie by the whole
  // text: most comparisons then touch no certificate.
  std::vector<std::pair<uint64_t, cbom::Certificate*>> order;
  order.reserve(added.size());
  for (cbom::Certificate* c : added) order.emplace_back(orderPrefixOf(c->Fingerprint), c);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second->Fingerprint < b.second->Fingerprint;
  });
  // Into the sorted tree: its nodes made and filled on threads, a run of
  // certificates in a tree of its own, and moved node by node into the
  // inventory's in order, which allocates and copies nothing.
  auto& certs = fleet->Inv.Certificates;
  auto hint = order.empty() ? certs.end() : certs.lower_bound(order.front().second->Fingerprint);
  constexpr size_t kRun = 2048;
  const size_t runs = (order.size() + kRun - 1) / kRun;
  const size_t window = 2 * std::max<size_t>(threads, 1);
  std::vector<std::map<std::string, cbom::Certificate, std::less<>>> made(std::min(runs, window));
  runInOrder(
      runs, std::max<size_t>(threads, 1), made.size(),
      [&](size_t run, size_t slot) {
        auto& tree = made[slot];
        for (size_t i = run * kRun; i < std::min(order.size(), (run + 1) * kRun); ++i) {
          cbom::Certificate* c = order[i].second;
          tree.emplace_hint(tree.end(), c->Fingerprint, std::move(*c));
        }
      },
      [&](size_t, size_t slot) {
        auto& tree = made[slot];
        while (!tree.empty()) hint = std::next(certs.insert(hint, tree.extract(tree.begin())));
      });
  fleet->PartOfId.clear();
  // The shards' spent certificates are freed beside the rest.
  std::thread freeing;
  if (threads > 1) {
    freeing = std::thread([spent = std::move(fleet->Shards)]() mutable { spent.clear(); });
  }
  fleet->Shards.clear();
  if (endpointsBeside.joinable()) endpointsBeside.join();
  dropUnusedAlgorithms(&fleet->Inv);
  if (freeing.joinable()) freeing.join();
}

void addAgentCbom(Fleet* fleet, std::string_view machineName, const AgentCbom& run) {
  Part part;
  part.Machine = machineName;
  addAgentCbom(fleet, std::move(part), run);
}

uint32_t addAgentCbom(Fleet* fleet, Part part, const AgentCbom& run) {
  makeShards(fleet);
  return addAgentCbom(fleet, std::move(part), run, newId(fleet));
}

uint32_t addAgentCbom(Fleet* fleet, Part part, const AgentCbom& run, uint32_t id) {
  cbom::Inventory* inv = &fleet->Inv;
  part.Cbom = true;
  part.Scan = run.Inv.Machines.begin()->second;
  const uint32_t machine = static_cast<uint32_t>(fleet->Parts.size());
  if (!part.Path.empty()) fleet->ByContent.emplace(part.ContentHash, machine);
  fleet->Parts.push_back(std::move(part));
  fleet->PartOfId[id] = machine;
  // Every one classified by the table when the CBOM was read, so that the
  // same bom-ref means the same description whichever input came first.
  {
    auto lock = lockIf(*fleet, &FleetLocks::Algorithms);
    for (const auto& [ref, a] : run.Inv.Algorithms) inv->Algorithms.emplace(ref, a);
  }

  for (const auto& [fp, c] : run.Inv.Certificates) {
    std::vector<cbom::Occurrence> places;
    for (const cbom::Occurrence& o : c.Occurrences) {
      places.push_back(
          {id, intern(fleet, run.Inv.Texts[o.Service]), intern(fleet, run.Inv.Texts[o.Source])});
    }
    const size_t shardIndex = shardOf(fp);
    CertificateShard* shard = &fleet->Shards[shardIndex];
    auto lock = lockShard(*fleet, shardIndex);
    cbom::Certificate* cert = shard->Index.find(fp);
    if (!cert) {
      cbom::Certificate fresh = c;
      fresh.Occurrences.clear();
      cert = addToShard(shard, std::move(fresh));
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
      mergeKey(fleet, &cert->KeyAlgorithmRef, c.KeyAlgorithmRef);
    }
    if (c.Occurrences.empty()) fleet->Unplaced.emplace_back(cert, machine);
    cert->Occurrences.insert(cert->Occurrences.end(), places.begin(), places.end());
  }

  for (const auto& [key, seenEp] : run.Inv.Endpoints) {
    cbom::Endpoint e = seenEp;
    {
      auto lock = lockIf(*fleet, &FleetLocks::Algorithms);
      for (const cbom::AlgorithmInfo& a : cbom::endpointAlgorithms(e)) {
        inv->Algorithms.emplace(cbom::algorithmRef(a), a);
      }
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
  // Certificates name few algorithms: each is looked up among those seen
  // so far, and the set is asked only for a new one.
  std::vector<std::string_view> seen;
  for (const auto& [fp, cert] : inv->Certificates) {
    for (const std::string* ref : {&cert.KeyAlgorithmRef, &cert.SignatureAlgorithmRef}) {
      if (seen.size() < 64 &&
          std::find(seen.begin(), seen.end(), std::string_view(*ref)) != seen.end()) {
        continue;
      }
      if (used.insert(*ref).second && seen.size() < 64) seen.push_back(*ref);
    }
  }
  // Endpoints alike in what names their algorithms, once.
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> alike;
  for (const auto& [key, e] : inv->Endpoints) {
    if (!alike.emplace(e.Version, e.Suite, e.Group).second) continue;
    for (const cbom::AlgorithmInfo& a : cbom::endpointAlgorithms(e)) {
      used.insert(cbom::algorithmRef(a));
    }
  }
  std::erase_if(inv->Algorithms, [&used](const auto& entry) { return !used.count(entry.first); });
}

}  // namespace report
