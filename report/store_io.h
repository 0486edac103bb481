// korvanel-report's use of the inventory store: ingesting the inputs, and
// rebuilding the fleet of one date from what the store holds, exactly as a
// plain run over the same latest inputs would read it.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "report/fleet.h"
#include "report/run.h"
#include "report/trend.h"
#include "store/store.h"

namespace report {

// What an ingest did.
struct IngestResult {
  size_t Added = 0;   // scans new to the store
  size_t Known = 0;   // inputs whose bytes the store already held
  size_t Bad = 0;     // bad inputs (each said on standard error)
  size_t Passed = 0;  // inputs passed over with a note (korvanel-report's own CBOMs)
  std::vector<cbom::SkippedInput> Skipped;
};

// The store's form of one evidence file that was read as part describes.
store::Scan scanOfDocument(const Part& part, const std::string& sha256, const Document& doc);

// The store's form of an agent CBOM read from bytes: its endpoints as
// records, with their groups, and the document itself.
store::Scan scanOfAgentCbom(const Input& input, const std::string& sha256, std::string_view bytes,
                            const AgentCbom& cbom);

// Reads each input and adds the scans the store does not hold yet. Without
// skipBad every scan goes in one transaction, which a bad input rolls back
// (nothing is ingested); with it, batches are committed as they go and bad
// inputs are left out. Each scan is whole or absent whatever happens to the
// process. The inputs are read and checked on threads (all cores when 0)
// and added in their order. Returns false with *err on an error of the
// store itself.
[[nodiscard]] bool ingest(store::Store* s, const std::vector<Input>& inputs, bool skipBad,
                          IngestResult* result, std::string* err, size_t threads = 0);

// What a report reads of the store, each piece once: the list of scans,
// and each record set and agent CBOM the first time a fleet needs it, so
// that the fleets of many dates (the trend's months, -since's date) cost
// one pass over the store, however many share them.
struct StoreReader {
  store::Store* Db = nullptr;
  bool Listed = false, Detailed = false;
  std::vector<store::ScanHeader> All;
  // All by machine: each machine's scans in the order of their ids, the
  // machines in the order of their names.
  std::vector<std::vector<const store::ScanHeader*>> ByMachine;
  // What a fleet needs of each scan of All beyond its header, by its place
  // in All: the texts many scans share are in Texts.
  struct ScanDetails {
    bool Found = false;    // the store gave its details
    bool Checked = false;  // its own rows were checked
    bool Named = false, Csv = false, Cbom = false;
    uint64_t Size = 0;
    std::string Path;
    std::string_view Platform;
    std::vector<std::string_view> Warnings;
  };
  std::vector<ScanDetails> Details;
  // Each distinct record once (a certificate at a place, or an endpoint, as
  // the store's ids name them; once a read of record sets), as an evidence
  // record whose texts are in Texts, each text once; and each record set as
  // the indexes of its records: most sets share most records (a certificate
  // on many machines, a machine's set in many months).
  std::vector<Record> Distinct;
  std::unordered_map<int64_t, std::vector<uint32_t>> RecordSets;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view t) const { return std::hash<std::string_view>()(t); }
  };
  std::unordered_set<std::string, TextHash, std::equal_to<>> Texts;
  std::unordered_map<int64_t, AgentCbom> Cboms;  // by scan id
};

// The scans that stand for the fleet at asOf (YYYY-MM-DD, the end of that
// day; empty for the latest): each machine's latest scan with a time up to
// then (all of that machine's scans of that time), or where a machine has
// none, of its scans without a time (CSV) ingested by then the one of the
// smallest SHA-256, as a plain run picks. Adds them to fleet, which is then
// finished.
[[nodiscard]] bool loadFleet(StoreReader* r, const std::string& asOf, Fleet* fleet, size_t* scans,
                             std::string* err);
// The same, reading the store afresh.
[[nodiscard]] bool loadFleet(store::Store* s, const std::string& asOf, Fleet* fleet, size_t* scans,
                             std::string* err);

// The trend up to asOf (empty for all): one row per month of the scan
// times in the store, oldest first, each counting the fleet at the end of
// that month (or at asOf in its own month) and the machines scanned in it.
// With fleetAsOf, also the fleet at asOf as loadFleet gives it (the last
// month's where that is the same, so that it is made once).
[[nodiscard]] bool loadTrend(StoreReader* r, const std::string& asOf, std::vector<TrendMonth>* out,
                             std::string* err, Fleet* fleetAsOf = nullptr,
                             size_t* scansAsOf = nullptr);

// Whether text is a date of the calendar, YYYY-MM-DD.
bool isCalendarDate(const std::string& text);

}  // namespace report
