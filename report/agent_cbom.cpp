#include "report/agent_cbom.h"

#include <simdjson.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "cbom/classify.h"
#include "cbom/writer.h"
#include "certs/scratch_pool.h"
#include "inventory/evidence_text.h"
#include "inventory/utc_time.h"
#include "report/evidence_reader.h"

namespace report {
namespace {

namespace dom = simdjson::dom;

constexpr std::string_view kAgentTool = "Korvanel Local Agent";
constexpr std::string_view kCertificateRefPrefix = "crypto/certificate/sha256:";
constexpr std::string_view kKeyRefPrefix = "crypto/key/";
// The prefix of the machine's properties, and the name of the one that named
// the machine in CBOMs of earlier agents.
constexpr std::string_view kMachineProperty = "korvanel:machine";
// A bound on an RFC 4514 name: a certificate the agent reads is at most
// 2 MiB (its PEM file limit), and escaping or hex at most doubles a value.
constexpr size_t kMaxNameBytes = 4 * 1024 * 1024;

// Reads the members the agent writes and names the place of the first
// fault: "components[3].cryptoProperties: no assetType".
struct CbomReader {
  std::string* err;
  // Each algorithm component's bom-ref, and the bom-ref of what the
  // classification table makes of it, which the certificates then name.
  std::map<std::string, std::string, std::less<>> algorithmRefs;
  // Each public key's bom-ref, and its algorithm (as above) and SHA-256.
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> keys;
  // The certificates whose public key is a component of its own, read
  // after them: fingerprint and place.
  std::vector<std::pair<std::string, std::string>> keyedCertificates;
  // What an occurrence's location must be: the bom-ref of the machine's
  // device component, or in CBOMs of earlier agents the machine's name.
  std::string location = {};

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

