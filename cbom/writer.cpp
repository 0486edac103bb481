#include "cbom/writer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "cbom/coverage.h"
#include "cbom/uuid.h"
#include "inventory/evidence_text.h"
#include "text/json.h"

namespace cbom {
namespace {

using Comma = text::JsonComma;

void member(std::string* out, std::string_view k, std::string_view value) {
  text::appendJsonMember(out, k, value);
}

void memberInt(std::string* out, std::string_view k, int value) {
  text::appendJsonKey(out, k);
  *out += std::to_string(value);
}

std::string_view statusText(QuantumStatus s) { return quantumStatusText(s); }

void property(std::string* out, Comma& comma, std::string_view name, std::string_view value) {
  comma();
  *out += '{';
  member(out, "name", name);
  *out += ',';
  member(out, "value", value);
  *out += '}';
}

void algorithmComponent(std::string* out, const std::string& ref, const AlgorithmInfo& a) {
  *out += "{\"type\":\"cryptographic-asset\",";
  member(out, "bom-ref", ref);
  *out += ',';
  member(out, "name", a.Name);
  *out += ",\"cryptoProperties\":{\"assetType\":\"algorithm\",\"algorithmProperties\":{";
  Comma c{out};
  c();
  member(out, "primitive", a.Primitive.empty() ? "unknown" : a.Primitive);
  if (!a.Family.empty()) c(), member(out, "algorithmFamily", a.Family);
  if (!a.ParameterSet.empty()) c(), member(out, "parameterSetIdentifier", a.ParameterSet);
  if (!a.EllipticCurve.empty()) c(), member(out, "ellipticCurve", a.EllipticCurve);
  if (!a.Mode.empty()) c(), member(out, "mode", a.Mode);
  if (a.ClassicalLevel >= 0) c(), memberInt(out, "classicalSecurityLevel", a.ClassicalLevel);
  if (a.QuantumLevel >= 0) c(), memberInt(out, "nistQuantumSecurityLevel", a.QuantumLevel);
  *out += '}';
  if (!a.Oid.empty()) *out += ',', member(out, "oid", a.Oid);
  *out += "},\"properties\":[";
  Comma p{out};
  property(out, p, "korvanel:quantum-status", statusText(a.Status));
  *out += "]}";
}

// The inventory's texts, each encoded once as a JSON string (with its
// quotes) for the occurrences that repeat them.
struct EncodedTexts {
  std::vector<std::string> location;  // "machine/…", the bom-ref of the machine the text names
  std::vector<std::string> service;   // "service=…; source=" without the closing quote
  std::vector<std::string> source;    // …" the source and the closing quote
  std::vector<std::string> alone;     // "service=…", for a source the service implies
  // The index of the source the text implies as a service; -1 where the
  // inventory holds no such text or the service holds "; source=".
  std::vector<int64_t> implied;
};

EncodedTexts encodeTexts(const Inventory& inv) {
  EncodedTexts e;
  for (const std::string& t : inv.Texts) {
    std::string s;
    text::appendJsonString(&s, machineRef(t));
    e.location.push_back(s);
    s.clear();
    const std::string service = std::string(kOccurrenceService) + t;
    text::appendJsonString(&s, service + std::string(kOccurrenceSource));
    s.pop_back();
    e.service.push_back(s);
    s.clear();
    text::appendJsonString(&s, t);
    e.source.push_back(s.substr(1));
    s.clear();
    text::appendJsonString(&s, service);
    e.alone.push_back(s);
    auto source = inv.TextIndex.find(inventory::impliedSource(t));
    e.implied.push_back(source == inv.TextIndex.end() || t.find(kOccurrenceSource) != t.npos
                            ? -1
                            : static_cast<int64_t>(source->second));
  }
  return e;
}

// The extension of the files a certificate was read from ("pem", "crt"),
// where every file it was found in has the same one; empty where it was
// found in none, in files of different extensions or without one.
std::string fileExtension(const Inventory& inv, const Certificate& cert) {
  const std::string prefix =
      std::string(inventory::kDirectorySource) + std::string(inventory::kServiceNameSeparator);
  std::string found;
  for (const Occurrence& o : cert.Occurrences) {
    if (inv.Texts[o.Source] != inventory::kDirectorySource) continue;
    std::string_view service = inv.Texts[o.Service];
    if (!service.starts_with(prefix)) return "";
    std::string_view file = service.substr(prefix.size());
    size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == file.size()) return "";
    std::string_view ext = file.substr(dot + 1);
    if (!found.empty() && found != ext) return "";
    found = ext;
  }
  return found;
}

void certificateComponent(std::string* out, const Inventory& inv, const EncodedTexts& t,
                          const Certificate& cert) {
  *out += "{\"type\":\"cryptographic-asset\",";
  member(out, "bom-ref", certificateRef(cert.Fingerprint));
  *out += ',';
  member(out, "name", cert.Subject.empty() ? cert.Fingerprint : cert.Subject);
  if (!cert.Occurrences.empty()) {
    *out += ",\"evidence\":{\"occurrences\":[";
    Comma c{out};
    for (const Occurrence& o : cert.Occurrences) {
      c();
      *out += "{\"location\":";
      *out += t.location[o.Machine];
      *out += ",\"additionalContext\":";
      if (t.implied[o.Service] == static_cast<int64_t>(o.Source)) {
        *out += t.alone[o.Service];
      } else {
        *out += t.service[o.Service];
        *out += t.source[o.Source];
      }
      *out += '}';
    }
    *out += "]}";
  }
  *out += ",\"cryptoProperties\":{\"assetType\":\"certificate\",\"certificateProperties\":{";
  Comma c{out};
  if (!cert.SerialNumber.empty()) c(), member(out, "serialNumber", cert.SerialNumber);
  c(), member(out, "subjectName", cert.SubjectName.empty() ? cert.Subject : cert.SubjectName);
  if (!cert.Issuer.empty()) c(), member(out, "issuerName", cert.Issuer);
  if (!cert.NotBefore.empty()) c(), member(out, "notValidBefore", cert.NotBefore);
  if (!cert.NotAfter.empty()) {
    c(), member(out, "notValidAfter", cert.NotAfter);
  } else if (!cert.NotAfterDate.empty()) {
    c(), member(out, "notValidAfter", cert.NotAfterDate + "T00:00:00Z");
  }
  c(), *out += "\"certificateFormat\":\"X.509\"";
  if (std::string ext = fileExtension(inv, cert); !ext.empty()) {
    c(), member(out, "certificateFileExtension", ext);
  }
  c(), *out += "\"fingerprint\":{\"alg\":\"SHA-256\",";
  member(out, "content", cert.Fingerprint);
  *out += '}';
  std::vector<std::pair<std::string_view, std::string>> related;
  // The public key where it is known by itself; from evidence alone, where
  // only its algorithm is, that algorithm and no more.
  if (!cert.PublicKeySha256.empty()) {
    related.emplace_back("publicKey", publicKeyRef(cert.PublicKeySha256));
  } else if (!cert.KeyAlgorithmRef.empty()) {
    related.emplace_back("algorithm", cert.KeyAlgorithmRef);
  }
  // The signature algorithm as the 1.7 examples link it: an "algorithm".
  if (!cert.SignatureAlgorithmRef.empty()) {
    related.emplace_back("algorithm", cert.SignatureAlgorithmRef);
  }
  if (!related.empty()) {
    c(), *out += "\"relatedCryptographicAssets\":[";
    Comma r{out};
    for (const auto& [type, ref] : related) {
      r();
      *out += '{';
      member(out, "type", type);
      *out += ',';
      member(out, "ref", ref);
      *out += '}';
    }
    *out += ']';
  }
  *out += "}}";
  if (!cert.Role.empty()) {
    *out += ",\"properties\":[";
    Comma p{out};
    property(out, p, kRoleProperty, cert.Role);
    *out += ']';
  }
  *out += '}';
}

// The public keys the certificates name by their SubjectPublicKeyInfo, each
// once however many certificates share it, with the certificate (the first
// by fingerprint) whose key algorithm describes it.
std::map<std::string, const Certificate*> publicKeys(const Inventory& inv) {
  std::map<std::string, const Certificate*> keys;
  for (const auto& [fp, cert] : inv.Certificates) {
    if (!cert.PublicKeySha256.empty()) keys.emplace(publicKeyRef(cert.PublicKeySha256), &cert);
  }
  return keys;
}

// A public key as the 1.7 examples give one: related crypto material of
// type public-key, named by its algorithm, identified and fingerprinted by
// the SHA-256 of its SubjectPublicKeyInfo.
void publicKeyComponent(std::string* out, const Inventory& inv, const std::string& ref,
                        const Certificate& cert) {
  const AlgorithmInfo* alg = certificateKey(inv, cert);
  *out += "{\"type\":\"cryptographic-asset\",";
  member(out, "bom-ref", ref);
  *out += ',';
  member(out, "name", alg == nullptr ? std::string("public key") : alg->Name);
  *out +=
      ",\"cryptoProperties\":{\"assetType\":\"related-crypto-material\","
      "\"relatedCryptoMaterialProperties\":{\"type\":\"public-key\",";
  member(out, "id", "sha256:" + cert.PublicKeySha256);
  if (alg != nullptr) {
    *out += ',';
    member(out, "algorithmRef", cert.KeyAlgorithmRef);
    // An RSA key's size is its modulus's, which its parameter set gives.
    const std::string& bits = alg->ParameterSet;
    if (alg->Family.starts_with("RSA") && !bits.empty() &&
        bits.find_first_not_of("0123456789") == std::string::npos) {
      *out += ",\"size\":";
      *out += bits;
    }
  }
  *out += ",\"fingerprint\":{\"alg\":\"SHA-256\",";
  member(out, "content", cert.PublicKeySha256);
  *out += "}}";
  if (alg != nullptr && !alg->Oid.empty()) {
    *out += ',';
    member(out, "oid", alg->Oid);
  }
  *out += "}}";
}

// The algorithms an endpoint used, as bom-refs present in the inventory.
std::vector<std::string> endpointAlgorithmRefs(const Inventory& inv, const Endpoint& e) {
  std::vector<std::string> present;
  for (const AlgorithmInfo& a : endpointAlgorithms(e)) {
    std::string r = algorithmRef(a);
    if (inv.Algorithms.count(r) && std::find(present.begin(), present.end(), r) == present.end()) {
      present.push_back(std::move(r));
    }
  }
  return present;
}

// The chain as presented, a certificate sent twice included, as bom-refs
// of certificates present.
std::vector<std::string> chainRefs(const Inventory& inv, const Endpoint& e) {
  std::vector<std::string> refs;
  for (const std::string& fp : e.Chain) {
    if (inv.Certificates.count(fp)) refs.push_back(certificateRef(fp));
  }
  return refs;
}

// Names the suite's fields that are left out because the fact was not
// recorded, so that a consumer reads the endpoint as unknown there rather
// than judging it by the algorithms that are listed.
void unrecordedProperties(std::string* out, const Endpoint& e) {
  std::vector<std::string_view> unrecorded = unrecordedFacts(e);
  if (unrecorded.empty()) return;
  *out += ",\"properties\":[";
  Comma p{out};
  for (std::string_view field : unrecorded) property(out, p, "korvanel:unknown", field);
  *out += ']';
}

void endpointComponent(std::string* out, const Inventory& inv, const Endpoint& e) {
  *out += "{\"type\":\"cryptographic-asset\",";
  member(out, "bom-ref", endpointRef(e));
  *out += ',';
  member(out, "name", e.Target.empty() ? std::string("TLS endpoint") : e.Target);
  *out += ",\"evidence\":{\"occurrences\":[{";
  member(out, "location", machineRef(e.Machine));
  *out += "}]}";
  *out += ",\"cryptoProperties\":{\"assetType\":\"protocol\",\"protocolProperties\":{";
  *out += "\"type\":\"tls\",";
  member(out, "version", e.Version);
  *out += ",\"cipherSuites\":[{";
  member(out, "name", e.Suite);
  if (std::vector<std::string> algs = endpointAlgorithmRefs(inv, e); !algs.empty()) {
    *out += ",\"algorithms\":";
    text::appendJsonStringArray(out, algs);
  }
  if (std::optional<SuiteInfo> suite = classifySuite(e.Suite)) {
    *out += ",\"identifiers\":";
    text::appendJsonStringArray(out, suiteIdentifiers(suite->Id));
  }
  if (!e.Group.empty()) *out += ",\"tlsGroups\":", text::appendJsonStringArray(out, {e.Group});
  if (!e.SignatureScheme.empty()) {
    *out += ",\"tlsSignatureSchemes\":";
    text::appendJsonStringArray(out, {e.SignatureScheme});
  }
  *out += "}]";
  if (std::vector<std::string> chain = chainRefs(inv, e); !chain.empty()) {
    *out += ",\"relatedCryptographicAssets\":[";
    Comma r{out};
    for (const std::string& ref : chain) {
      r();
      *out += "{\"type\":\"certificate\",";
      member(out, "ref", ref);
      *out += '}';
    }
    *out += ']';
  }
  *out += "}}";
  unrecordedProperties(out, e);
  *out += '}';
}

// A machine as the CBOM lists it: a device component of its own, which its
// occurrences name by bom-ref as their location.
struct MachineEntry {
  std::string Ref;
  std::string Name;
  const Machine* Facts;  // null for a machine the inventory does not hold
};

// The machines of the inventory, and any other an occurrence or endpoint
// names, which then has no facts of its own; by bom-ref.
std::vector<MachineEntry> machineEntries(const Inventory& inv) {
  std::map<std::string, MachineEntry> byRef;
  auto add = [&byRef](const std::string& name, const Machine* facts) {
    std::string ref = machineRef(name);
    byRef.try_emplace(ref, MachineEntry{ref, name, facts});
  };
  for (const auto& [name, m] : inv.Machines) add(name, &m);
  std::vector<bool> named(inv.Texts.size(), false);
  for (const auto& [fp, cert] : inv.Certificates) {
    for (const Occurrence& o : cert.Occurrences) named[o.Machine] = true;
  }
  for (size_t i = 0; i < named.size(); ++i) {
    if (named[i]) add(inv.Texts[i], nullptr);
  }
  for (const auto& [k, e] : inv.Endpoints) add(e.Machine, nullptr);
  std::vector<MachineEntry> entries;
  entries.reserve(byRef.size());
  for (auto& [ref, entry] : byRef) entries.push_back(std::move(entry));
  return entries;
}

// The machines whose scan reported a gap and those whose input cannot say,
// by the bom-ref of their device component.
std::vector<std::pair<std::string, const Machine*>> coverageRefs(
    const std::vector<MachineEntry>& machines) {
  std::vector<std::pair<std::string, const Machine*>> refs;
  for (const MachineEntry& m : machines) {
    if (m.Facts && (!m.Facts->Warnings.empty() || !m.Facts->WarningsKnown)) {
      refs.emplace_back(m.Ref, m.Facts);
    }
  }
  return refs;
}

// A machine as a device component: its name, and as its properties what
// its scan says of it (when, on what, the host name and the evidence file
// the same run wrote), what the scan could not see (its warnings where the
// input records them, how stale it is, the kinds of gap) and the scans of
// it that were left out.
void machineComponent(std::string* out, const MachineEntry& entry, std::string_view latest) {
  const Machine* m = entry.Facts;
  *out += "{\"type\":\"device\",";
  member(out, "bom-ref", entry.Ref);
  *out += ',';
  member(out, "name", entry.Name);
  if (!m) {
    *out += '}';
    return;
  }
  *out += ",\"properties\":[";
  Comma p{out};
  if (!m->ScannedAt.empty()) property(out, p, "korvanel:machine:scannedAt", m->ScannedAt);
  if (!m->Platform.empty()) property(out, p, "korvanel:machine:platform", m->Platform);
  if (!m->Hostname.empty()) property(out, p, "korvanel:machine:hostname", m->Hostname);
  if (!m->EvidenceSha256.empty()) {
    property(out, p, "korvanel:machine:evidenceSha256", m->EvidenceSha256);
  }
  if (m->WarningsKnown || !m->Warnings.empty()) {
    property(out, p, "korvanel:machine:warningCount", std::to_string(m->Warnings.size()));
  }
  for (const std::string& w : m->Warnings) property(out, p, "korvanel:machine:warning", w);
  if (isStale(*m, latest)) {
    property(out, p, "korvanel:machine:stale", std::to_string(daysBefore(m->ScannedAt, latest)));
  }
  for (const SupersededScan& s : m->Superseded) {
    property(
        out, p, "korvanel:machine:superseded",
        s.Path + (s.ScannedAt.empty() ? " (no scan time)" : " (scannedAt " + s.ScannedAt + ")"));
  }
  if (!m->WarningsKnown && m->Warnings.empty()) {
    property(out, p, "korvanel:coverage-gap", "warnings-not-recorded");
  } else {
    std::vector<GapKind> kinds;
    for (const std::string& w : m->Warnings) kinds.push_back(classifyWarning(w).Kind);
    std::sort(kinds.begin(), kinds.end());
    kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
    for (GapKind k : kinds) property(out, p, "korvanel:coverage-gap", gapId(k));
  }
  *out += "]}";
}

// compositions: what the scans of those machines could not see is missing
// ("incomplete"), or not known to be there or not ("unknown").
void compositions(std::string* out,
                  const std::vector<std::pair<std::string, const Machine*>>& refs) {
  if (refs.empty()) return;
  *out += ",\"compositions\":[";
  Comma c{out};
  for (bool incomplete : {true, false}) {
    std::vector<std::string> assemblies;
    for (const auto& [ref, m] : refs) {
      if (m->Warnings.empty() != incomplete) assemblies.push_back(ref);
    }
    if (assemblies.empty()) continue;
    c();
    *out += incomplete ? "{\"aggregate\":\"incomplete\"" : "{\"aggregate\":\"unknown\"";
    *out += ",\"assemblies\":";
    text::appendJsonStringArray(out, assemblies);
    *out += '}';
  }
  *out += ']';
}

// The inventory's algorithms and, by bom-ref as well, the parts they are
// made of (a hybrid's halves, a signature's hash), which the table adds.
std::map<std::string, AlgorithmInfo, std::less<>> withParts(const Inventory& inv) {
  std::map<std::string, AlgorithmInfo, std::less<>> all = inv.Algorithms;
  std::vector<AlgorithmInfo> todo;
  for (const auto& [ref, a] : inv.Algorithms) todo.push_back(a);
  while (!todo.empty()) {
    AlgorithmInfo a = std::move(todo.back());
    todo.pop_back();
    for (AlgorithmInfo& part : algorithmParts(a)) {
      if (all.emplace(algorithmRef(part), part).second) todo.push_back(std::move(part));
    }
  }
  return all;
}

std::vector<std::string> partRefs(const AlgorithmInfo& a) {
  std::vector<std::string> refs;
  for (const AlgorithmInfo& part : algorithmParts(a)) refs.push_back(algorithmRef(part));
  return refs;
}

// The namespace of the CBOMs' name-based serial numbers.
constexpr std::string_view kSerialNamespace = "ec1f86b5-363b-4460-a4d8-bea973dbb3b0";

}  // namespace

