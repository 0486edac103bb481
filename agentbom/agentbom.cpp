#include "agentbom/agentbom.h"

#include <optional>
#include <string_view>

#include "cbom/classify.h"
#include "cbom/writer.h"
#include "certs/asset.h"
#include "certs/der.h"
#include "certs/x509.h"
#include "inventory/utc_time.h"
#include "platform/file.h"
#include "text/hex.h"

namespace agentbom {
namespace {

constexpr std::string_view kRsaPssOid = "1.2.840.113549.1.1.10";

// The serial number's value in hex: the contents octets without the sign
// byte DER puts before a high first bit.
std::string serialHex(const std::string& contents) {
  std::string_view bytes = contents;
  if (bytes.size() > 1 && bytes[0] == 0) bytes.remove_prefix(1);
  return text::hexBytes(bytes);
}

// The modulus size of an RSA-PSS key, which the certificate reader leaves
// unparsed: the position of the highest set bit of the first INTEGER of the
// RSAPublicKey in the subject public key. 0 when it does not read as one.
int rsaPssModulusBits(const std::string& der) {
  using certs::der::Reader;
  namespace tag = certs::der;
  Reader top(certs::asBytes(der)), cert, tbs, spki, key;
  certs::Bytes skip, bits;
  bool present = false;
  int unused = 0;
  if (!top.readElement(tag::kSequence, &cert) || !cert.readElement(tag::kSequence, &tbs)) return 0;
  if (!tbs.readOptional(tag::contextConstructed(0), &skip, &present)) return 0;
  // serialNumber, signature, issuer, validity, subject
  uint8_t t = 0;
  for (int i = 0; i < 5; ++i)
    if (!tbs.readAny(&t, &skip)) return 0;
  if (!tbs.readElement(tag::kSequence, &spki) || !spki.readAny(&t, &skip) ||
      !spki.readBitString(&bits, &unused) || unused != 0)
    return 0;
  Reader rsa(bits);
  certs::Bytes modulus;
  bool negative = false;
  if (!rsa.readElement(tag::kSequence, &key) || !key.readInteger(&modulus, &negative) || negative)
    return 0;
  while (!modulus.empty() && modulus[0] == 0) modulus = modulus.subspan(1);
  if (modulus.empty()) return 0;
  int top8 = 0;
  for (uint8_t b = modulus[0]; b != 0; b >>= 1) ++top8;
  return static_cast<int>(8 * (modulus.size() - 1)) + top8;
}

// The key algorithm of a certificate: what the evidence names, and where the
// evidence does not know it, what the public key's object identifier names.
cbom::AlgorithmInfo keyAlgorithm(const certs::Certificate& cert) {
  cbom::AlgorithmInfo info = cbom::classifyKey(certs::algorithm(cert));
  if (info.Status != cbom::QuantumStatus::Unknown || cert.publicKeyAlgorithmOid.empty())
    return info;
  info = cbom::classifyKeyOid(cert.publicKeyAlgorithmOid);
  if (cert.publicKeyAlgorithmOid == kRsaPssOid) {
    // An RSA key all the same: its size gives the level, as for RSA.
    int bits = rsaPssModulusBits(cert.der);
    if (bits > 0) {
      cbom::AlgorithmInfo rsa = cbom::classifyKey("RSA-" + std::to_string(bits));
      info.Name += "-" + std::to_string(bits);
      info.ParameterSet = rsa.ParameterSet;
      info.ClassicalLevel = rsa.ClassicalLevel;
    }
  }
  return info;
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

}  // namespace

std::string machineName(const std::string& outPath) {
  size_t slash = outPath.find_last_of("/\\");
  std::string base = slash == std::string::npos ? outPath : outPath.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

cbom::Inventory buildInventory(const inventory::Inventory& inv, const inventory::Facts& facts,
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
        c.Issuer = certs::issuerName(cert);
        c.NotBefore = inventory::rfc3339(cert.notBefore);
        c.NotAfter = inventory::rfc3339(cert.notAfter);
        if (!cert.signatureAlgorithmOid.empty())
          c.SignatureAlgorithmRef =
              addAlgorithm(&out, cbom::classifyKeyOid(cert.signatureAlgorithmOid));
        c.KeyAlgorithmOid = cert.publicKeyAlgorithmOid;
      }
      c.Occurrences.push_back(cbom::Occurrence{machine, cbom::internText(&out, asset.Service),
                                               cbom::internText(&out, asset.Source)});
    }
  }

  for (const inventory::EndpointFacts& seen : facts.endpoints) {
    cbom::Endpoint e;
    e.Machine = run.Machine;
    e.Target = seen.target;
    e.Version = versionNumber(seen.version);
    e.Suite = seen.suite;
    e.Chain = seen.chain;
    e.Group = seen.group;
    e.SignatureScheme = seen.signatureScheme;
    if (std::optional<cbom::SuiteInfo> suite = cbom::classifySuite(e.Suite))
      for (const cbom::AlgorithmInfo& a : suite->Algorithms) addAlgorithm(&out, a);
    if (!e.Group.empty()) addAlgorithm(&out, cbom::classifyGroup(e.Group));
    out.Endpoints.try_emplace(cbom::endpointKey(e), std::move(e));
  }
  cbom::normalize(&out);
  return out;
}

std::string encodeCbom(const inventory::Inventory& inv, const inventory::Facts& facts,
                       const Run& run) {
  return cbom::writeCbom(buildInventory(inv, facts, run), cbom::ToolInfo{run.Tool, run.Version});
}

bool saveText(const std::string& path, const std::string& text, std::string* err) {
  platform::File file;
  if (!platform::createExclusive(path, &file, err)) return false;
  std::string message;
  size_t n = platform::writeFile(file, text, &message);
  platform::closeFile(file);
  if (n < text.size()) {
    *err = message.empty() || message == "short write" ? "short write"
                                                       : "write " + path + ": " + message;
    return false;
  }
  return true;
}

}  // namespace agentbom
