// Rolls the evidence of many machines up into one inventory. Each
// certificate is kept once, by fingerprint, with the list of places it was
// seen; each endpoint once per machine. Memory grows with the number of
// distinct assets and places, not with the number of files read.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cbom/model.h"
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

struct Fleet {
  cbom::Inventory Inv;
  // The certificates each endpoint presented, by machine and target: the
  // position in the chain and the fingerprint.
  std::map<std::pair<std::string, std::string>, std::vector<std::pair<uint32_t, std::string>>>
      Chains;
  // The chain of each endpoint an agent CBOM describes, by endpointKey, as
  // the agent saw it: the positions above pool every negotiation of a
  // target, and this is the one negotiation's own.
  std::map<std::string, std::vector<std::string>, std::less<>> AgentChains;
  FingerprintIndex ByFingerprint;
  // The certificates first seen in evidence files, until finish moves them
  // into Inv.Certificates in order: one insertion into the sorted tree per
  // record would cost a walk through it.
  std::deque<cbom::Certificate> Added;
  // The bom-ref each algorithm text of the evidence classifies to.
  std::unordered_map<std::string, const std::string*, TextHash, std::equal_to<>> KeyRefs;
};

// Adds one evidence file of the named machine.
void addDocument(Fleet* fleet, std::string_view machine, const Document& doc);

// Notes a scan of the named machine, adding the machine when it is new. The
// latest scan gives the machine its time and platform.
void addScan(cbom::Inventory* inv, std::string_view machine, std::string_view scannedAt,
             std::string_view platform);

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

// Orders what was added so that the inventory no longer depends on the
// order of the inputs, and gives each endpoint its chain.
void finish(Fleet* fleet);

// The target and the chain position of a TLS certificate record's service:
// "host:port" is position 0, "host:port chain-depth-N" position N.
std::pair<std::string_view, uint32_t> splitChainService(std::string_view service);

}  // namespace report
