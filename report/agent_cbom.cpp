#include "report/agent_cbom.h"

#include <simdjson.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "cbom/classify.h"
#include "inventory/utc_time.h"

namespace report {
namespace {

namespace dom = simdjson::dom;

constexpr std::string_view kAgentTool = "Korvanel Local Agent";
constexpr std::string_view kCertificateRefPrefix = "crypto/certificate/sha256:";
constexpr std::string_view kServicePrefix = "service=";
constexpr std::string_view kSourceSeparator = "; source=";

// Reads the members the agent writes and names the place of the first
// fault: "components[3].cryptoProperties: no assetType".
struct CbomReader {
  std::string* err;

  bool fail(const std::string& place, const std::string& what) {
    *err = place + ": " + what;
    return false;
  }

  bool object(dom::element e, const std::string& place, dom::object* out) {
    if (e.get_object().get(*out) != simdjson::SUCCESS) return fail(place, "not an object");
    return true;
  }
  bool array(dom::element e, const std::string& place, dom::array* out) {
    if (e.get_array().get(*out) != simdjson::SUCCESS) return fail(place, "not an array");
    return true;
  }
  // A member that must be there.
  bool member(dom::object o, std::string_view key, const std::string& place, dom::element* out) {
    if (o.at_key(key).get(*out) != simdjson::SUCCESS) {
      return fail(place, "no \"" + std::string(key) + "\"");
    }
    return true;
  }
  bool string(dom::object o, std::string_view key, const std::string& place, std::string* out) {
    dom::element e;
    if (!member(o, key, place, &e)) return false;
    std::string_view s;
    if (e.get_string().get(s) != simdjson::SUCCESS) {
      return fail(place + "." + std::string(key), "not a string");
    }
    out->assign(s);
    return true;
  }
  // A string member that may be left out (then *out stays empty).
  bool optionalString(dom::object o, std::string_view key, const std::string& place,
                      std::string* out) {
    dom::element e;
    if (o.at_key(key).get(e) != simdjson::SUCCESS) return true;
    std::string_view s;
    if (e.get_string().get(s) != simdjson::SUCCESS) {
      return fail(place + "." + std::string(key), "not a string");
    }
    out->assign(s);
    return true;
  }
  bool optionalLevel(dom::object o, std::string_view key, const std::string& place, int* out) {
    dom::element e;
    if (o.at_key(key).get(e) != simdjson::SUCCESS) return true;
    int64_t v = 0;
    if (e.get_int64().get(v) != simdjson::SUCCESS || v < 0 || v > 1024) {
      return fail(place + "." + std::string(key), "not a security level");
    }
    *out = static_cast<int>(v);
    return true;
  }
  // The only element of a one-element string array.
  bool single(dom::object o, std::string_view key, const std::string& place, std::string* out) {
    dom::element e;
    if (o.at_key(key).get(e) != simdjson::SUCCESS) return true;
    dom::array a;
    std::string_view s;
    if (e.get_array().get(a) != simdjson::SUCCESS || a.size() != 1 ||
        a.at(0).get_string().get(s) != simdjson::SUCCESS) {
      return fail(place + "." + std::string(key), "not one string in an array");
    }
    out->assign(s);
    return true;
  }
  // Each element of an array of objects with two string members, in order:
  // visit(place of the element, first member, second member) returns false
  // to stop, having named the fault.
  template <typename Visit>
  bool stringPairs(dom::element e, const std::string& place, std::string_view first,
                   std::string_view second, Visit visit) {
    dom::array a;
    if (!array(e, place, &a)) return false;
    size_t i = 0;
    for (dom::element p : a) {
      std::string at = place + "[" + std::to_string(i++) + "]";
      dom::object po;
      std::string one, two;
      if (!object(p, at, &po) || !string(po, first, at, &one) || !string(po, second, at, &two)) {
        return false;
      }
      if (!visit(at, std::move(one), std::move(two))) return false;
    }
    return true;
  }
  // {"name":…,"value":…} pairs.
  bool properties(dom::object o, const std::string& place,
                  std::vector<std::pair<std::string, std::string>>* out) {
    dom::element e;
    if (o.at_key("properties").get(e) != simdjson::SUCCESS) return true;
    return stringPairs(e, place + ".properties", "name", "value",
                       [out](const std::string&, std::string name, std::string value) {
                         out->emplace_back(std::move(name), std::move(value));
                         return true;
                       });
  }
  // The {"type":…,"ref":…} links of an asset's properties, if it has any.
  template <typename Visit>
  bool related(dom::object props, const std::string& place, Visit visit) {
    dom::element e;
    if (props.at_key("relatedCryptographicAssets").get(e) != simdjson::SUCCESS) return true;
    return stringPairs(e, place + ".relatedCryptographicAssets", "type", "ref", visit);
  }

