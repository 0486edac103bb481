/*
 * Sorts algorithms, certificates and endpoints into tiers, with a reason in words and, where one
 * applies, a deadline. assessAlgorithm makes the basic judgement; assessCertificate and
 * assessEndpoint first look for faults of their own and otherwise pass on its result for the key
 * or key exchange. The Assessment they return is what the ToActOn functions read: the Level and,
 * for certificates, the year in Due. No state is kept between calls.
 */
#include "cbom/tier.h"

#include <algorithm>
#include <cstdint>

#include "cbom/coverage.h"
#include "inventory/utc_time.h"

namespace cbom {
namespace {

// tierText indexes this by the enum's value, so the rows must stay in the order of Tier: BrokenNow
// is row 0, Unknown row 3.
constexpr TierText kTierTexts[] = {
    {"broken now", "broken-now",
     "unsafe today: classical security under 112 bits (RSA and DSA under 2048 bits), a SHA-1 or "
     "MD5 signature, an expired certificate, or a TLS suite without forward secrecy or with a "
     "broken cipher"},
    {"quantum-vulnerable", "quantum-vulnerable",
     "safe today, broken by a quantum computer running Shor's algorithm (RSA, DSA, ECDSA, EdDSA, "
     "ECDH); to be replaced by its NIST IR 8547 deadline"},
    {"post-quantum safe", "post-quantum-safe",
     "known to withstand a quantum computer (ML-KEM, ML-DSA, SLH-DSA, a hybrid key exchange)"},
    {"unknown", "unknown", "not recorded or not recognised: needs review, never counted as safe"},
};

// NIST IR 8547's transition, by classical security level.
constexpr int kDeprecatedAfter = 2030;
constexpr int kDisallowedAfter = 2035;

// Signature algorithms broken whatever their key: those over MD5 or SHA-1.
constexpr std::pair<std::string_view, std::string_view> kBrokenSignatures[] = {
    {"RSA-PKCS1-1.5-MD5", "MD5 signature"},
    {"RSA-PKCS1-1.5-SHA-1", "SHA-1 signature"},
    {"ECDSA-SHA-1", "SHA-1 signature"},
    {"DSA-SHA-1", "SHA-1 signature"},
};

// TLS 1.2 key exchanges with forward secrecy, as IANA suite names spell
// them between "TLS_" and "_WITH_".
constexpr std::string_view kForwardSecret[] = {"ECDHE_RSA", "ECDHE_ECDSA", "DHE_RSA",
                                               "DHE_DSS",   "ECDHE_PSK",   "DHE_PSK"};
// Parts of IANA suite names that name a broken cipher or no cipher at all.
constexpr std::string_view kBrokenCiphers[] = {"_RC4_",  "_DES_",  "_DES40_", "3DES",  "_NULL_",
                                               "EXPORT", "_anon_", "_RC2_",   "_IDEA_"};

// YYYY-MM-DD, a day of the calendar.
bool isIsoDate(std::string_view s) { return inventory::parseUtcDate(s, nullptr); }

void addReason(Assessment* a, std::string_view reason) {
  if (!a->Reason.empty()) a->Reason += "; ";
  a->Reason += reason;
}

// Due keeps its zeros: something broken today has no later deadline to wait for.
Assessment brokenNow(std::string_view reason) {
  Assessment a;
  a.Level = Tier::BrokenNow;
  a.Reason = reason;
  return a;
}

// Why a suite is broken now; empty when it is not (or is not known).
std::string suiteFault(std::string_view suite) {
  std::string fault;
  // An empty suite or a bare code such as "0x00FF" has no name to search, so it yields no fault
  // and the endpoint is judged by its key exchange.
  if (suite.empty() || suite.starts_with("0x")) return fault;
  // One match is enough, so the words appear once. The underscores matter: "_DES_" does not match
  // inside "_3DES_", which "3DES" catches.
  for (std::string_view part : kBrokenCiphers) {
    if (suite.find(part) != std::string_view::npos) {
      fault = "broken cipher";
      break;
    }
  }
  // TLS 1.3 names such as TLS_AES_128_GCM_SHA256 have no "_WITH_" and so skip this check.
  size_t with = suite.find("_WITH_");
  if (suite.starts_with("TLS_") && with != std::string_view::npos) {
    // 4 is the length of "TLS_". In "TLS_RSA_WITH_3DES_EDE_CBC_SHA" the marker is at 7, which
    // leaves "RSA"; that is not in the list, so the fault becomes "broken cipher, no forward
    // secrecy".
    std::string_view exchange = suite.substr(4, with - 4);
    if (std::find(std::begin(kForwardSecret), std::end(kForwardSecret), exchange) ==
        std::end(kForwardSecret)) {
      fault += fault.empty() ? "no forward secrecy" : ", no forward secrecy";
    }
  }
  return fault;
}

}  // namespace

const TierText& tierText(Tier tier) { return kTierTexts[static_cast<size_t>(tier)]; }

Deadline deadlineOf(int classicalLevel) {
  Deadline d;
  d.DisallowedAfter = kDisallowedAfter;
  // An unknown level of -1 also passes this test, which is how it gets the earlier deadline
  // without a branch of its own.
  if (classicalLevel < 128) d.DeprecatedAfter = kDeprecatedAfter;
  return d;
}

int firstDeadlineYear(const Deadline& d) {
  return d.DeprecatedAfter != 0 ? d.DeprecatedAfter : d.DisallowedAfter;
}

std::string deadlineText(const Deadline& d) {
  std::string out;
  if (d.DeprecatedAfter != 0) out = "deprecated after " + std::to_string(d.DeprecatedAfter);
  if (d.DisallowedAfter != 0) {
    out += (out.empty() ? "disallowed after " : ", disallowed after ") +
           std::to_string(d.DisallowedAfter);
  }
  return out;
}

std::vector<DeadlineRule> deadlineRules() {
  // One sample level from each side of the 128-bit cut in deadlineOf; another cut there needs
  // another entry here.
  return {{deadlineOf(kMinimumSecurityBits), "112-bit"}, {deadlineOf(128), "128-bit and above"}};
}

Assessment assessAlgorithm(const AlgorithmInfo& alg) {
  Assessment a;
  // The test for >= 0 keeps an unknown level (-1) from counting as weak. Returning before the
  // switch lets a weak level outrank any quantum status.
  if (alg.ClassicalLevel >= 0 && alg.ClassicalLevel < kMinimumSecurityBits) {
    return brokenNow(alg.Name + ": under " + std::to_string(kMinimumSecurityBits) +
                     "-bit security");
  }
  switch (alg.Status) {
    case QuantumStatus::Vulnerable:
      a.Level = Tier::QuantumVulnerable;
      a.Due = deadlineOf(alg.ClassicalLevel);
      a.Reason = alg.Name + (alg.ClassicalLevel < 0 ? ": size unknown, the earlier deadline applies"
                                                    : ": broken by a quantum computer");
      break;
    case QuantumStatus::Resistant:
      a.Level = Tier::PostQuantumSafe;
      a.Reason = alg.Name;
      break;
    case QuantumStatus::Unknown:
      // Level is left at the Unknown that Assessment starts with.
      a.Reason = alg.Name == "unknown" ? "algorithm not recognised" : alg.Name + ": not known";
      break;
  }
  return a;
}

// Collects every reason for being broken beside the key's own assessment; a single reason is
// enough for the broken one to be returned.
Assessment assessCertificate(const Inventory& inv, const Certificate& cert, std::string_view asOf) {
  AlgorithmInfo key;
  // Stands when the inventory has no key for the certificate; it is the name assessAlgorithm words
  // as "algorithm not recognised".
  key.Name = "unknown";
  if (const AlgorithmInfo* known = certificateKey(inv, cert)) key = *known;
  Assessment a = assessAlgorithm(key);
  Assessment broken;
  broken.Level = Tier::BrokenNow;
  // Only a broken key's reason may be copied: any text in broken.Reason makes the certificate
  // broken, so a quantum-vulnerable key's reason must stay out.
  if (a.Level == Tier::BrokenNow) broken.Reason = a.Reason;
  if (auto s = inv.Algorithms.find(cert.SignatureAlgorithmRef); s != inv.Algorithms.end()) {
    for (const auto& [name, reason] : kBrokenSignatures) {
      if (s->second.Name == name) addReason(&broken, reason);
    }
  }
  // Dates in this form sort as text in calendar order, hence both are checked before they are
  // compared. The comparison is strict: a certificate ending on the asOf day itself is not
  // expired.
  if (isIsoDate(asOf) && isIsoDate(cert.NotAfterDate) && cert.NotAfterDate < asOf) {
    addReason(&broken, "expired " + cert.NotAfterDate + ", before the latest scan (" +
                           std::string(asOf) + ")");
  }
  return broken.Reason.empty() ? a : broken;
}

Assessment assessEndpoint(const Endpoint& endpoint) {
  // Checked first, so a suite with a fault is broken now even if its key exchange is post-quantum.
  if (std::string fault = suiteFault(endpoint.Suite); !fault.empty()) {
    return brokenNow(endpoint.Suite + ": " + fault);
  }
  AlgorithmInfo exchange = endpointKeyExchange(endpoint);
  Assessment a = assessAlgorithm(exchange);
  // Replaces only the words; the tier stays as assessAlgorithm set it.
  if (exchange.Name == unknownKeyExchange().Name) a.Reason = "key exchange not recorded";
  return a;
}

bool certificateToActOn(const Assessment& a, std::string_view notAfterDate) {
  if (a.Level == Tier::BrokenNow) return true;
  if (a.Level != Tier::QuantumVulnerable) return false;
  int64_t year = 0;
  size_t restAt = 0;
  // The year is compared as a number because text order fails for years such as 12000.
  if (!inventory::leadingYear(notAfterDate, &year, &restAt)) return false;
  // Deadlines fall after their year, so against 2030 a certificate ending 2030-12-31 gives false
  // and one ending 2031-01-01 true. A quantum-vulnerable assessment must have its Due filled in:
  // with zeros, any positive year would pass.
  return year > firstDeadlineYear(a.Due);
}

bool ownCertificateToActOn(const Assessment& a, const Certificate& cert) {
  return !isTrustAnchor(cert) && certificateToActOn(a, cert.NotAfterDate);
}

bool endpointToActOn(const Assessment& a) {
  return a.Level == Tier::BrokenNow || a.Level == Tier::QuantumVulnerable;
}

std::string asOfDate(const Inventory& inv) {
  std::string latest = latestScan(inv);
  // Without a 'T', find returns npos and the whole text is kept. Text that is no date becomes
  // empty, which assessCertificate takes as no scan time.
  std::string date = latest.substr(0, latest.find('T'));
  return isIsoDate(date) ? date : "";
}

}  // namespace cbom
