/*
 * Derives what the writers need from an inventory: quantum statuses, places, summary figures, map
 * keys and bom-refs. Certificates reach their status through a lookup in Algorithms, while
 * endpoints are classified afresh from their group or suite. Occurrences hold indices into Texts,
 * which internText hands out and normalize later sorts by. Negotiation numbers go into both
 * endpointKey and endpointRef, so numberNegotiations has to run before either is used for
 * endpoints that may repeat.
 */
#include "cbom/model.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "cbom/coverage.h"

namespace cbom {
namespace {

// Percent-encodes "%", "/" and every byte outside printable ASCII, so that
// parts joined with "/" stay apart.
std::string refPart(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Read as unsigned, so that bytes from 0x80 up compare as large values and their high half is a
  // valid index into kHex.
  for (unsigned char c : s) {
    // The space (0x20) is encoded too. "%" must be, or a name holding a literal "%2F" would give
    // the same result as one holding "/".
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

// Texts only grows here, so an index once given keeps naming the same text.
uint32_t internText(Inventory* inv, std::string_view text) {
  auto it = inv->TextIndex.find(text);
  if (it != inv->TextIndex.end()) return it->second;
  uint32_t index = static_cast<uint32_t>(inv->Texts.size());
  inv->Texts.emplace_back(text);
  // The index map keeps its own copy of the text as key, so it does not depend on where Texts
  // stores its strings when it grows.
  inv->TextIndex.emplace(inv->Texts.back(), index);
  return index;
}

// Texts itself is not reordered, since occurrences refer to it by position. Each occurrence's
// three indices must lie within Texts, because they index rank directly.
void normalize(Inventory* inv) {
  // Each text's rank among the texts as bytes, equal texts alike: comparing
  // ranks orders and tells apart as comparing the texts does, and cheaper.
  const std::vector<std::string>& t = inv->Texts;
  std::vector<uint32_t> order(t.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&t](uint32_t a, uint32_t b) { return t[a] < t[b]; });
  std::vector<uint32_t> rank(t.size());
  for (uint32_t i = 1; i < order.size(); ++i) {
    // The rank rises by one only where the text differs from the one before it. For the texts "b",
    // "a", "b" the ranks are 1, 0, 1. The first in order keeps the 0 that the vector was filled
    // with.
    rank[order[i]] = rank[order[i - 1]] + (t[order[i]] != t[order[i - 1]]);
  }
  auto key = [&rank](const Occurrence& o) {
    return std::make_tuple(rank[o.Machine], rank[o.Service], rank[o.Source]);
  };
  for (auto& [fingerprint, cert] : inv->Certificates) {
    std::vector<Occurrence>& occ = cert.Occurrences;
    std::sort(occ.begin(), occ.end(),
              [&key](const Occurrence& a, const Occurrence& b) { return key(a) < key(b); });
    // std::unique drops only neighbours that are equal, so this relies on the sort just above with
    // the same key.
    occ.erase(
        std::unique(occ.begin(), occ.end(),
                    [&key](const Occurrence& a, const Occurrence& b) { return key(a) == key(b); }),
        occ.end());
  }
}

QuantumStatus algorithmStatus(const Inventory& inv, std::string_view ref) {
  auto it = inv.Algorithms.find(ref);
  return it == inv.Algorithms.end() ? QuantumStatus::Unknown : it->second.Status;
}

// The result points into inv.Algorithms: the inventory still owns it, and it must not be used
// after that entry is gone.
const AlgorithmInfo* certificateKey(const Inventory& inv, const Certificate& cert) {
  auto it = inv.Algorithms.find(cert.KeyAlgorithmRef);
  return it == inv.Algorithms.end() ? nullptr : &it->second;
}

bool hasTexts(const Inventory& inv, const Occurrence& o) {
  return o.Machine < inv.Texts.size() && o.Service < inv.Texts.size() &&
         o.Source < inv.Texts.size();
}

std::map<uint32_t, std::string> placesByMachine(const Inventory& inv, const Certificate& cert) {
  std::map<uint32_t, std::string> places;
  for (const Occurrence& o : cert.Occurrences) {
    // Skipped before the map is touched, so a machine with no nameable place gets no entry at all
    // rather than an empty one.
    if (!hasTexts(inv, o)) continue;
    // Creates an empty string on the machine's first place; that emptiness is what keeps "; " from
    // leading the list.
    std::string& where = places[o.Machine];
    if (!where.empty()) where += "; ";
    where += inv.Texts[o.Service] + " (" + inv.Texts[o.Source] + ")";
  }
  return places;
}

QuantumStatus certificateStatus(const Inventory& inv, const Certificate& cert) {
  const AlgorithmInfo* key = certificateKey(inv, cert);
  return key == nullptr ? QuantumStatus::Unknown : key->Status;
}

namespace {

bool agreesKeys(const AlgorithmInfo& a) {
  return a.Primitive == "key-agree" || a.Primitive == "kem" || a.Primitive == "combiner";
}

}  // namespace

// A recorded group is decisive even if the table doesn't know it: "ffdhe2048" gives an unknown
// exchange and does not fall back to the suite. Without a group, the first key-agreeing algorithm
// of the suite is taken.
AlgorithmInfo endpointKeyExchange(const Endpoint& e) {
  if (!e.Group.empty()) return classifyGroup(e.Group);
  if (std::optional<SuiteInfo> suite = classifySuite(e.Suite)) {
    for (const AlgorithmInfo& a : suite->Algorithms) {
      if (agreesKeys(a)) return a;
    }
  }
  return unknownKeyExchange();
}

QuantumStatus endpointStatus(const Endpoint& e) { return endpointKeyExchange(e).Status; }

std::vector<AlgorithmInfo> endpointAlgorithms(const Endpoint& e) {
  std::vector<AlgorithmInfo> all;
  if (std::optional<SuiteInfo> suite = classifySuite(e.Suite)) all = std::move(suite->Algorithms);
  // The negotiated group says what the suite's "ECDHE" leaves open (the
  // curve): the suite's generic key exchange is not listed beside it.
  if (!e.Group.empty()) std::erase_if(all, agreesKeys);
  AlgorithmInfo exchange = endpointKeyExchange(e);
  // Without a group, a suite such as TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 already lists the
  // "ECDH" that was picked from it, and the name check stops a second entry. With secp384r1 the
  // generic "ECDH" was erased above, so "ECDH-P-384" is added at the end.
  if (std::none_of(all.begin(), all.end(),
                   [&exchange](const AlgorithmInfo& a) { return a.Name == exchange.Name; })) {
    all.push_back(std::move(exchange));
  }
  return all;
}

std::vector<std::string_view> unrecordedFacts(const Endpoint& e) {
  std::vector<std::string_view> facts;
  if (e.Group.empty()) facts.push_back("tlsGroups");
  if (e.SignatureScheme.empty()) facts.push_back("tlsSignatureSchemes");
  return facts;
}

Summary summarize(const Inventory& inv) {
  Summary s;
  s.Machines = inv.Machines.size();
  s.Certificates = inv.Certificates.size();
  s.Endpoints = inv.Endpoints.size();
  // Adds one to exactly one of three counters. A status that is neither Vulnerable nor Resistant
  // lands in unknown, so the three always add up to the number of items counted.
  auto count = [](QuantumStatus status, size_t* vulnerable, size_t* resistant, size_t* unknown) {
    ++*(status == QuantumStatus::Vulnerable  ? vulnerable
        : status == QuantumStatus::Resistant ? resistant
                                             : unknown);
  };
  // Taken once for the whole inventory, so that all machines are measured against the same time.
  const std::string latest = latestScan(inv);
  for (const auto& [name, machine] : inv.Machines) {
    Coverage c = coverageOf(machine, latest);
    if (c == Coverage::Gaps) ++s.MachinesWithGaps;
    if (c == Coverage::Unknown) ++s.MachinesCoverageUnknown;
  }
  for (const auto& [fingerprint, cert] : inv.Certificates) {
    count(certificateStatus(inv, cert), &s.QuantumVulnerable, &s.QuantumResistant, &s.Unknown);
  }
  for (const auto& [key, e] : inv.Endpoints) {
    count(endpointStatus(e), &s.EndpointsVulnerable, &s.EndpointsResistant, &s.EndpointsUnknown);
  }
  return s;
}

// The NUL bytes keep the parts apart: without them "ab" and "c" would join to the same key as "a"
// and "bc". Negotiation 0 adds nothing, so a target probed once has the plain four-part key.
std::string endpointKey(const Endpoint& e) {
  std::string key = e.Machine;
  key += '\0';
  key += e.Target;
  key += '\0';
  key += e.Version;
  key += '\0';
  key += e.Suite;
  if (e.Negotiation != 0) {
    key += '\0';
    key += std::to_string(e.Negotiation);
  }
  return key;
}

void numberNegotiations(std::vector<Endpoint>* endpoints) {
  std::vector<Endpoint>& e = *endpoints;
  auto same = [](const Endpoint& a) { return std::tie(a.Machine, a.Target, a.Version, a.Suite); };
  auto seen = [](const Endpoint& a) { return std::tie(a.Group, a.SignatureScheme, a.Chain); };
  // Indices are sorted instead of the endpoints, which leaves the caller's vector in its order.
  std::vector<size_t> order(e.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // Identity compares first, so endpoints that share it become neighbours, and within them equal
    // negotiations do too. The loop below needs both.
    return std::make_pair(same(e[a]), seen(e[a])) < std::make_pair(same(e[b]), seen(e[b]));
  });
  for (size_t i = 0; i < order.size(); ++i) {
    Endpoint& now = e[order[i]];
    if (i == 0 || same(e[order[i - 1]]) != same(now)) {
      now.Negotiation = 0;
    } else {
      const Endpoint& before = e[order[i - 1]];
      // The neighbour before already has its number, as the walk follows the sorted order. The
      // comparison adds 1 for a new negotiation and 0 for a repeat: groups "X25519MLKEM768",
      // "x25519", "x25519", otherwise alike, get 0, 1, 1.
      now.Negotiation = before.Negotiation + (seen(before) != seen(now));
    }
  }
}

std::string publicKeyRef(const std::string& sha256) { return "crypto/key/sha256:" + sha256; }

std::string certificateRef(const std::string& fingerprint) {
  return "crypto/certificate/sha256:" + fingerprint;
}

std::string machineRef(const std::string& name) { return "machine/" + refPart(name); }

std::string endpointRef(const Endpoint& e) {
  std::string ref = "crypto/protocol/tls/" + refPart(e.Machine) + "/" + refPart(e.Target) + "/" +
                    refPart(e.Version) + "/" + refPart(e.Suite);
  // Refs count from one where keys use the raw number, so Negotiation 1 ends in "/2". Widening to
  // 64 bits first keeps the largest uint32_t from wrapping to 0.
  if (e.Negotiation != 0) ref += "/" + std::to_string(uint64_t{e.Negotiation} + 1);
  return ref;
}

}  // namespace cbom