  bool algorithm(dom::object c, const std::string& place, const std::string& ref,
                 const std::string& name, dom::object crypto, AgentCbom* out) {
    cbom::AlgorithmInfo a;
    a.Name = name;
    dom::element e;
    dom::object props;
    if (!member(crypto, "algorithmProperties", place + ".cryptoProperties", &e) ||
        !object(e, place + ".cryptoProperties.algorithmProperties", &props)) {
      return false;
    }
    std::string at = place + ".cryptoProperties.algorithmProperties";
    if (!string(props, "primitive", at, &a.Primitive) ||
        !optionalString(props, "algorithmFamily", at, &a.Family) ||
        !optionalString(props, "parameterSetIdentifier", at, &a.ParameterSet) ||
        !optionalString(props, "ellipticCurve", at, &a.EllipticCurve) ||
        !optionalString(props, "mode", at, &a.Mode) ||
        !optionalLevel(props, "classicalSecurityLevel", at, &a.ClassicalLevel) ||
        !optionalLevel(props, "nistQuantumSecurityLevel", at, &a.QuantumLevel) ||
        !optionalString(crypto, "oid", place + ".cryptoProperties", &a.Oid)) {
      return false;
    }
    // The level the writer wrote is what decides, as in the classification.
    a.Status = a.QuantumLevel < 0    ? cbom::QuantumStatus::Unknown
               : a.QuantumLevel == 0 ? cbom::QuantumStatus::Vulnerable
                                     : cbom::QuantumStatus::Resistant;
    if (cbom::algorithmRef(a) != ref) return fail(place, "bom-ref does not match the name");
    out->Inv.Algorithms.emplace(ref, std::move(a));
    (void)c;
    return true;
  }

