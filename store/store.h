// The inventory store: every scan the report program was given, kept in a
// database so that a fleet can be reported at any date and compared with an
// earlier one. One narrow set of calls, the ones the report needs, over one
// schema; the engine behind them (SQLite, a file) is chosen by the store's
// address and does not show through these types.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace store {

// The schema this program writes and reads. A store of the version before
// is upgraded in place when it is opened; one of any other version is
// refused.
inline constexpr int kSchemaVersion = 2;

// One certificate record of a scan: the certificate (its fingerprint, key
// algorithm text and evidence text, with the subject and not-after date the
// evidence text holds) and where the scan saw it.
struct CertificateRecord {
  std::string Fingerprint;
  std::string Algorithm;
  std::string Evidence;
  std::string Subject;
  std::string NotAfterDate;
  std::string Service;
  std::string Protocol;
  std::string Suite;
  std::string Source;
};

// One TLS endpoint record of a scan, with the key-exchange group where the
// input says it (an agent CBOM; empty for evidence, which cannot).
struct EndpointRecord {
  std::string Target;
  std::string Protocol;
  std::string Suite;
  std::string Group = {};
};

// One record of a scan, in the scan's order: a certificate or an endpoint.
struct Record {
  bool Endpoint = false;
  CertificateRecord Certificate;
  EndpointRecord Tls;
};

// One input as ingested: a scan of one machine, recognised by the SHA-256
// of its bytes.
struct Scan {
  std::string Sha256;   // of the input's bytes, hex
  std::string Machine;  // the machine it speaks for
  std::string Path;     // the file it was read from
  bool Named = false;   // the machine is the operator's NAME=
  bool Csv = false;     // CSV evidence: no scan time, no platform, no warnings
  // An agent CBOM: its records are its endpoints, and Document is the CBOM
  // as it came, which holds what no record does (serial numbers, issuers,
  // signature schemes and the rest).
  bool Cbom = false;
  uint64_t Size = 0;
  std::string ScannedAt;  // YYYY-MM-DDTHH:MM:SSZ, empty for CSV
  std::string Platform;   // empty for CSV
  // When it went into the store (YYYY-MM-DDTHH:MM:SSZ), which dates a scan
  // without a time of its own; the store sets it.
  std::string IngestedAt;
  std::vector<std::string> Warnings;
  std::vector<Record> Records;
  std::string Document;  // agent CBOMs only
  // The SHA-256 (hex) of the records' bytes as the input held them (the
  // evidence's "assets" value), by which the store knows them again before
  // they are read; empty for none.
  std::string RecordsDigest = {};
  // A record set the store holds (from loadDigests), which then stands for
  // Records; 0 for none.
  int64_t RecordSet = 0;
  // recordSetKey(Records) when the caller worked it out (on a thread of its
  // own, say); empty for the store to.
  std::string RecordSetKey = {};
};

// A scan as listed, without its records.
struct ScanHeader {
  int64_t Id = 0;
  std::string Sha256;
  std::string Machine;
  std::string ScannedAt;
  std::string IngestedAt;
  int64_t RecordSet = 0;  // the record set it shares, for loadRecords
};

struct Backend;

// An open store. Not safe for use by two threads at once.
struct Store {
  const Backend* backend = nullptr;
  void* state = nullptr;
  std::string address;
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();
};

// The SHA-256 (hex) that names a scan's records as a whole, so that scans
// with the same records share them.
std::string recordSetKey(const std::vector<Record>& records);

// Opens the store at address (a file path for SQLite), creating it with the
// schema when nothing is there. Anything there that is not a store of this
// schema version is refused and left as it was. *err says why.
bool open(const std::string& address, std::unique_ptr<Store>* out, std::string* err);

// Whether a scan with these bytes is in the store.
bool hasScan(Store* s, const std::string& sha256, bool* found, std::string* err);

// What the store holds, by digest: the SHA-256 of every scan's bytes, and
// the record set of every Scan::RecordsDigest added, so that an ingest
// knows its inputs without asking for each.
struct Digests {
  std::unordered_set<std::string> Scans;
  std::unordered_map<std::string, int64_t> RecordSets;
};
bool loadDigests(Store* s, Digests* out, std::string* err);

// A batch of scans goes in whole or not at all: begin, add each, commit.
// A scan whose bytes are already there is left out of add (*added false).
// An engine with many writers at once may learn only at the commit that
// another writer committed a scan of the batch first: it is left out then,
// and *elsewhere counts those scans.
bool begin(Store* s, std::string* err);
// ingestedAt is the time the batch gives its scans.
bool addScan(Store* s, const Scan& scan, const std::string& ingestedAt, bool* added,
             std::string* err);
bool commit(Store* s, std::string* err, size_t* elsewhere = nullptr);
void rollback(Store* s);

// Every scan, without records, ordered by id.
bool listScans(Store* s, std::vector<ScanHeader>* out, std::string* err);

// The whole scan of an id from listScans; without records, all but its
// records (which loadRecords gives once for every scan that shares them).
bool loadScan(Store* s, int64_t id, Scan* out, std::string* err, bool records = true);

// Every scan by id, as loadScan gives it without records (RecordSet its
// record set), and with an agent CBOM's Document left empty: two queries
// for them all, for a reader that needs most of them.
bool loadScanDetails(Store* s, std::unordered_map<int64_t, Scan>* out, std::string* err);

// The records of a record set (ScanHeader::RecordSet), in order.
bool loadRecords(Store* s, int64_t recordSet, std::vector<Record>* out, std::string* err);

// Many record sets at once, each fact once: the certificates, places and
// endpoints they hold by the store's ids, and each set as its occurrences
// (the ids of its facts, in order). A record is a certificate at a place
// or an endpoint; its texts are those of the facts it names, and empty for
// a fact the store does not hold (as loadRecords gives them).
struct CertificateFacts {
  std::string Fingerprint;
  std::string Algorithm;
  std::string Evidence;
  std::string Subject;
  std::string NotAfterDate;
};
struct PlaceFacts {
  std::string Service;
  std::string Protocol;
  std::string Suite;
  std::string Source;
};
// An id the row holds, or none (NULL).
struct FactId {
  bool Held = false;
  int64_t Id = 0;
};
struct Occurrence {
  FactId Certificate, Place, Endpoint;  // an endpoint's record when Endpoint is held
};
struct RecordSets {
  std::unordered_map<int64_t, CertificateFacts> Certificates;
  std::unordered_map<int64_t, PlaceFacts> Places;
  std::unordered_map<int64_t, EndpointRecord> Endpoints;
  std::unordered_map<int64_t, std::vector<Occurrence>> Sets;  // by record set id
};
// Adds the sets of these ids to *out (a set the store does not hold comes
// back empty), with every fact they name (and, for many sets, maybe facts
// they do not).
bool loadRecordSets(Store* s, const std::vector<int64_t>& recordSets, RecordSets* out,
                    std::string* err);

}  // namespace store