namespace {

// A run of the document's items of one kind, written one after the other:
// item i of count, with its comma unless it is the first element of its
// array. Weight estimates an item's bytes, so that the text can be cut into
// pieces of about the same size.
struct Stretch {
  size_t count = 0;
  std::function<void(std::string* out, size_t i, bool first)> write;
  std::function<size_t(size_t i)> weight;
  size_t arrayStart = 0;  // elements of the same array before this stretch
};

// A piece of the text: items [begin, end) of one stretch.
struct Piece {
  size_t stretch = 0, begin = 0, end = 0;
};

// About this many bytes a piece: enough that handing one over costs little
// beside writing it, small enough that the pieces in flight stay small.
constexpr size_t kPieceBytes = 256 * 1024;

}  // namespace

void writeCbom(const Inventory& inv, const ToolInfo& tool, const CbomSink& sink) {
  writeCbom(inv, tool, sink, SpreadWork());
}

void writeCbom(const Inventory& inv, const ToolInfo& tool, const CbomSink& sink,
               const SpreadWork& spread) {
  // The text in order, stretch by stretch; each stretch is a pure function
  // of the inventory, so that its pieces can be written on any thread.
  std::vector<Stretch> stretches;
  auto text = [&stretches](std::string literal) {
    stretches.push_back({1, [literal](std::string* out, size_t, bool) { *out += literal; },
                         [n = literal.size()](size_t) { return n; }, 0});
  };
  auto items = [&stretches](size_t count, size_t* inArray, auto write, auto weight) {
    stretches.push_back({count, write, weight, *inArray});
    *inArray += count;
  };
  auto fixed = [](size_t bytes) { return [bytes](size_t) { return bytes; }; };

  std::string head(kCbomStart);
  const std::string latest = latestScan(inv);
  if (!latest.empty()) member(&head, "timestamp", latest), head += ',';
  head += kCbomToolStart;
  member(&head, "name", tool.Name);
  head += ',';
  member(&head, "version", tool.Version);
  head += "}]}";
  // The machines are components of their own (below); the metadata keeps
  // what belongs to the run as a whole.
  if (!inv.Skipped.empty()) {
    head += ",\"properties\":[";
    Comma p{&head};
    std::vector<std::string> skipped;
    for (const SkippedInput& s : inv.Skipped)
      skipped.push_back(s.Path.empty() ? s.Error : s.Path + ": " + s.Error);
    std::sort(skipped.begin(), skipped.end());
    for (const std::string& s : skipped) property(&head, p, "korvanel:skipped", s);
    head += ']';
  }
  head += "},\"components\":[";
  text(std::move(head));

  // By bom-ref: algorithms, then certificates, keys, protocols, machines.
  // Each list is a walk over a large part of the inventory; with threads to
  // spare the keys, endpoints and machines are gathered beside the rest.
  std::map<std::string, const Certificate*> keyMap;
  std::vector<std::pair<const std::string*, const Certificate*>> keys;
  std::vector<std::pair<std::string, const Endpoint*>> endpoints;
  std::vector<MachineEntry> machines;
  std::vector<std::pair<std::string, const Machine*>> gaps;
  auto gatherKeysAndEndpoints = [&] {
    keyMap = publicKeys(inv);
    for (const auto& [ref, cert] : keyMap) keys.emplace_back(&ref, cert);
    for (const auto& [k, e] : inv.Endpoints) endpoints.emplace_back(endpointRef(e), &e);
    std::sort(endpoints.begin(), endpoints.end());
  };
  auto gatherMachines = [&] {
    machines = machineEntries(inv);
    gaps = coverageRefs(machines);
  };
  std::thread keysBeside, machinesBeside;
  if (spread) {
    keysBeside = std::thread(gatherKeysAndEndpoints);
    machinesBeside = std::thread(gatherMachines);
  }
  const auto algorithmMap = withParts(inv);
  std::vector<std::pair<const std::string*, const AlgorithmInfo*>> algorithms;
  for (const auto& [ref, a] : algorithmMap) algorithms.emplace_back(&ref, &a);
  std::vector<const Certificate*> certs;
  certs.reserve(inv.Certificates.size());
  for (const auto& [fp, cert] : inv.Certificates) certs.push_back(&cert);
  const EncodedTexts texts = encodeTexts(inv);
  if (spread) {
    keysBeside.join();
    machinesBeside.join();
  } else {
    gatherKeysAndEndpoints();
    gatherMachines();
  }
  auto comma = [](std::string* out, bool first) {
    if (!first) *out += ',';
  };
  auto certWeight = [&certs](size_t i) { return 512 + 112 * certs[i]->Occurrences.size(); };

  size_t components = 0;
  items(
      algorithms.size(), &components,
      [&](std::string* out, size_t i, bool first) {
        comma(out, first), algorithmComponent(out, *algorithms[i].first, *algorithms[i].second);
      },
      fixed(512));
  items(
      certs.size(), &components,
      [&](std::string* out, size_t i, bool first) {
        comma(out, first), certificateComponent(out, inv, texts, *certs[i]);
      },
      certWeight);
  items(
      keys.size(), &components,
      [&](std::string* out, size_t i, bool first) {
        comma(out, first), publicKeyComponent(out, inv, *keys[i].first, *keys[i].second);
      },
      fixed(512));
  items(
      endpoints.size(), &components,
      [&](std::string* out, size_t i, bool first) {
        comma(out, first), endpointComponent(out, inv, *endpoints[i].second);
      },
      fixed(1024));
  items(
      machines.size(), &components,
      [&](std::string* out, size_t i, bool first) {
        comma(out, first), machineComponent(out, machines[i], latest);
      },
      fixed(512));
  text("],\"dependencies\":[");

  auto dependency = [](std::string* out, bool first, const std::string& ref,
                       const std::vector<std::string>& on) {
    if (!first) *out += ',';
    *out += '{';
    member(out, "ref", ref);
    *out += ",\"dependsOn\":";
    text::appendJsonStringArray(out, on);
    *out += '}';
  };
  // Every component is in the graph, one without dependencies with an
  // empty dependsOn, so that a consumer can tell "none" from "not known".
  size_t deps = 0;
  items(
      algorithms.size(), &deps,
      [&](std::string* out, size_t i, bool first) {
        dependency(out, first, *algorithms[i].first, partRefs(*algorithms[i].second));
      },
      fixed(128));
  items(
      certs.size(), &deps,
      [&](std::string* out, size_t i, bool first) {
        const Certificate& cert = *certs[i];
        std::vector<std::string> on;
        if (!cert.PublicKeySha256.empty()) on.push_back(publicKeyRef(cert.PublicKeySha256));
        const std::string none;
        for (const std::string* r : {cert.PublicKeySha256.empty() ? &cert.KeyAlgorithmRef : &none,
                                     &cert.SignatureAlgorithmRef}) {
          if (!r->empty() && inv.Algorithms.count(*r) &&
              std::find(on.begin(), on.end(), *r) == on.end()) {
            on.push_back(*r);
          }
        }
        dependency(out, first, certificateRef(cert.Fingerprint), on);
      },
      fixed(160));
  items(
      keys.size(), &deps,
      [&](std::string* out, size_t i, bool first) {
        std::vector<std::string> on;
        const Certificate& cert = *keys[i].second;
        if (inv.Algorithms.count(cert.KeyAlgorithmRef)) on.push_back(cert.KeyAlgorithmRef);
        dependency(out, first, *keys[i].first, on);
      },
      fixed(160));
  items(
      endpoints.size(), &deps,
      [&](std::string* out, size_t i, bool first) {
        // Each certificate once, in chain order: a dependency is named once.
        const Endpoint& e = *endpoints[i].second;
        std::vector<std::string> on;
        for (std::string& r : chainRefs(inv, e)) {
          if (std::find(on.begin(), on.end(), r) == on.end()) on.push_back(std::move(r));
        }
        for (std::string& a : endpointAlgorithmRefs(inv, e)) on.push_back(std::move(a));
        dependency(out, first, endpoints[i].first, on);
      },
      fixed(384));
  items(
      machines.size(), &deps,
      [&](std::string* out, size_t i, bool first) { dependency(out, first, machines[i].Ref, {}); },
      fixed(64));
  std::string tail = "]";
  compositions(&tail, gaps);
  text(std::move(tail));

  // Cut into pieces of about kPieceBytes, a piece never spanning stretches.
  std::vector<Piece> pieces;
  for (size_t s = 0; s < stretches.size(); ++s) {
    const Stretch& st = stretches[s];
    size_t begin = 0, bytes = 0;
    for (size_t i = 0; i < st.count; ++i) {
      bytes += st.weight(i);
      if (bytes >= kPieceBytes) {
        pieces.push_back({s, begin, i + 1});
        begin = i + 1, bytes = 0;
      }
    }
    if (begin < st.count) pieces.push_back({s, begin, st.count});
  }

  // The serial number is a version-5 UUID over every byte before it, so
  // that the same inventory gives the same document; it comes last. The
  // pieces are hashed and handed over in order, whichever thread wrote them.
  Sha1 serial;
  Uuid ns{};
  parseUuid(kSerialNamespace, &ns);
  serial.update(std::string_view(reinterpret_cast<const char*>(ns.data()), ns.size()));
  auto writePiece = [&](const Piece& p, std::string* out) {
    const Stretch& st = stretches[p.stretch];
    out->clear();
    for (size_t i = p.begin; i < p.end; ++i) st.write(out, i, st.arrayStart + i == 0);
  };
  auto hand = [&](std::string_view piece) {
    serial.update(piece);
    sink(piece);
  };
  // Room for a piece, or for what a small inventory needs: a piece's room
  // for every CBOM of a few certificates would cost more than the text.
  const size_t room = std::min<size_t>(
      kPieceBytes + 64 * 1024,
      4096 + 2048 * (inv.Algorithms.size() + inv.Certificates.size() + inv.Endpoints.size()));
  if (spread) {
    // Twice as many buffers as pieces may be written at once, so that the
    // hashing and handing over of one overlaps the writing of the next.
    const size_t window = 2 * std::max<size_t>(spread.Threads, 1);
    std::vector<std::string> buffers(std::min(window, std::max<size_t>(pieces.size(), 1)));
    for (std::string& b : buffers) b.reserve(room);
    // The pieces hashed go to sink on a thread of their own, a few at a
    // time, so that hashing one overlaps handing over the one before.
    constexpr size_t kHanded = 4;
    std::mutex mu;
    std::condition_variable changed;
    std::deque<std::string> full;  // hashed, for sink in order
    std::vector<std::string> spare(kHanded);
    bool last = false;
    std::thread handing([&] {
      std::unique_lock<std::mutex> lock(mu);
      for (;;) {
        changed.wait(lock, [&] { return last || !full.empty(); });
        if (full.empty()) return;
        std::string piece = std::move(full.front());
        full.pop_front();
        lock.unlock();
        sink(piece);
        piece.clear();
        lock.lock();
        spare.push_back(std::move(piece));
        changed.notify_all();
      }
    });
    spread.Run(
        pieces.size(), buffers.size(),
        [&](size_t item, size_t slot) { writePiece(pieces[item], &buffers[slot]); },
        [&](size_t, size_t slot) {
          serial.update(buffers[slot]);
          std::unique_lock<std::mutex> lock(mu);
          changed.wait(lock, [&] { return !spare.empty(); });
          std::string empty = std::move(spare.back());
          spare.pop_back();
          full.push_back(std::move(buffers[slot]));
          buffers[slot] = std::move(empty);
          changed.notify_all();
        });
    {
      std::lock_guard<std::mutex> lock(mu);
      last = true;
    }
    changed.notify_all();
    handing.join();
  } else {
    std::string out;
    out.reserve(room);
    for (const Piece& p : pieces) writePiece(p, &out), hand(out);
  }
  std::string end;
  // Left out in the unlikely case that the library could not hash.
  if (Uuid id = uuidV5(&serial); !serial.failed()) {
    end += ",\"serialNumber\":\"urn:uuid:";
    end += uuidText(id);
    end += '"';
  }
  end += "}\n";
  sink(end);
}

std::string writeCbom(const Inventory& inv, const ToolInfo& tool) {
  std::string text;
  writeCbom(inv, tool, [&text](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace cbom
