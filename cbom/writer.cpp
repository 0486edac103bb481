#include "cbom/writer.h"

#include <algorithm>
#include <map>
#include <set>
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

void writeCbom(const Inventory& inv, const ToolInfo& tool, const CbomSink& sink) {
  std::string out;
  // Handed over in pieces of about this size, so that the whole text is
  // never held at once.
  constexpr size_t kPiece = 1 << 20;
  // The serial number is a version-5 UUID over every byte before it, so
  // that the same inventory gives the same document; it comes last.
  Sha1 serial;
  Uuid ns{};
  parseUuid(kSerialNamespace, &ns);
  serial.update(std::string_view(reinterpret_cast<const char*>(ns.data()), ns.size()));
  auto pass = [&out, &sink, &serial] {
    if (out.size() >= kPiece) {
      serial.update(out);
      sink(out);
      out.clear();
    }
  };
  // Room for a piece, or for what a small inventory needs: a mebibyte for
  // every CBOM of a few certificates would cost more than the text.
  out.reserve(std::min<size_t>(
      kPiece + 64 * 1024,
      4096 + 2048 * (inv.Algorithms.size() + inv.Certificates.size() + inv.Endpoints.size())));
  out += kCbomStart;
  const std::string latest = latestScan(inv);
  if (!latest.empty()) member(&out, "timestamp", latest), out += ',';
  out += kCbomToolStart;
  member(&out, "name", tool.Name);
  out += ',';
  member(&out, "version", tool.Version);
  out += "}]}";
  // The machines are components of their own (below); the metadata keeps
  // what belongs to the run as a whole.
  if (!inv.Skipped.empty()) {
    out += ",\"properties\":[";
    Comma p{&out};
    std::vector<std::string> skipped;
    for (const SkippedInput& s : inv.Skipped)
      skipped.push_back(s.Path.empty() ? s.Error : s.Path + ": " + s.Error);
    std::sort(skipped.begin(), skipped.end());
    for (const std::string& s : skipped) property(&out, p, "korvanel:skipped", s);
    out += ']';
  }
  out += "},\"components\":[";
  // By bom-ref: algorithms, then certificates, keys, protocols, machines.
  Comma c{&out};
  const auto algorithms = withParts(inv);
  for (const auto& [ref, a] : algorithms) c(), algorithmComponent(&out, ref, a), pass();
  EncodedTexts texts = encodeTexts(inv);
  for (const auto& [fp, cert] : inv.Certificates) {
    c(), certificateComponent(&out, inv, texts, cert), pass();
  }
  const auto keys = publicKeys(inv);
  for (const auto& [ref, cert] : keys) c(), publicKeyComponent(&out, inv, ref, *cert), pass();
  std::vector<std::pair<std::string, const Endpoint*>> endpoints;
  for (const auto& [k, e] : inv.Endpoints) endpoints.emplace_back(endpointRef(e), &e);
  std::sort(endpoints.begin(), endpoints.end());
  for (const auto& [ref, e] : endpoints) c(), endpointComponent(&out, inv, *e), pass();
  const auto machines = machineEntries(inv);
  for (const MachineEntry& m : machines) c(), machineComponent(&out, m, latest), pass();
  const auto gaps = coverageRefs(machines);
  out += "],\"dependencies\":[";
  Comma d{&out};
  auto dependency = [&](const std::string& ref, const std::vector<std::string>& on) {
    d();
    out += '{';
    member(&out, "ref", ref);
    out += ",\"dependsOn\":";
    text::appendJsonStringArray(&out, on);
    out += '}';
    pass();
  };
  // Every component is in the graph, one without dependencies with an
  // empty dependsOn, so that a consumer can tell "none" from "not known".
  for (const auto& [ref, a] : algorithms) dependency(ref, partRefs(a));
  for (const auto& [fp, cert] : inv.Certificates) {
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
    dependency(certificateRef(fp), on);
  }
  for (const auto& [ref, cert] : keys) {
    std::vector<std::string> on;
    if (inv.Algorithms.count(cert->KeyAlgorithmRef)) on.push_back(cert->KeyAlgorithmRef);
    dependency(ref, on);
  }
  for (const auto& [ref, e] : endpoints) {
    // Each certificate once, in chain order: a dependency is named once.
    std::vector<std::string> on;
    for (std::string& r : chainRefs(inv, *e)) {
      if (std::find(on.begin(), on.end(), r) == on.end()) on.push_back(std::move(r));
    }
    for (std::string& a : endpointAlgorithmRefs(inv, *e)) on.push_back(std::move(a));
    dependency(ref, on);
  }
  for (const MachineEntry& m : machines) dependency(m.Ref, {});
  out += ']';
  compositions(&out, gaps);
  serial.update(out);
  // Left out in the unlikely case that the library could not hash.
  if (Uuid id = uuidV5(&serial); !serial.failed()) {
    out += ",\"serialNumber\":\"urn:uuid:";
    out += uuidText(id);
    out += '"';
  }
  out += "}\n";
  sink(out);
}

std::string writeCbom(const Inventory& inv, const ToolInfo& tool) {
  std::string text;
  writeCbom(inv, tool, [&text](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace cbom
