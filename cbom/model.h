// One inventory of cryptographic assets, as the CBOM and HTML writers see
// it: what was read from the evidence of a whole fleet, or what one agent
// run found. Plain data keyed by content, so that the writers can be pure
// functions of it and the same inputs give the same output in any order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cbom/classify.h"

namespace cbom {

// One place a certificate was found. The three texts are indices into
// Inventory::Texts, so that a fleet holding the same certificate on many
// machines stores each name once.
struct Occurrence {
  uint32_t Machine = 0;
  uint32_t Service = 0;  // the evidence record's service
  uint32_t Source = 0;   // the evidence record's source
  friend bool operator==(const Occurrence&, const Occurrence&) = default;
};

struct Certificate {
  std::string Fingerprint;      // SHA-256 of the DER, 64 lower-case hex digits
  std::string Subject;          // as the evidence text gives it
  std::string NotAfterDate;     // YYYY-MM-DD, as the evidence text gives it
  std::string KeyAlgorithmRef;  // bom-ref of its key algorithm in Inventory::Algorithms
  std::vector<Occurrence> Occurrences;

  // Known only to the agent itself; empty when unknown.
  std::string SerialNumber;           // hex
  std::string Issuer;                 // RFC 4514, as certs::rfc4514Name writes it
  std::string NotBefore;              // YYYY-MM-DDTHH:MM:SSZ
  std::string NotAfter;               // YYYY-MM-DDTHH:MM:SSZ
  std::string SignatureAlgorithmRef;  // bom-ref in Inventory::Algorithms
  std::string KeyAlgorithmOid;        // dotted
  // SHA-256 of the DER of the SubjectPublicKeyInfo, 64 lower-case hex
  // digits: the public key's identity, which certificates may share.
  std::string PublicKeySha256 = {};
  // The subject as an RFC 4514 string of all its RDNs, which Subject (the
  // evidence's text) is not; the CBOM's subjectName where it is known.
  std::string SubjectName = {};
  // Its place in a chain as the certificate itself says: one of the
  // kRole words; empty where unknown, as from evidence alone.
  std::string Role = {};
};

// The roles of a certificate, as the CBOM's "korvanel:certificate:role"
// property writes them. A trust anchor is self-signed (issuer equals
// subject, and where both key identifiers are present they agree); an
// intermediate CA asserts cA in basicConstraints and is not self-signed;
// any other certificate is an end entity.
inline constexpr std::string_view kRoleTrustAnchor = "trust-anchor";
inline constexpr std::string_view kRoleIntermediateCa = "intermediate-ca";
inline constexpr std::string_view kRoleEndEntity = "end-entity";
inline constexpr std::string_view kRoleProperty = "korvanel:certificate:role";

// Whether the certificate is known to be a trust anchor: a root of a trust
// store, which is replaced by its vendor and not by the organisation.
inline bool isTrustAnchor(const Certificate& cert) { return cert.Role == kRoleTrustAnchor; }

// Whether text is one of the kRole words.
inline bool isCertificateRole(std::string_view text) {
  return text == kRoleTrustAnchor || text == kRoleIntermediateCa || text == kRoleEndEntity;
}

// One TLS endpoint as one machine saw it.
struct Endpoint {
  std::string Machine;
  std::string Target;              // host:port as listed
  std::string Version;             // "1.2", "1.3", or what followed "TLS " in the evidence
  std::string Suite;               // IANA name, or "0x...." as the agent writes unknown ones
  std::vector<std::string> Chain;  // fingerprints, the endpoint's own first

  // Known only to the agent itself; empty when unknown.
  std::string Group;            // IANA group name, e.g. "X25519MLKEM768"
  std::string SignatureScheme;  // IANA name, e.g. "rsa_pss_rsae_sha256"

  // Which of the distinct negotiations of one machine, target, version and
  // suite this is (a target listed twice, or an address whose servers
  // answer differently): 0 for the first, as numberNegotiations orders
  // them. Evidence, which cannot tell them apart, gives 0.
  uint32_t Negotiation = 0;
};

// A scan of a machine left out because a later one stands for it: one
// input file, and the scan time it gave (empty when it gave none, as CSV).
struct SupersededScan {
  std::string Path;
  std::string ScannedAt;
  friend auto operator<=>(const SupersededScan&, const SupersededScan&) = default;
};

struct Machine {
  std::string Name;
  std::string ScannedAt;  // empty when the input did not say (CSV)
  std::string Platform;   // empty when the input did not say (CSV)
  // Known only to the agent itself; empty when unknown.
  std::string Hostname = {};        // the machine's own DNS host name
  std::string EvidenceSha256 = {};  // SHA-256 of the evidence file the same run wrote, hex
  // The warnings of the scan, in the agent's order. WarningsKnown is false
  // where the input cannot say (CSV evidence, a CBOM of an older agent), so
  // that no warnings is not mistaken for nothing missed.
  bool WarningsKnown = false;
  std::vector<std::string> Warnings = {};
  // The other scans of the machine, left out for the one that stands.
  std::vector<SupersededScan> Superseded = {};
};

// An input left out under -skip-bad, with the reason.
struct SkippedInput {
  std::string Path;
  std::string Error;
};

// Transparent, so that a text is looked up without copying it.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct Inventory {
  std::map<std::string, Certificate, std::less<>> Certificates;  // by fingerprint
  std::map<std::string, AlgorithmInfo, std::less<>> Algorithms;  // by bom-ref
  std::map<std::string, Endpoint, std::less<>> Endpoints;        // by endpointKey
  std::map<std::string, Machine, std::less<>> Machines;          // by name
  std::vector<SkippedInput> Skipped;
  std::vector<std::string> Texts;  // what Occurrence indices name
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> TextIndex;  // the other way
};