  bool certificate(dom::object c, const std::string& place, const std::string& ref,
                   dom::object crypto, AgentCbom* out) {
    cbom::Certificate cert;
    dom::element e;
    dom::object props;
    std::string at = place + ".cryptoProperties.certificateProperties";
    if (!member(crypto, "certificateProperties", place + ".cryptoProperties", &e) ||
        !object(e, at, &props)) {
      return false;
    }
    dom::element fpe;
    dom::object fpo;
    std::string alg;
    if (!member(props, "fingerprint", at, &fpe) || !object(fpe, at + ".fingerprint", &fpo) ||
        !string(fpo, "alg", at + ".fingerprint", &alg) ||
        !string(fpo, "content", at + ".fingerprint", &cert.Fingerprint)) {
      return false;
    }
    bool hex = cert.Fingerprint.size() == 64 &&
               std::all_of(cert.Fingerprint.begin(), cert.Fingerprint.end(), [](char ch) {
                 return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
               });
    if (alg != "SHA-256" || !hex) return fail(at + ".fingerprint", "not a SHA-256 fingerprint");
    if (cbom::certificateRef(cert.Fingerprint) != ref) {
      return fail(place, "bom-ref does not match the fingerprint");
    }
    std::string notAfter;
    if (!string(props, "subjectName", at, &cert.Subject) ||
        !optionalString(props, "serialNumber", at, &cert.SerialNumber) ||
        !optionalString(props, "issuerName", at, &cert.Issuer) ||
        !optionalString(props, "notValidBefore", at, &cert.NotBefore) ||
        !string(props, "notValidAfter", at, &notAfter)) {
      return false;
    }
    if (!inventory::parseRfc3339(notAfter, nullptr))
      return fail(at + ".notValidAfter", "not a time");
    if (!cert.NotBefore.empty() && !inventory::parseRfc3339(cert.NotBefore, nullptr)) {
      return fail(at + ".notValidBefore", "not a time");
    }
    cert.NotAfter = notAfter;
    cert.NotAfterDate = notAfter.substr(0, 10);
    if (!related(props, at,
                 [&cert](const std::string&, const std::string& type, std::string target) {
                   if (type == "publicKey") cert.KeyAlgorithmRef = target;
                   if (type == "signature") cert.SignatureAlgorithmRef = target;
                   return true;
                 })) {
      return false;
    }
    if (cert.KeyAlgorithmRef.empty()) return fail(at, "no public key algorithm");
    for (const std::string* r : {&cert.KeyAlgorithmRef, &cert.SignatureAlgorithmRef}) {
      if (!r->empty() && !out->Inv.Algorithms.count(*r)) {
        return fail(at, "\"" + *r + "\" is not an algorithm of the document");
      }
    }
    if (c.at_key("evidence").get(e) == simdjson::SUCCESS) {
      dom::object ev;
      dom::element oe;
      if (!object(e, place + ".evidence", &ev) ||
          !member(ev, "occurrences", place + ".evidence", &oe)) {
        return false;
      }
      auto occurrence = [&](const std::string& oat, const std::string& location,
                            const std::string& context) {
        size_t sep = context.rfind(kSourceSeparator);
        if (location != out->Machine || !context.starts_with(kServicePrefix) ||
            sep == std::string::npos || sep < kServicePrefix.size()) {
          return fail(oat, "not an occurrence on the document's machine");
        }
        std::string_view service =
            std::string_view(context).substr(kServicePrefix.size(), sep - kServicePrefix.size());
        std::string_view source = std::string_view(context).substr(sep + kSourceSeparator.size());
        cert.Occurrences.push_back({cbom::internText(&out->Inv, out->Machine),
                                    cbom::internText(&out->Inv, service),
                                    cbom::internText(&out->Inv, source)});
        return true;
      };
      if (!stringPairs(oe, place + ".evidence.occurrences", "location", "additionalContext",
                       occurrence)) {
        return false;
      }
    }
    out->Inv.Certificates.emplace(cert.Fingerprint, std::move(cert));
    return true;
  }

  bool protocol(const std::string& place, const std::string& ref, const std::string& name,
                dom::object crypto, AgentCbom* out) {
    cbom::Endpoint ep;
    ep.Machine = out->Machine;
    ep.Target = name;
    dom::element e;
    dom::object props;
    std::string at = place + ".cryptoProperties.protocolProperties";
    std::string type;
    if (!member(crypto, "protocolProperties", place + ".cryptoProperties", &e) ||
        !object(e, at, &props) || !string(props, "type", at, &type) ||
        !string(props, "version", at, &ep.Version)) {
      return false;
    }
    if (type != "tls") return fail(at + ".type", "not tls");
    dom::array suites;
    dom::object suite;
    if (!member(props, "cipherSuites", at, &e) || !array(e, at + ".cipherSuites", &suites)) {
      return false;
    }
    if (suites.size() != 1 ||
        !object(suites.at(0).value_unsafe(), at + ".cipherSuites[0]", &suite)) {
      return fail(at + ".cipherSuites", "not one suite");
    }
    std::string sat = at + ".cipherSuites[0]";
    if (!string(suite, "name", sat, &ep.Suite) || !single(suite, "tlsGroups", sat, &ep.Group) ||
        !single(suite, "tlsSignatureSchemes", sat, &ep.SignatureScheme)) {
      return false;
    }
    if (!related(props, at,
                 [&](const std::string& rat, const std::string& rtype, const std::string& target) {
                   if (rtype != "certificate" || !target.starts_with(kCertificateRefPrefix)) {
                     return fail(rat, "not a certificate");
                   }
                   ep.Chain.push_back(target.substr(kCertificateRefPrefix.size()));
                   return true;
                 })) {
      return false;
    }
    if (cbom::endpointRef(ep) != ref) return fail(place, "bom-ref does not match the endpoint");
    std::string key = cbom::endpointKey(ep);
    out->Inv.Endpoints.emplace(std::move(key), std::move(ep));
    return true;
  }

