#include "certs/asset.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "certs/der.h"
#include "certs/scratch_pool.h"
#include "inventory/evidence_text.h"
#include "inventory/oids.h"
#include "inventory/utc_time.h"
#include "text/hex.h"

namespace certs {
namespace {

using inventory::AgentNaming;
using inventory::AttributeName;
using inventory::kAttributeNames;

bool isNamedType(std::string_view oid) {
  for (const AttributeName& t : kAttributeNames)
    if (t.Agent != AgentNaming::None && oid == t.Type->Dotted) return true;
  return false;
}

// Appends value with a backslash before , + " \ < > ; anywhere, before a
// blank at the first or last byte, and before a # at the first byte.
void appendEscaped(std::string* out, std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    bool escape = false;
    switch (c) {
      case ',':
      case '+':
      case '"':
      case '\\':
      case '<':
      case '>':
      case ';':
        escape = true;
        break;
      case ' ':
        escape = i == 0 || i == value.size() - 1;
        break;
      case '#':
        escape = i == 0;
        break;
      default:
        break;
    }
    if (escape) out->push_back('\\');
    out->push_back(c);
  }
}

// Appends the lower-case hex of value encoded afresh as a DER
// PrintableString, or a UTF8String when it holds any other character.
void appendDerStringHex(std::string* out, std::string_view value) {
  bool printable = true;
  for (char c : value)
    if (!der::isPrintableStringChar(static_cast<uint8_t>(c))) printable = false;
  std::string header(1, char(printable ? der::kPrintableString : der::kUtf8String));
  der::appendLength(&header, value.size());
  text::appendHexBytes(out, header);
  text::appendHexBytes(out, value);
}

void appendGroupSeparator(std::string* out) {
  if (!out->empty()) out->push_back(',');
}

void appendNamed(std::string* out, std::string_view name, std::string_view value) {
  out->append(name);
  out->push_back('=');
  appendEscaped(out, value);
}

// The value of the last attribute of the given type, or null.
const std::string* lastValue(const std::vector<NameAttribute>& subject, std::string_view oid) {
  const std::string* found = nullptr;
  for (const NameAttribute& a : subject)
    if (a.oid == oid) found = &a.value;
  return found;
}

}  // namespace

std::string algorithm(const Certificate& cert) {
  switch (cert.keyType) {
    case KeyType::RSA:
      return "RSA-" + std::to_string(cert.rsaModulusBits);
    case KeyType::ECDSA:
      switch (cert.curve) {
        case Curve::P224:
          return "ECDSA-P-224";
        case Curve::P256:
          return "ECDSA-P-256";
        case Curve::P384:
          return "ECDSA-P-384";
        case Curve::P521:
          return "ECDSA-P-521";
        case Curve::None:
          break;  // no named curve: fall back to the algorithm code
      }
      break;
    case KeyType::Ed25519:
      return "Ed25519";
    case KeyType::None:
      break;
  }
  switch (cert.algorithmCode) {
    case kAlgorithmRSA:
      return "RSA";
    case kAlgorithmDSA:
      return "DSA";
    case kAlgorithmECDSA:
      return "ECDSA";
    case kAlgorithmEd25519:
      return "Ed25519";
    default:
      return std::to_string(cert.algorithmCode);
  }
}

// SERIALNUMBER and CN each contribute only their last value and only when
// it is non-empty. The grouped types keep every value, empty ones included
// ("O="), so that the string still shows that the attribute was there.
// Attributes of other types follow, each its own group, last one first.
std::string distinguishedName(const std::vector<NameAttribute>& subject) {
  std::string out;
  for (const AttributeName& t : kAttributeNames) {
    if (t.Agent != AgentNaming::LastValue) continue;
    const std::string* value = lastValue(subject, t.Type->Dotted);
    if (value == nullptr || value->empty()) continue;
    appendGroupSeparator(&out);
    appendNamed(&out, t.Name, *value);
  }
  for (const AttributeName& t : kAttributeNames) {
    if (t.Agent != AgentNaming::AllValues) continue;
    bool first = true;
    for (const NameAttribute& a : subject) {
      if (a.oid != t.Type->Dotted) continue;
      if (first)
        appendGroupSeparator(&out);
      else
        out.push_back('+');
      first = false;
      appendNamed(&out, t.Name, a.value);
    }
  }
  for (auto it = subject.rbegin(); it != subject.rend(); ++it) {
    if (isNamedType(it->oid)) continue;
    appendGroupSeparator(&out);
    out.append(it->oid);
    out.append("=#");
    appendDerStringHex(&out, it->value);
  }
  return out;
}

std::string subjectName(const Certificate& cert) {
  std::string name = cert.commonName.empty() ? distinguishedName(cert.subject) : cert.commonName;
  if (name.size() > inventory::kMaxSubjectBytes) name.resize(inventory::kMaxSubjectBytes);
  return name;
}

std::string issuerName(const Certificate& cert) { return distinguishedName(cert.issuer); }

// YYYY-MM-DD in UTC. Years 0 to 9999 (all an X.509 time can hold) have four
// digits; a year beyond that keeps all its digits and one before year 0 is
// written with a minus sign, so that no date is ever misread as another.
std::string expiryDate(int64_t notAfter) { return inventory::utcDate(notAfter); }

bool sha256Hex(std::string_view data, std::string* hex) {
  // Fetched once (never freed), with digest contexts kept for reuse:
  // EVP_sha256() looks the implementation up again on every digest and
  // EVP_Digest makes a context each time, each costing about as much as
  // hashing a certificate.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  struct Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  };
  const auto lease = ScratchPool<Digest>::instance().lend();
  EVP_MD_CTX* const ctx = lease->ctx;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!sha256 || !ctx || EVP_DigestInit_ex2(ctx, sha256, nullptr) != 1 ||
      EVP_DigestUpdate(ctx, data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, digest, &length) != 1)
    return false;
  *hex = text::hexBytes(std::string_view(reinterpret_cast<const char*>(digest), length));
  return true;
}

bool certAsset(inventory::RunInventory& inv, const Certificate& cert, std::string_view service,
               std::string_view source, std::string_view protocol, std::string_view suite) {
  inventory::Asset asset;
  if (!sha256Hex(cert.der, &asset.Fingerprint)) return false;
  constexpr std::string_view kEvidenceStart = inventory::kCertEvidencePrefix;
  constexpr std::string_view kNotAfter = inventory::kCertEvidenceDate;
  constexpr std::string_view kEvidenceEnd = inventory::kCertEvidenceSuffix;
  std::string subject = subjectName(cert);
  const std::string notAfter = expiryDate(cert.notAfter);
  std::string evidence;
  evidence.reserve(kEvidenceStart.size() + subject.size() + kNotAfter.size() + notAfter.size() +
                   kEvidenceEnd.size());
  evidence.append(kEvidenceStart).append(subject).append(kNotAfter).append(notAfter);
  evidence.append(kEvidenceEnd);
  asset.Service = service.empty() ? std::move(subject) : std::string(service);
  asset.Protocol = std::string(protocol);
  asset.Suite = std::string(suite);
  asset.Algorithm = algorithm(cert);
  asset.Source = std::string(source);
  asset.Evidence = std::move(evidence);
  if (inv.facts) inv.facts->certificates.emplace(asset.Fingerprint, cert.der);
  inventory::add(inv, std::move(asset));
  return true;
}

}  // namespace certs