// The index of text in inv->Texts, adding it when new.
uint32_t internText(Inventory* inv, std::string_view text);

// Puts each certificate's occurrences in the order of their texts (machine,
// service, source, compared as bytes) and drops repeated ones, so that the
// order in which inputs were read leaves no trace.
void normalize(Inventory* inv);

// The status of the algorithm with the given bom-ref; unknown when the
// inventory holds no such algorithm.
QuantumStatus algorithmStatus(const Inventory& inv, std::string_view ref);

// A certificate's key algorithm as the inventory classifies it: the one
// lookup of it for every reader of the inventory. nullptr when the inventory
// holds no algorithm by the certificate's bom-ref.
const AlgorithmInfo* certificateKey(const Inventory& inv, const Certificate& cert);

// Whether an occurrence's three texts are all in the inventory; one that
// is not is left out wherever places are listed.
bool hasTexts(const Inventory& inv, const Occurrence& o);

// Where a certificate was found on each machine (keyed by the machine's
// index in Texts): its places "service (source)" joined by "; ", in the
// order of its occurrences.
std::map<uint32_t, std::string> placesByMachine(const Inventory& inv, const Certificate& cert);

// What a quantum computer does to a certificate: its key algorithm's
// status; unknown when the key algorithm is not known (the evidence's "0").
QuantumStatus certificateStatus(const Inventory& inv, const Certificate& cert);

// How an endpoint's session keys were agreed: the negotiated group when it
// is known, else the key exchange its suite names (ECDHE in TLS 1.2), else
// the unknown key exchange (a TLS 1.3 endpoint read from evidence, which
// holds no group).
AlgorithmInfo endpointKeyExchange(const Endpoint& endpoint);

// What a quantum computer does to an endpoint's recorded traffic: its key
// exchange's status. An endpoint whose key exchange is unknown is unknown,
// never safe.
QuantumStatus endpointStatus(const Endpoint& endpoint);

// The algorithms an endpoint used, as the table classifies them: its
// suite's, in the suite's order, then its group, or the unknown key
// exchange where neither the group nor the suite says how keys were agreed.
// Where the group is known it stands for the suite's generic key exchange,
// which is then left out.
std::vector<AlgorithmInfo> endpointAlgorithms(const Endpoint& endpoint);

// The CycloneDX cipher-suite fields an endpoint cannot fill because the
// fact was not recorded: "tlsGroups", "tlsSignatureSchemes".
std::vector<std::string_view> unrecordedFacts(const Endpoint& endpoint);

// The figures of the one-line summary and the report's headline: each
// count of certificates or endpoints split into known vulnerable, known
// resistant and unknown.
struct Summary {
  size_t Machines = 0;
  size_t Certificates = 0;
  size_t QuantumVulnerable = 0;  // certificates whose key a quantum computer breaks
  size_t QuantumResistant = 0;   // certificates whose key is known to withstand one
  size_t Unknown = 0;            // certificates whose key algorithm is not known
  size_t Endpoints = 0;
  size_t EndpointsVulnerable = 0;  // endpoints whose key exchange a quantum computer breaks
  size_t EndpointsResistant = 0;   // endpoints with a key exchange known to withstand one
  size_t EndpointsUnknown = 0;     // endpoints whose key exchange is not known
  // Machines whose scan reported something it could not see, or whose scan
  // is stale; and machines whose input cannot say (see coverageOf).
  size_t MachinesWithGaps = 0;
  size_t MachinesCoverageUnknown = 0;
};
Summary summarize(const Inventory& inv);

// The key of an endpoint in Inventory::Endpoints: machine, target, version
// and suite joined by NUL bytes, and for a Negotiation other than 0 a NUL
// and its number.
std::string endpointKey(const Endpoint& endpoint);

// Sets each endpoint's Negotiation. Among the endpoints that share machine,
// target, version and suite, the distinct negotiations are ordered by group,
// signature scheme and chain (compared as bytes) and numbered from 0 in that
// order; endpoints alike in all of these are one negotiation and get one
// number. The numbers depend on what was negotiated, not on the order of
// the probes; the vector's order is kept.
void numberNegotiations(std::vector<Endpoint>* endpoints);

// The bom-refs the writers give: "crypto/certificate/sha256:<hex>" and
// "crypto/protocol/tls/<machine>/<target>/<version>/<suite>" with each part
// percent-encoded where it holds "/", "%" or bytes outside printable ASCII;
// a Negotiation n other than 0 adds "/" and n + 1 ("/2" for the second).
std::string certificateRef(const std::string& fingerprint);
std::string endpointRef(const Endpoint& endpoint);

// The bom-ref of a public key known by the SHA-256 of its
// SubjectPublicKeyInfo: "crypto/key/sha256:<hex>".
std::string publicKeyRef(const std::string& sha256);

// The bom-ref of the device component that stands for a machine whose
// coverage has gaps: "machine/" and its name, percent-encoded as above.
std::string machineRef(const std::string& name);

}  // namespace cbom
