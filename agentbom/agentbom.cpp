#include "agentbom/agentbom.h"

#include <string_view>
#include <utility>
#include <vector>

#include "cbom/classify.h"
#include "cbom/writer.h"
#include "certs/asset.h"
#include "certs/rfc4514.h"
#include "certs/x509.h"
#include "inventory/oids.h"
#include "inventory/utc_time.h"
#include "platform/new_file.h"
#include "text/hex.h"

namespace agentbom {
namespace {

// The serial number's value in hex: the contents octets without the sign
// byte DER puts before a high first bit.
std::string serialHex(const std::string& contents) {
  std::string_view bytes = contents;
  if (bytes.size() > 1 && bytes[0] == 0) bytes.remove_prefix(1);
  return text::hexBytes(bytes);
}

// The key algorithm of a certificate: what the evidence names, and where the
// evidence does not know it, what the public key's object identifier names.
cbom::AlgorithmInfo keyAlgorithm(const certs::Certificate& cert) {
  cbom::AlgorithmInfo info = cbom::classifyKey(certs::algorithm(cert));
  if (info.Status != cbom::QuantumStatus::Unknown || cert.publicKeyAlgorithmOid.empty())
    return info;
  // An RSA-PSS key is an RSA key all the same: its size gives the level.
  return cbom::classifyKeyOid(cert.publicKeyAlgorithmOid,
                              static_cast<unsigned>(cert.rsaPssModulusBits));
}

// The certificate's role from the certificate alone: self-signed where
// issuer and subject are the same name (compared as the RFC 4514 strings
// when both were written, else attribute by attribute) and the key
// identifiers, where both are present, agree.
std::string_view certificateRole(const certs::Certificate& cert, const std::string& subjectDn,
                                 const std::string& issuerDn, bool namesWritten) {
  bool sameName = namesWritten ? subjectDn == issuerDn : cert.subject == cert.issuer;
  bool keysAgree = cert.subjectKeyId.empty() || cert.authorityKeyId.empty() ||
                   cert.subjectKeyId == cert.authorityKeyId;
  if (sameName && keysAgree) return cbom::kRoleTrustAnchor;
  if (cert.basicConstraintsCa) return cbom::kRoleIntermediateCa;
  return cbom::kRoleEndEntity;
}

std::string addAlgorithm(cbom::Inventory* out, const cbom::AlgorithmInfo& info) {
  std::string ref = cbom::algorithmRef(info);
  out->Algorithms.emplace(ref, info);
  return ref;
}

// "1.3" for "TLS 1.3", as the fleet report reads the evidence's protocol.
std::string versionNumber(const std::string& protocol) {
  constexpr std::string_view kPrefix = "TLS ";
  if (protocol.starts_with(kPrefix)) return protocol.substr(kPrefix.size());
  return protocol;
}

// One endpoint per distinct negotiation of the probes, each with the
// algorithms its suite and group name, so that no algorithm is added that
// no endpoint refers to.
void addEndpoints(cbom::Inventory* out, const inventory::Facts& facts, const Run& run) {
  std::vector<cbom::Endpoint> seen;
  seen.reserve(facts.endpoints.size());
  for (const inventory::EndpointFacts& probe : facts.endpoints) {
    cbom::Endpoint e;
    e.Machine = run.Machine;
    e.Target = probe.target;
    e.Version = versionNumber(probe.version);
    e.Suite = probe.suite;
    e.Chain = probe.chain;
    e.Group = probe.group;
    e.SignatureScheme = probe.signatureScheme;
    seen.push_back(std::move(e));
  }
  cbom::numberNegotiations(&seen);
  for (cbom::Endpoint& e : seen) {
    std::string key = cbom::endpointKey(e);
    if (out->Endpoints.count(key)) continue;  // a probe that saw the same again
    for (const cbom::AlgorithmInfo& a : cbom::endpointAlgorithms(e)) addAlgorithm(out, a);
    out->Endpoints.emplace(std::move(key), std::move(e));
  }
}

// What the machine itself says of itself beside the evidence's facts.
void describeMachine(cbom::Inventory* out, const Run& run) {
  auto it = out->Machines.find(run.Machine);
  if (it != out->Machines.end()) it->second.Hostname = run.Hostname;
}

}  // namespace

std::string machineName(const std::string& outPath) {
  size_t slash = outPath.find_last_of("/\\");
  std::string base = slash == std::string::npos ? outPath : outPath.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

cbom::Inventory buildInventory(const inventory::RunInventory& inv, const inventory::Facts& facts,
                               const Run& run) {
  cbom::Inventory out;
  out.Machines[run.Machine] = cbom::Machine{run.Machine, run.ScannedAt, run.Platform, "", ""};
  // The run's warnings, so that a reader sees what the run could not see.
  out.Machines[run.Machine].WarningsKnown = true;
  if (inv.warnings) out.Machines[run.Machine].Warnings = *inv.warnings;
  uint32_t machine = cbom::internText(&out, run.Machine);

  if (inv.assets) {
    for (const inventory::Asset& asset : *inv.assets) {
      if (asset.Fingerprint.empty()) continue;
      auto der = facts.certificates.find(asset.Fingerprint);
      if (der == facts.certificates.end()) continue;
      auto [it, fresh] = out.Certificates.try_emplace(asset.Fingerprint);
      cbom::Certificate& c = it->second;
      if (fresh) {
        certs::Certificate cert;
        if (!certs::parseCertificate(certs::asBytes(der->second), &cert)) {
          out.Certificates.erase(it);
          continue;
        }
        c.Fingerprint = asset.Fingerprint;
        c.Subject = certs::subjectName(cert);
        c.NotAfterDate = certs::expiryDate(cert.notAfter);
        c.KeyAlgorithmRef = addAlgorithm(&out, keyAlgorithm(cert));
        c.SerialNumber = serialHex(cert.serialNumber);
        // Both names as RFC 4514 strings of the certificate's own RDNs, so
        // that an issuer matches its issuer's subject; the evidence's
        // texts follow their own rule.
        std::string subjectDn, issuerDn;
        bool written = certs::certificateNames(certs::asBytes(cert.der), &subjectDn, &issuerDn);
        if (written) {
          c.SubjectName = subjectDn;
          c.Issuer = issuerDn;
        } else {
          c.Issuer = certs::issuerName(cert);
        }
        c.Role = certificateRole(cert, subjectDn, issuerDn, written);
        c.NotBefore = inventory::rfc3339(cert.notBefore);
        c.NotAfter = inventory::rfc3339(cert.notAfter);
        if (!cert.signatureAlgorithmOid.empty())
          c.SignatureAlgorithmRef =
              addAlgorithm(&out, cbom::classifyKeyOid(cert.signatureAlgorithmOid));
        c.KeyAlgorithmOid = cert.publicKeyAlgorithmOid;
        // Left out when the digest fails, as for a key without one.
        if (certs::Bytes spki = certs::publicKeyInfo(cert);
            spki.empty() ||
            !certs::sha256Hex(
                std::string_view(reinterpret_cast<const char*>(spki.data()), spki.size()),
                &c.PublicKeySha256)) {
          c.PublicKeySha256.clear();
        }
      }
      c.Occurrences.push_back(cbom::Occurrence{machine, cbom::internText(&out, asset.Service),
                                               cbom::internText(&out, asset.Source)});
    }
  }

  addEndpoints(&out, facts, run);
  describeMachine(&out, run);
  cbom::normalize(&out);
  return out;
}

void setEvidenceSha256(cbom::Inventory* model, const Run& run, const std::string& sha256) {
  auto it = model->Machines.find(run.Machine);
  if (it != model->Machines.end()) it->second.EvidenceSha256 = sha256;
}

std::string encodeCbom(const cbom::Inventory& model, const Run& run) {
  return cbom::writeCbom(model, cbom::ToolInfo{run.Tool, run.Version});
}

std::string encodeCbom(const inventory::RunInventory& inv, const inventory::Facts& facts,
                       const Run& run) {
  return encodeCbom(buildInventory(inv, facts, run), run);
}

bool saveText(const std::string& path, const std::string& text, std::string* err) {
  return platform::writeNewFile(path, text, err);
}

}  // namespace agentbom