  bool document(dom::element root, AgentCbom* out) {
    dom::object top, metadata, tools;
    dom::element e;
    std::string format, version;
    if (!object(root, "document", &top) || !string(top, "bomFormat", "document", &format) ||
        !string(top, "specVersion", "document", &version)) {
      return false;
    }
    if (format != "CycloneDX") return fail("bomFormat", "not CycloneDX");
    if (version != "1.7") return fail("specVersion", "CycloneDX " + version + ", not 1.7");
    if (!member(top, "metadata", "document", &e) || !object(e, "metadata", &metadata) ||
        !member(metadata, "tools", "metadata", &e) || !object(e, "metadata.tools", &tools) ||
        !member(tools, "components", "metadata.tools", &e)) {
      return false;
    }
    dom::array toolList;
    if (!array(e, "metadata.tools.components", &toolList)) return false;
    std::vector<std::string> toolNames;
    for (dom::element t : toolList) {
      dom::object to;
      std::string n;
      if (!object(t, "metadata.tools.components", &to) ||
          !string(to, "name", "metadata.tools.components", &n)) {
        return false;
      }
      toolNames.push_back(n);
    }
    if (toolNames.size() != 1 || toolNames[0] != kAgentTool) {
      std::string names;
      for (const std::string& n : toolNames) names += (names.empty() ? "" : ", ") + n;
      return fail("metadata.tools",
                  "a CBOM of " + (names.empty() ? std::string("no named tool") : names) +
                      ", not of Korvanel Local Agent; only the agent's own CBOMs (its -cbom "
                      "option) and evidence files are read");
    }
    std::vector<std::pair<std::string, std::string>> props;
    if (!properties(metadata, "metadata", &props)) return false;
    cbom::Machine machine;
    int machines = 0;
    for (const auto& [name, value] : props) {
      if (name == "korvanel:machine") machine.Name = value, ++machines;
      if (name == "korvanel:machine:scannedAt") machine.ScannedAt = value;
      if (name == "korvanel:machine:platform") machine.Platform = value;
      if (name == "korvanel:machine:hostname") machine.Hostname = value;
      if (name == "korvanel:machine:evidenceSha256") machine.EvidenceSha256 = value;
    }
    if (machines != 1) return fail("metadata.properties", "not one korvanel:machine");
    if (!machine.ScannedAt.empty() && !inventory::parseRfc3339(machine.ScannedAt, nullptr)) {
      return fail("metadata.properties", "korvanel:machine:scannedAt is not a time");
    }
    out->Machine = machine.Name;
    out->Inv.Machines.emplace(machine.Name, machine);

    if (!member(top, "components", "document", &e)) return false;
    dom::array components;
    if (!array(e, "components", &components)) return false;
    // The writer puts algorithms first, so that certificates can name them.
    size_t i = 0;
    for (dom::element ce : components) {
      std::string at = "components[" + std::to_string(i++) + "]";
      dom::object c, crypto;
      std::string type, ref, name, assetType;
      if (!object(ce, at, &c) || !string(c, "type", at, &type) || !string(c, "bom-ref", at, &ref) ||
          !string(c, "name", at, &name) || !member(c, "cryptoProperties", at, &e) ||
          !object(e, at + ".cryptoProperties", &crypto) ||
          !string(crypto, "assetType", at + ".cryptoProperties", &assetType)) {
        return false;
      }
      if (type != "cryptographic-asset") return fail(at + ".type", "not cryptographic-asset");
      bool ok = assetType == "algorithm"     ? algorithm(c, at, ref, name, crypto, out)
                : assetType == "certificate" ? certificate(c, at, ref, crypto, out)
                : assetType == "protocol"
                    ? protocol(at, ref, name, crypto, out)
                    : fail(at + ".cryptoProperties.assetType",
                           "\"" + assetType + "\" is not written by the agent");
      if (!ok) return false;
    }
    return true;
  }
};

cbom::QuantumStatus statusOf(const cbom::Inventory& inv, const std::string& ref) {
  auto it = inv.Algorithms.find(ref);
  return it == inv.Algorithms.end() ? cbom::QuantumStatus::Unknown : it->second.Status;
}

}  // namespace

bool isCbom(std::string_view data, size_t paddedSize) {
  // Evidence files, CSV ones included, are told apart by their first bytes,
  // without a parse.
  size_t start = data.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || data[start] != '{') return false;
  if (data.starts_with("{\"tool\":")) return false;
  dom::parser parser;
  dom::element root;
  dom::object top;
  dom::element format;
  if (paddedSize < data.size() + simdjson::SIMDJSON_PADDING) return false;
  return parser.parse(data.data(), data.size(), false).get(root) == simdjson::SUCCESS &&
         root.get_object().get(top) == simdjson::SUCCESS &&
         top.at_key("bomFormat").get(format) == simdjson::SUCCESS;
}

