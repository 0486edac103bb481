// Rolls the evidence files and agent CBOMs of many machines up into one
// inventory. Each certificate is kept once, by fingerprint, with the list of
// places it was seen; each endpoint once per machine. Memory grows with the
// number of distinct assets and places, not with the number of files read.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cbom/model.h"
#include "report/agent_cbom.h"
#include "report/evidence_reader.h"

namespace report {

// The certificates by fingerprint, for the lookup once per record: open
// addressing over the first eight bytes of the fingerprint's text, which
// are random enough to spread the slots, so that a lookup touches one slot
// and then the certificate itself.
struct FingerprintIndex {
  struct Slot {
    uint64_t prefix = 0;
    cbom::Certificate* cert = nullptr;
  };
  std::vector<Slot> slots;
  size_t used = 0;

  // The certificate of fingerprint, or nullptr.
  cbom::Certificate* find(std::string_view fingerprint) const;
  // Adds cert, whose fingerprint must not be in the index yet.
  void add(cbom::Certificate* cert);
};

// Transparent, so that a text is looked up without copying it.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

inline constexpr uint32_t kNoPart = UINT32_MAX;

// One input as the roll-up holds it until finish decides, machine by
// machine, which scan stands: the latest scannedAt of the inputs that name
// the machine. Inputs of one run (an evidence file and the agent's CBOM of
// it) are one scan; the others are superseded, listed and never merged.
struct Part {
  std::string Path;     // the file, or empty
  std::string Machine;  // the name the input gives its machine
  bool Named = false;   // the operator's NAME=, which wins over a name the run gives
  bool Cbom = false;    // an agent CBOM, not an evidence file
  bool Csv = false;     // CSV evidence: no scan time, no warnings
  cbom::Machine Scan;   // what the input says of its run (Name unused)
  uint64_t Size = 0;
  size_t ContentHash = 0;     // a quick key of the bytes, to find inputs that may be equal
  uint32_t SameAs = kNoPart;  // an input with the same bytes, read in place of this one
  std::string Sha256;         // of the bytes, hex; worked out only where it is needed
};

// The certificates whose fingerprints fall to one shard, with the lock
// that guards them while inputs are rolled up on many threads at once.
inline constexpr size_t kCertificateShards = 256;
struct CertificateShard {
  FingerprintIndex Index;
  // The certificates first seen in evidence files, until finish moves them
  // into Inv.Certificates in order: one insertion into the sorted tree per
  // record would cost a walk through it.
  std::deque<cbom::Certificate> Added;
};
struct FleetLocks {
  std::array<std::mutex, kCertificateShards> Shards;
  std::mutex Texts;       // Inv.Texts and Inv.TextIndex
  std::mutex Algorithms;  // Inv.Algorithms and KeyRefs
};

struct Fleet {
  cbom::Inventory Inv;
  std::vector<Part> Parts;
  // Until finish, an occurrence's Machine is an id that PartOfId maps to
  // its part in Parts (kNoPart for none: an input read twice), and
  // endpoints wait here with their part.
  std::vector<uint32_t> PartOfId;
  std::vector<std::pair<uint32_t, cbom::Endpoint>> PartEndpoints;
  // Certificates a part listed without any occurrence (a CBOM may).
  std::vector<std::pair<const cbom::Certificate*, uint32_t>> Unplaced;
  // Parts by ContentHash, to find inputs with the same bytes.
  std::unordered_multimap<size_t, uint32_t> ByContent;
  // The certificates each endpoint presented, by part (machine, after
  // finish) and target: the position in the chain and the fingerprint.
  std::map<std::pair<uint32_t, std::string>, std::vector<std::pair<uint32_t, std::string>>> Chains;
  // The chain of each endpoint an agent CBOM describes, by endpointKey, as
  // the agent saw it: the positions above pool every negotiation of a
  // target, and this is the one negotiation's own.
  std::map<std::string, std::vector<std::string>, std::less<>> AgentChains;
  // The certificates by the shard of their fingerprint (made on first use).
  std::vector<CertificateShard> Shards;
  // The bom-ref each algorithm text of the evidence classifies to.
  std::unordered_map<std::string, const std::string*, TextHash, std::equal_to<>> KeyRefs;
  // Set while rollUp runs on many threads: then the shards, texts and
  // algorithms are taken under these locks.
  std::unique_ptr<FleetLocks> Locks;
};

// What is left of an evidence file once rollUp added its certificate
// records: its endpoints and the certificates they presented, which the
// file's part takes when it is added in order.
struct RolledUp {
  bool Done = false;
  uint32_t Id = 0;  // the occurrences' Machine until finish
  std::vector<cbom::Endpoint> Endpoints;
  // Per chain record: its target, position in the chain and fingerprint.
  std::vector<std::tuple<std::string, uint32_t, std::string>> Links;
};

// Makes count ids for inputs to be rolled up and returns the first; with
// concurrent, rollUp may then run on many threads at once, beside the
// calling thread adding parts, until concurrentDone.
uint32_t reserveIds(Fleet* fleet, size_t count, bool concurrent);
void concurrentDone(Fleet* fleet);

// Adds the certificate records of doc under id (from reserveIds) and keeps
// the rest in *out for addDocument; touches only what the locks guard.
void rollUp(Fleet* fleet, uint32_t id, const Document& doc, RolledUp* out);

// Adds the evidence file's part, whose records rollUp added already.
uint32_t addDocument(Fleet* fleet, Part part, const Document& doc, RolledUp* rolled);

// Adds an agent CBOM under id (from reserveIds).
uint32_t addAgentCbom(Fleet* fleet, Part part, const AgentCbom& run, uint32_t id);

// Notes that id stands for no part (an input read twice, or bad).
void dropId(Fleet* fleet, uint32_t id);

// Adds one evidence file as a scan of the named machine.
void addDocument(Fleet* fleet, std::string_view machine, const Document& doc);

// Adds one evidence file described by part (its path, name and bytes; the
// scan's time, platform and warnings are taken from doc). Returns its index.
uint32_t addDocument(Fleet* fleet, Part part, const Document& doc);

// Notes an input whose bytes equal those of the part sameAs: it is read
// once, under the better of the two names (the operator's, else the
// smaller).
void addDuplicate(Fleet* fleet, Part part, uint32_t sameAs);

// Adds a certificate the fleet does not hold yet, indexed by its
// fingerprint.
cbom::Certificate* addCertificate(Fleet* fleet, cbom::Certificate cert);

// What two inputs say of one field settles the same way whatever their
// order: a text there is wins over none, and of two the smaller.
void mergeText(std::string* kept, std::string_view candidate);

// The same for a certificate's key algorithm, by bom-ref into inv's
// algorithms: a known one wins over an unknown one (a key the evidence
// calls "0" that an agent CBOM names), and since one certificate has one
// key, of two known ones that disagree the quantum-vulnerable one, so that
// no input can make a key look safe; of two alike the smaller bom-ref.
void mergeKeyAlgorithm(const cbom::Inventory& inv, std::string* kept, std::string_view candidate);

// Works out the SHA-256 (hex) of a part's bytes; false when it cannot.
using PartDigest = std::function<bool(const Part& part, std::string* sha256)>;

// Adds an agent CBOM to the fleet as the given machine. Where the fleet
// already holds the same certificate or endpoint (from that machine's
// evidence, say), the CBOM's facts are added to it and nothing is counted
// twice; a key algorithm the CBOM names wins over one the evidence could
// not.
void addAgentCbom(Fleet* fleet, std::string_view machine, const AgentCbom& run);

// The same for an input described by part (its path, name and bytes; the
// scan's facts are the CBOM's). Returns its index.
uint32_t addAgentCbom(Fleet* fleet, Part part, const AgentCbom& run);

// Leaves out the algorithms no certificate or endpoint refers to any more:
// the unknown key of an evidence record that an agent CBOM has named.
void dropUnusedAlgorithms(cbom::Inventory* inv);

// Decides the scans: an evidence file whose SHA-256 an agent CBOM names is
// that CBOM's run and machine; inputs naming one machine with one scan time
// are one run; of a machine's runs the latest stands (one with a time over
// one without; between runs without a time, the smaller SHA-256), and the
// others are listed in its Superseded. Then orders what was added so that
// the inventory no longer depends on the order of the inputs, and gives
// each endpoint its chain. digest is asked only where a CBOM could name an
// evidence file or two runs without a time meet; without it, parts are
// paired only by a Sha256 already set.
// Certificates are put in order on threads threads.
void finish(Fleet* fleet, const PartDigest& digest = nullptr, size_t threads = 1);

// The target and the chain position of a TLS certificate record's service:
// "host:port" is position 0, "host:port chain-depth-N" position N.
std::pair<std::string_view, uint32_t> splitChainService(std::string_view service);

}  // namespace report
