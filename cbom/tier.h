// The tiers of the classification table: what to do about an asset, and by
// when. Every asset falls into exactly one tier, and every date, word and
// rule the report writes about tiers comes from here.
//
// Sources:
//   - NIST SP 800-57 Part 1 Rev. 5, Table 2 (comparable strengths): the
//     classical security levels of the classification table.
//   - NIST SP 800-131A Rev. 2: under 112 bits of security (RSA and DSA
//     under 2048 bits) and SHA-1 or MD5 in signatures are disallowed today.
//   - NIST IR 8547 (initial public draft, November 2024), Tables 2 and 4:
//     quantum-vulnerable digital signatures and key establishment at 112
//     bits are deprecated after 2030 and disallowed after 2035; those of
//     128 bits and more are disallowed after 2035.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cbom/classify.h"
#include "cbom/model.h"

namespace cbom {

// In the order of urgency: the first tier is the one to act on first.
enum class Tier {
  BrokenNow,          // unsafe today, quantum computer or not
  QuantumVulnerable,  // safe today, broken by a quantum computer; has a deadline
  PostQuantumSafe,    // known to withstand a quantum computer
  Unknown,            // not known: needs review, never counted as safe
};

// What the report says of a tier: its words, a name for ids and classes,
// and the rule that puts an asset in it.
struct TierText {
  std::string_view Word;  // "broken now"
  std::string_view Id;    // "broken-now"
  std::string_view Rule;  // one sentence
};
const TierText& tierText(Tier tier);
inline constexpr Tier kTiers[] = {Tier::BrokenNow, Tier::QuantumVulnerable, Tier::PostQuantumSafe,
                                  Tier::Unknown};

// Classical security below this many bits is broken now.
inline constexpr int kMinimumSecurityBits = 112;

// The years after which a quantum-vulnerable algorithm is deprecated and
// disallowed; 0 where the table sets none.
struct Deadline {
  int DeprecatedAfter = 0;
  int DisallowedAfter = 0;
  friend bool operator==(const Deadline&, const Deadline&) = default;
};

// The deadline of a quantum-vulnerable algorithm of the given classical
// security level. A level that is not known (-1: a key whose size the
// agent could not read) gets the earlier one, as if it were 112 bits.
Deadline deadlineOf(int classicalLevel);

// The first year after which the deadline bites (deprecated, else
// disallowed); 0 for none.
int firstDeadlineYear(const Deadline& deadline);

// "deprecated after 2030, disallowed after 2035", "disallowed after 2035";
// empty for none.
std::string deadlineText(const Deadline& deadline);

// Every distinct deadline the table gives, earliest first, each with the
// security levels it applies to ("112-bit", "128-bit and above"), for the
// sentences and chart marks that explain them.
struct DeadlineRule {
  Deadline Due;
  std::string_view Levels;
};
std::vector<DeadlineRule> deadlineRules();

// An asset's tier, its deadline (quantum-vulnerable only) and why, in words.
struct Assessment {
  Tier Level = Tier::Unknown;
  Deadline Due;
  std::string Reason;
};

// A key or key exchange algorithm alone.
Assessment assessAlgorithm(const AlgorithmInfo& algorithm);

// A certificate: broken now when its key is under 112 bits, its signature
// uses SHA-1 or MD5, or it expired before asOf (a YYYY-MM-DD date; empty
// when no scan time is known, and then expiry is not judged); else its
// key's tier.
Assessment assessCertificate(const Inventory& inv, const Certificate& cert, std::string_view asOf);

// An endpoint: broken now when its suite has no forward secrecy or a broken
// cipher; else its key exchange's tier.
Assessment assessEndpoint(const Endpoint& endpoint);

// Whether a certificate is one to act on (replace first): broken now, or
// quantum-vulnerable and still valid after its first deadline year. A
// not-after that is no date is not judged.
bool certificateToActOn(const Assessment& assessment, std::string_view notAfterDate);

// Whether a certificate is the organisation's own to act on: one to act on
// that is not known to be a trust anchor, which its vendor replaces.
bool ownCertificateToActOn(const Assessment& assessment, const Certificate& cert);

// Whether an endpoint is one to act on: broken now, or quantum-vulnerable
// (its recorded traffic is open to later decryption until its key exchange
// is post-quantum).
bool endpointToActOn(const Assessment& assessment);

// The date expiry is judged against: the YYYY-MM-DD of the fleet's latest
// scan; empty when no input gave a scan time.
std::string asOfDate(const Inventory& inv);

}  // namespace cbom