bool readAgentCbom(std::string_view data, size_t paddedSize, AgentCbom* out, std::string* err) {
  // One parser per thread, its buffers kept from one CBOM to the next: what
  // is read is copied out of them.
  static thread_local dom::parser parser;
  dom::element root;
  if (paddedSize < data.size() + simdjson::SIMDJSON_PADDING) {
    *err = "document: not padded for the parser";
    return false;
  }
  if (simdjson::error_code e = parser.parse(data.data(), data.size(), false).get(root)) {
    *err = std::string("document: not valid JSON: ") + simdjson::error_message(e);
    return false;
  }
  *out = AgentCbom();
  CbomReader reader{err};
  return reader.document(root, out);
}

void addAgentCbom(Fleet* fleet, std::string_view machineName, const AgentCbom& run) {
  cbom::Inventory* inv = &fleet->Inv;
  const cbom::Machine& seen = run.Inv.Machines.begin()->second;
  addScan(inv, machineName, seen.ScannedAt, seen.Platform);
  for (const auto& [ref, a] : run.Inv.Algorithms) inv->Algorithms.emplace(ref, a);

  uint32_t machine = cbom::internText(inv, machineName);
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
      // A key algorithm that is known wins over one that is not (what the
      // evidence's "0" gives); between two alike, the smaller bom-ref.
      bool knownNew = statusOf(*inv, c.KeyAlgorithmRef) != cbom::QuantumStatus::Unknown;
      bool knownOld = statusOf(*inv, cert->KeyAlgorithmRef) != cbom::QuantumStatus::Unknown;
      if (knownNew != knownOld) {
        if (knownNew) cert->KeyAlgorithmRef = c.KeyAlgorithmRef;
      } else {
        mergeText(&cert->KeyAlgorithmRef, c.KeyAlgorithmRef);
      }
    }
    for (const cbom::Occurrence& o : c.Occurrences) {
      cert->Occurrences.push_back({machine, cbom::internText(inv, run.Inv.Texts[o.Service]),
                                   cbom::internText(inv, run.Inv.Texts[o.Source])});
    }
  }

  for (const auto& [key, seenEp] : run.Inv.Endpoints) {
    cbom::Endpoint e = seenEp;
    e.Machine = machineName;
    std::string k = cbom::endpointKey(e);
    auto it = inv->Endpoints.find(k);
    if (it == inv->Endpoints.end()) {
      it = inv->Endpoints.emplace(k, e).first;
      it->second.Chain.clear();
    } else {
      mergeText(&it->second.Group, e.Group);
      mergeText(&it->second.SignatureScheme, e.SignatureScheme);
    }
    // The chain as the evidence would give it, position by position.
    auto& links = fleet->Chains[{std::string(machineName), e.Target}];
    for (size_t i = 0; i < e.Chain.size(); ++i) {
      links.emplace_back(static_cast<uint32_t>(i), e.Chain[i]);
    }
  }
}

void dropUnusedAlgorithms(cbom::Inventory* inv) {
  std::set<std::string, std::less<>> used;
  for (const auto& [fp, cert] : inv->Certificates) {
    used.insert(cert.KeyAlgorithmRef);
    used.insert(cert.SignatureAlgorithmRef);
  }
  for (const auto& [key, e] : inv->Endpoints) {
    if (std::optional<cbom::SuiteInfo> suite = cbom::classifySuite(e.Suite)) {
      for (const cbom::AlgorithmInfo& a : suite->Algorithms) used.insert(cbom::algorithmRef(a));
    }
    if (!e.Group.empty()) used.insert(cbom::algorithmRef(cbom::classifyGroup(e.Group)));
  }
  std::erase_if(inv->Algorithms, [&used](const auto& entry) { return !used.count(entry.first); });
}

}  // namespace report