  // An algorithm component. Its name, identifier and parameter set are
  // facts; its family, levels and status are the writer's judgement, read
  // for their shape only: the table judges again, so that an agent of
  // another version, or an edited file, cannot relabel an algorithm.
  bool algorithm(const std::string& place, const std::string& ref, const std::string& name,
                 dom::object crypto, AgentCbom* out) {
    dom::element e;
    dom::object props;
    if (!member(crypto, "algorithmProperties", place + ".cryptoProperties", &e) ||
        !object(e, place + ".cryptoProperties.algorithmProperties", &props)) {
      return false;
    }
    std::string at = place + ".cryptoProperties.algorithmProperties";
    std::string primitive, family, parameterSet, curve, mode, oid;
    int classical = -1, quantum = -1;
    if (!string(props, "primitive", at, &primitive) ||
        !optionalString(props, "algorithmFamily", at, &family) ||
        !optionalString(props, "parameterSetIdentifier", at, &parameterSet) ||
        !optionalString(props, "ellipticCurve", at, &curve) ||
        !optionalString(props, "mode", at, &mode) ||
        !optionalLevel(props, "classicalSecurityLevel", at, &classical) ||
        !optionalLevel(props, "nistQuantumSecurityLevel", at, &quantum) ||
        !optionalString(crypto, "oid", place + ".cryptoProperties", &oid)) {
      return false;
    }
    cbom::AlgorithmInfo claimed;
    claimed.Name = name;
    if (cbom::algorithmRef(claimed) != ref) return fail(place, "bom-ref does not match the name");
    cbom::AlgorithmInfo a = cbom::classifyStated(name, oid, parameterSet);
    std::string classified = cbom::algorithmRef(a);
    out->Inv.Algorithms.emplace(classified, std::move(a));
    algorithmRefs.emplace(ref, std::move(classified));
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
    std::string notAfter, name;
    // The subject's text as the evidence gives it names the component (the
    // fingerprint where there is none); subjectName is the RFC 4514 name,
    // or in CBOMs of earlier agents the same text.
    if (!string(c, "name", place, &name) || !string(props, "subjectName", at, &cert.SubjectName) ||
        !optionalString(props, "serialNumber", at, &cert.SerialNumber) ||
        !optionalString(props, "issuerName", at, &cert.Issuer) ||
        !optionalString(props, "notValidBefore", at, &cert.NotBefore) ||
        !string(props, "notValidAfter", at, &notAfter)) {
      return false;
    }
    cert.Subject = name == cert.Fingerprint && cert.SubjectName.empty() ? "" : name;
    if (cert.SubjectName == cert.Subject) cert.SubjectName.clear();
    if (!fitsAgentBytes(cert.Subject, inventory::kMaxSubjectBytes)) {
      return fail(place + ".name", "longer than the agent's 140 bytes");
    }
    if (cert.SubjectName.size() > kMaxNameBytes) {
      return fail(at + ".subjectName", "longer than a certificate's name can be");
    }
    if (!inventory::parseRfc3339(notAfter, nullptr))
      return fail(at + ".notValidAfter", "not a time");
    if (!cert.NotBefore.empty() && !inventory::parseRfc3339(cert.NotBefore, nullptr)) {
      return fail(at + ".notValidBefore", "not a time");
    }
    cert.NotAfter = notAfter;
    cert.NotAfterDate = notAfter.substr(0, 10);
    // The role the agent read from the certificate; none from agents that
    // did not record it.
    std::vector<std::pair<std::string, std::string>> certProps;
    if (!properties(c, place, &certProps)) return false;
    for (auto& [pname, value] : certProps) {
      if (pname != cbom::kRoleProperty) continue;
      if (!cbom::isCertificateRole(value) || !cert.Role.empty()) {
        return fail(place + ".properties", "not one certificate role");
      }
      cert.Role = std::move(value);
    }
    // The public key, and the algorithms: the signature's where the key is
    // linked as a key; the key's, then the signature's, where it is known
    // only by its algorithm.
    std::vector<std::string> algorithms;
    if (!related(
            props, at,
            [&cert, &algorithms](const std::string&, const std::string& type, std::string target) {
              if (type == "publicKey") cert.KeyAlgorithmRef = target;
              if (type == "algorithm") algorithms.push_back(target);
              // "signature" as agents before wrote it.
              if (type == "signature") cert.SignatureAlgorithmRef = target;
              return true;
            })) {
      return false;
    }
    if (cert.KeyAlgorithmRef.empty() && !algorithms.empty()) {
      cert.KeyAlgorithmRef = algorithms.front();
      algorithms.erase(algorithms.begin());
    }
    if (algorithms.size() > 1) return fail(at, "more than one signature algorithm");
    if (!algorithms.empty()) cert.SignatureAlgorithmRef = algorithms.front();
    if (cert.KeyAlgorithmRef.empty()) return fail(at, "no public key algorithm");
    if (cert.KeyAlgorithmRef.starts_with(kKeyRefPrefix)) {
      keyedCertificates.emplace_back(cert.Fingerprint, at);
    }
    for (std::string* r : {&cert.KeyAlgorithmRef, &cert.SignatureAlgorithmRef}) {
      if (r->empty() || (r == &cert.KeyAlgorithmRef && r->starts_with(kKeyRefPrefix))) continue;
      auto classified = algorithmRefs.find(*r);
      if (classified == algorithmRefs.end()) {
        return fail(at, "\"" + *r + "\" is not an algorithm of the document");
      }
      *r = classified->second;
    }
    if (c.at_key("evidence").get(e) == simdjson::SUCCESS) {
      dom::object ev;
      dom::element oe;
      if (!object(e, place + ".evidence", &ev) ||
          !member(ev, "occurrences", place + ".evidence", &oe)) {
        return false;
      }
      auto occurrence = [&](const std::string& oat, const std::string& at,
                            const std::string& context) {
        using cbom::kOccurrenceService, cbom::kOccurrenceSource;
        if (at != location || !context.starts_with(kOccurrenceService)) {
          return fail(oat, "not an occurrence on the document's machine");
        }
        // The service alone where it implies its source.
        size_t sep = context.rfind(kOccurrenceSource);
        if (sep == std::string::npos) sep = context.size();
        if (sep < kOccurrenceService.size()) {
          return fail(oat, "not an occurrence on the document's machine");
        }
        std::string_view service = std::string_view(context).substr(
            kOccurrenceService.size(), sep - kOccurrenceService.size());
        std::string_view source =
            sep == context.size()
                ? inventory::impliedSource(service)
                : std::string_view(context).substr(sep + kOccurrenceSource.size());
        if (std::string fault = checkService(service, source, false); !fault.empty()) {
          return fail(oat, fault);
        }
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

  // A public key: its algorithm, which must be one of the document's
  // algorithms, and its SHA-256, which names it.
  bool publicKey(const std::string& place, const std::string& ref, dom::object crypto) {
    dom::element e;
    dom::object props, fpo;
    std::string at = place + ".cryptoProperties.relatedCryptoMaterialProperties";
    std::string type, algorithm, alg, sha256;
    if (!member(crypto, "relatedCryptoMaterialProperties", place + ".cryptoProperties", &e) ||
        !object(e, at, &props) || !string(props, "type", at, &type) ||
        !string(props, "algorithmRef", at, &algorithm) || !member(props, "fingerprint", at, &e) ||
        !object(e, at + ".fingerprint", &fpo) || !string(fpo, "alg", at + ".fingerprint", &alg) ||
        !string(fpo, "content", at + ".fingerprint", &sha256)) {
      return false;
    }
    if (type != "public-key") return fail(at + ".type", "not public-key");
    if (alg != "SHA-256" || cbom::publicKeyRef(sha256) != ref || sha256.size() != 64 ||
        sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
      return fail(place, "bom-ref does not match the SHA-256 of the public key");
    }
    auto classified = algorithmRefs.find(algorithm);
    if (classified == algorithmRefs.end()) {
      return fail(at, "\"" + algorithm + "\" is not an algorithm of the document");
    }
    keys[ref] = {classified->second, sha256};
    return true;
  }

  // Gives each certificate whose public key is a component of its own the
  // key's algorithm and SHA-256.
  bool resolveKeys(AgentCbom* out) {
    for (const auto& [fp, place] : keyedCertificates) {
      cbom::Certificate& cert = out->Inv.Certificates.at(fp);
      auto key = keys.find(cert.KeyAlgorithmRef);
      if (key == keys.end()) {
        return fail(place, "\"" + cert.KeyAlgorithmRef + "\" is not a public key of the document");
      }
      cert.KeyAlgorithmRef = key->second.first;
      cert.PublicKeySha256 = key->second.second;
    }
    return true;
  }

  // A protocol component read, whose bom-ref is checked once all are: the
  // number of a further negotiation of one target depends on the others.
  struct ReadEndpoint {
    std::string Place;
    std::string Ref;
    cbom::Endpoint Endpoint;
  };

  bool protocol(dom::object c, const std::string& place, const std::string& ref,
                const std::string& name, dom::object crypto, AgentCbom* out,
                std::vector<ReadEndpoint>* read) {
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
    if (std::string fault = checkService(ep.Target, inventory::kTlsSource, true); !fault.empty()) {
      return fail(place + ".name", fault);
    }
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
    // Where the endpoint was seen, if the document says: its machine.
    if (c.at_key("evidence").get(e) == simdjson::SUCCESS) {
      dom::object ev;
      dom::array occurrences;
      if (!object(e, place + ".evidence", &ev) ||
          !member(ev, "occurrences", place + ".evidence", &e) ||
          !array(e, place + ".evidence.occurrences", &occurrences)) {
        return false;
      }
      size_t i = 0;
      for (dom::element o : occurrences) {
        std::string oat = place + ".evidence.occurrences[" + std::to_string(i++) + "]", seen;
        dom::object oo;
        if (!object(o, oat, &oo) || !string(oo, "location", oat, &seen)) return false;
        if (seen != location) return fail(oat, "not an occurrence on the document's machine");
      }
    }
    read->push_back({place, ref, std::move(ep)});
    return true;
  }

  // Numbers the negotiations as the agent does and checks each bom-ref
  // against its endpoint.
  bool endpoints(std::vector<ReadEndpoint>* read, AgentCbom* out) {
    std::vector<cbom::Endpoint> numbered;
    numbered.reserve(read->size());
    for (ReadEndpoint& r : *read) numbered.push_back(std::move(r.Endpoint));
    cbom::numberNegotiations(&numbered);
    for (size_t i = 0; i < numbered.size(); ++i) {
      if (cbom::endpointRef(numbered[i]) != (*read)[i].Ref) {
        return fail((*read)[i].Place, "bom-ref does not match the endpoint");
      }
    }
    for (cbom::Endpoint& ep : numbered) {
      std::string key = cbom::endpointKey(ep);
      out->Inv.Endpoints.emplace(std::move(key), std::move(ep));
    }
    return true;
  }

  // A machine's facts from its properties: when and on what it was
  // scanned, its host name, the evidence file of the same run, and its
  // warnings, which warningCount (where there is one) must count.
  bool machineFacts(const std::vector<std::pair<std::string, std::string>>& props,
                    const std::string& place, cbom::Machine* machine) {
    int warningCount = -1;
    for (const auto& [name, value] : props) {
      if (name == "korvanel:machine:scannedAt") machine->ScannedAt = value;
      if (name == "korvanel:machine:platform") machine->Platform = value;
      if (name == "korvanel:machine:hostname") machine->Hostname = value;
      if (name == "korvanel:machine:evidenceSha256") machine->EvidenceSha256 = value;
      if (name == "korvanel:machine:warning") machine->Warnings.push_back(value);
      if (name == "korvanel:machine:warningCount") {
        if (warningCount >= 0 || value.empty() || value.size() > 9 ||
            value.find_first_not_of("0123456789") != std::string::npos) {
          return fail(place, "korvanel:machine:warningCount is not one count");
        }
        warningCount = std::stoi(value);
      }
    }
    if (warningCount >= 0 && static_cast<size_t>(warningCount) != machine->Warnings.size()) {
      return fail(place,
                  "korvanel:machine:warningCount does not count the korvanel:machine:warning");
    }
    machine->WarningsKnown = warningCount >= 0 || !machine->Warnings.empty();
    if (!machine->ScannedAt.empty() && !inventory::parseRfc3339(machine->ScannedAt, nullptr)) {
      return fail(place, "korvanel:machine:scannedAt is not a time");
    }
    return true;
  }

  // The one device component of an agent's CBOM: the machine it scanned,
  // named by its name and, through its bom-ref, by its occurrences.
  bool device(dom::array components, cbom::Machine* machine) {
    size_t i = 0, devices = 0;
    for (dom::element ce : components) {
      std::string at = "components[" + std::to_string(i++) + "]";
      dom::object c;
      std::string type, ref;
      if (!object(ce, at, &c) || !string(c, "type", at, &type)) return false;
      if (type != "device") continue;
      if (++devices > 1) return fail(at, "a second machine; an agent's CBOM has one");
      std::vector<std::pair<std::string, std::string>> props;
      if (!string(c, "bom-ref", at, &ref) || !string(c, "name", at, &machine->Name) ||
          !properties(c, at, &props)) {
        return false;
      }
      if (cbom::machineRef(machine->Name) != ref) {
        return fail(at, "bom-ref does not match the machine's name");
      }
      if (!machineFacts(props, at + ".properties", machine)) return false;
    }
    if (devices == 0) return fail("components", "no machine (a device component)");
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
    if (!member(top, "components", "document", &e)) return false;
    dom::array components;
    if (!array(e, "components", &components)) return false;
    // The machine is a device component of its own; agents before wrote
    // its facts as metadata properties, which then name it.
    cbom::Machine machine;
    bool flat = std::any_of(props.begin(), props.end(),
                            [](const auto& p) { return p.first.starts_with(kMachineProperty); });
    if (flat) {
      int machines = 0;
      for (const auto& [name, value] : props) {
        if (name == kMachineProperty) machine.Name = value, ++machines;
      }
      if (machines != 1) return fail("metadata.properties", "not one korvanel:machine");
      if (!machineFacts(props, "metadata.properties", &machine)) return false;
      location = machine.Name;
    } else {
      if (!device(components, &machine)) return false;
      location = cbom::machineRef(machine.Name);
    }
    out->Machine = machine.Name;
    out->Inv.Machines.emplace(machine.Name, machine);

    // The writer puts algorithms first, so that certificates can name them.
    std::vector<ReadEndpoint> read;
    size_t i = 0;
    for (dom::element ce : components) {
      std::string at = "components[" + std::to_string(i++) + "]";
      dom::object c, crypto;
      std::string type, ref, name, assetType;
      if (!object(ce, at, &c) || !string(c, "type", at, &type) || !string(c, "bom-ref", at, &ref) ||
          !string(c, "name", at, &name)) {
        return false;
      }
      // The machine's device, read above (in CBOMs of earlier agents one
      // that stood for it where its scan had gaps: the properties above
      // say the same).
      if (type == "device" && ref == cbom::machineRef(out->Machine)) continue;
      if (!member(c, "cryptoProperties", at, &e) || !object(e, at + ".cryptoProperties", &crypto) ||
          !string(crypto, "assetType", at + ".cryptoProperties", &assetType)) {
        return false;
      }
      if (type != "cryptographic-asset") return fail(at + ".type", "not cryptographic-asset");
      bool ok = assetType == "algorithm"                 ? algorithm(at, ref, name, crypto, out)
                : assetType == "certificate"             ? certificate(c, at, ref, crypto, out)
                : assetType == "related-crypto-material" ? publicKey(at, ref, crypto)
                : assetType == "protocol"
                    ? protocol(c, at, ref, name, crypto, out, &read)
                    : fail(at + ".cryptoProperties.assetType",
                           "\"" + assetType + "\" is not written by the agent");
      if (!ok) return false;
    }
    return resolveKeys(out) && endpoints(&read, out);
  }
};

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

bool isCbomOf(std::string_view data, std::string_view tool) {
  constexpr std::string_view kTimestamp = "\"timestamp\":\"";
  const std::string name = "\"name\":\"" + std::string(tool) + "\"";
  if (!data.starts_with(cbom::kCbomStart)) return false;
  data.remove_prefix(cbom::kCbomStart.size());
  if (data.starts_with(kTimestamp)) {
    size_t end = data.find('"', kTimestamp.size());
    if (end == std::string_view::npos || data.substr(end, 2) != "\",") return false;
    data.remove_prefix(end + 2);
  }
  return data.starts_with(cbom::kCbomToolStart) &&
         data.substr(cbom::kCbomToolStart.size()).starts_with(name);
}

bool readAgentCbom(std::string_view data, size_t paddedSize, AgentCbom* out, std::string* err) {
  // A parser lent from a pool, its buffers kept from one CBOM to the next
  // (what is read is copied out of them); not a thread_local one, whose
  // destructor crashes the Windows build when a worker thread ends.
  const auto lease = certs::ScratchPool<dom::parser>::instance().lend();
  dom::parser& parser = *lease;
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
  CbomReader reader{err, {}, {}, {}};
  return reader.document(root, out);
}

}  // namespace report
