// The PostgreSQL engine of the store, through libpq: the same schema and
// statements as SQLite's, for many korvanel-report processes ingesting into
// one server at once. Writers take turns, a batch at a time (a lock of the
// transaction), so that two ingesters of one fleet never add one scan or
// one fact twice and never wait on each other's rows in a circle.
#include <libpq-fe.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/backend.h"
#include "store/schema.h"

namespace store {
namespace {

// The lock every writer of a store takes for its transaction.
constexpr char kWriterLock[] = "SELECT pg_advisory_xact_lock(1263947313)";

struct State {
  PGconn* conn = nullptr;
  std::string address;
  std::unordered_map<const char*, std::string> sql;       // the statements in PostgreSQL's form
  std::unordered_map<const char*, std::string> prepared;  // their names on the server
  std::unordered_set<std::string> batchScans;  // in the store, while a batch holds the lock
  std::unordered_map<std::string, int64_t> machines, algorithms, places, certificates, endpoints;
  bool inBatch = false;
};

// A statement with ? placeholders as PostgreSQL writes them: $1, $2, ...;
// inserts into tables with an id give it back.
const std::string& pgSql(State* st, const char* sql) {
  auto it = st->sql.find(sql);
  if (it != st->sql.end()) return it->second;
  std::string out;
  int n = 0;
  for (const char* p = sql; *p; ++p) {
    if (*p == '?') {
      out += "$" + std::to_string(++n);
    } else {
      out += *p;
    }
  }
  std::string_view s = sql;
  if (s.starts_with("INSERT INTO") && !s.starts_with("INSERT INTO occurrence") &&
      !s.starts_with("INSERT INTO scan_warning") && !s.starts_with("INSERT INTO store_info") &&
      !s.starts_with("INSERT INTO scan_document") &&
      !s.starts_with("INSERT INTO record_set_digest")) {
    out += " RETURNING id";
  }
  return st->sql.emplace(sql, out).first->second;
}

struct Result {
  PGresult* r = nullptr;
  ~Result() {
    if (r) PQclear(r);
  }
};

std::string message(State* st) {
  std::string m = PQerrorMessage(st->conn);
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return st->address + ": " + m;
}

// Runs sql with text parameters (nullptr for NULL), prepared on the
// server the first time, so that it is parsed and planned once a
// connection rather than once a row.
bool run(State* st, const char* sql, const std::vector<const char*>& params, Result* out,
         std::string* err) {
  auto it = st->prepared.find(sql);
  if (it == st->prepared.end()) {
    const std::string name = "k" + std::to_string(st->prepared.size());
    Result prepared;
    prepared.r = PQprepare(st->conn, name.c_str(), pgSql(st, sql).c_str(),
                           static_cast<int>(params.size()), nullptr);
    if (PQresultStatus(prepared.r) != PGRES_COMMAND_OK) {
      *err = message(st);
      return false;
    }
    it = st->prepared.emplace(sql, name).first;
  }
  out->r = PQexecPrepared(st->conn, it->second.c_str(), static_cast<int>(params.size()),
                          params.data(), nullptr, nullptr, 0);
  ExecStatusType s = PQresultStatus(out->r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
    *err = message(st);
    return false;
  }
  return true;
}

bool exec(State* st, const char* sql, std::string* err) {
  Result r;
  r.r = PQexec(st->conn, sql);
  ExecStatusType s = PQresultStatus(r.r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
    *err = message(st);
    return false;
  }
  return true;
}

// Statements of the schema in PostgreSQL's types: ids drawn from a
// sequence.
std::string pgTypes(std::string s) {
  auto replaceAll = [&](const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
  };
  replaceAll("id INTEGER PRIMARY KEY", "id BIGSERIAL PRIMARY KEY");
  replaceAll("INTEGER", "BIGINT");
  // SQLite's own: a table kept in the order of its key.
  replaceAll(") WITHOUT ROWID;", ");");
  return s;
}

std::string pgSchema() { return pgTypes(kSchemaSql); }

// A value of store_info, empty when it has none.
bool infoValue(State* st, std::string_view key, std::string* value, std::string* err) {
  std::string k(key);
  Result r;
  if (!run(st, kSelectInfo, {k.c_str()}, &r, err)) return false;
  value->clear();
  if (PQntuples(r.r) == 1) *value = PQgetvalue(r.r, 0, 0);
  return true;
}

// A store of the version before, brought to this one inside the open's
// transaction (under the writers' lock, so once whoever opens it at the
// same time): the endpoints' group, part of their key; the format of an
// agent CBOM's scan; the table of the CBOMs' documents. The constraints
// are those PostgreSQL names by itself in a new store.
bool upgradeIfPrevious(State* st, std::string* err) {
  std::string format, version;
  if (!infoValue(st, kFormatKey, &format, err) || !infoValue(st, kVersionKey, &version, err))
    return false;
  if (format != kFormat || version != std::to_string(kPreviousSchemaVersion)) return true;
  const std::string tables = pgTypes(tableSql("scan_document", "scan_document") + "\n" +
                                     tableSql("record_set_digest", "record_set_digest"));
  const std::string steps =
      "ALTER TABLE endpoint ADD COLUMN key_exchange_group TEXT NOT NULL DEFAULT '';\n"
      "ALTER TABLE endpoint DROP CONSTRAINT endpoint_target_protocol_suite_id_key;\n"
      "ALTER TABLE endpoint ADD UNIQUE (target, protocol, suite_id, key_exchange_group);\n"
      "ALTER TABLE scan DROP CONSTRAINT scan_format_check;\n"
      "ALTER TABLE scan ADD CHECK (format IN ('json', 'csv', 'cbom'));\n" +
      tables;
  const std::string now = std::to_string(kSchemaVersion);
  const std::string versionKey(kVersionKey);
  Result r;
  if (!exec(st, steps.c_str(), err) ||
      !run(st, kUpgradeVersion, {now.c_str(), versionKey.c_str()}, &r, err)) {
    *err = st->address + ": could not upgrade the inventory store from schema version " + version +
           " (" + *err + "); left as it was";
    return false;
  }
  return true;
}

bool checkStore(State* st, std::string* err) {
  const std::string notStore = st->address + ": not a Korvanel inventory store; left as it was";
  std::string format, version;
  for (auto [key, value] : {std::pair{kFormatKey, &format}, std::pair{kVersionKey, &version}}) {
    std::string k(key);
    Result r;
    if (!run(st, kSelectInfo, {k.c_str()}, &r, err)) return false;
    if (PQntuples(r.r) == 1) *value = PQgetvalue(r.r, 0, 0);
  }
  if (format != kFormat) {
    *err = notStore;
    return false;
  }
  if (version != std::to_string(kSchemaVersion)) {
    *err = st->address + ": an inventory store of schema version " + version +
           ", but this program reads version " + std::to_string(kSchemaVersion) +
           "; left as it was";
    return false;
  }
  return true;
}

bool pgOpen(const std::string& address, void** out, std::string* err) {
  auto st = std::make_unique<State>();
  st->address = address;
  st->conn = PQconnectdb(address.c_str());
  if (PQstatus(st->conn) != CONNECTION_OK) {
    *err = message(st.get());
    PQfinish(st->conn);
    return false;
  }
  // The schema when the database holds no tables at all, under the
  // writers' lock so that ingesters starting at once create it once.
  Result tables;
  if (!exec(st.get(), "BEGIN", err) || !exec(st.get(), kWriterLock, err) ||
      !run(st.get(),
           "SELECT count(*) FROM information_schema.tables WHERE table_schema = current_schema()",
           {}, &tables, err)) {
    PQfinish(st->conn);
    return false;
  }
  bool ok = true;
  if (std::string(PQgetvalue(tables.r, 0, 0)) == "0") {
    const std::string schema = pgSchema();
    ok = exec(st.get(), schema.c_str(), err);
    const std::string version = std::to_string(kSchemaVersion);
    Result r1, r2;
    ok = ok &&
         run(st.get(), kInsertInfo, {std::string(kFormatKey).c_str(), std::string(kFormat).c_str()},
             &r1, err) &&
         run(st.get(), kInsertInfo, {std::string(kVersionKey).c_str(), version.c_str()}, &r2, err);
  } else {
    Result info;
    if (!run(st.get(), "SELECT to_regclass('store_info') IS NOT NULL", {}, &info, err) ||
        std::string(PQgetvalue(info.r, 0, 0)) != "t") {
      *err = address + ": not a Korvanel inventory store; left as it was";
      ok = false;
    }
  }
  ok = ok && upgradeIfPrevious(st.get(), err) && checkStore(st.get(), err) &&
       exec(st.get(), "COMMIT", err);
  if (!ok) {
    std::string ignored;
    exec(st.get(), "ROLLBACK", &ignored);
    PQfinish(st->conn);
    return false;
  }
  *out = st.release();
  return true;
}

void pgClose(void* state) {
  auto* st = static_cast<State*>(state);
  PQfinish(st->conn);
  delete st;
}

bool pgHasScan(void* state, const std::string& sha256, bool* found, std::string* err) {
  auto* st = static_cast<State*>(state);
  Result r;
  if (!run(st, kSelectScan, {sha256.c_str()}, &r, err)) return false;
  *found = PQntuples(r.r) > 0;
  return true;
}

std::string text(PGresult* r, int row, int col);

bool pgLoadDigests(void* state, Digests* out, std::string* err) {
  auto* st = static_cast<State*>(state);
  Result scans, sets;
  if (!run(st, kListScanDigests, {}, &scans, err) ||
      !run(st, kListRecordSetDigests, {}, &sets, err))
    return false;
  for (int i = 0; i < PQntuples(scans.r); ++i) out->Scans.insert(text(scans.r, i, 0));
  for (int i = 0; i < PQntuples(sets.r); ++i) {
    out->RecordSets.emplace(text(sets.r, i, 0),
                            std::strtoll(PQgetvalue(sets.r, i, 1), nullptr, 10));
  }
  return true;
}

bool pgBegin(void* state, std::string* err) {
  auto* st = static_cast<State*>(state);
  if (!exec(st, "BEGIN", err) || !exec(st, kWriterLock, err)) return false;
  st->inBatch = true;
  // Under the lock no other writer adds a scan: the ones there are read
  // once, not asked for scan by scan.
  Result r;
  if (!run(st, kListScanDigests, {}, &r, err)) return false;
  st->batchScans.clear();
  for (int i = 0; i < PQntuples(r.r); ++i) st->batchScans.insert(text(r.r, i, 0));
  return true;
}

bool pgCommit(void* state, std::string* err) {
  auto* st = static_cast<State*>(state);
  if (!exec(st, "COMMIT", err)) return false;
  st->inBatch = false;
  return true;
}

void pgRollback(void* state) {
  auto* st = static_cast<State*>(state);
  std::string ignored;
  exec(st, "ROLLBACK", &ignored);
  st->inBatch = false;
  for (auto* cache :
       {&st->machines, &st->algorithms, &st->places, &st->certificates, &st->endpoints})
    cache->clear();
}

// The id of a row: from the cache, the select, or the insert.
bool idOf(State* st, std::unordered_map<std::string, int64_t>* cache, const std::string& key,
          const char* select, const std::vector<const char*>& selectParams, const char* insert,
          const std::vector<const char*>& insertParams, int64_t* id, std::string* err) {
  if (auto it = cache->find(key); it != cache->end()) {
    *id = it->second;
    return true;
  }
  Result r;
  if (!run(st, select, selectParams, &r, err)) return false;
  if (PQntuples(r.r) == 0) {
    Result ins;
    if (!run(st, insert, insertParams, &ins, err)) return false;
    *id = std::strtoll(PQgetvalue(ins.r, 0, 0), nullptr, 10);
  } else {
    *id = std::strtoll(PQgetvalue(r.r, 0, 0), nullptr, 10);
  }
  cache->emplace(key, *id);
  return true;
}

std::string joinKey(std::initializer_list<const std::string*> parts) {
  std::string key;
  for (const std::string* p : parts) key += std::to_string(p->size()) + ':' + *p;
  return key;
}

// Inserts a record set's occurrences (position, certificate, place,
// endpoint; an empty id is NULL), up to 1,000 rows a statement.
bool insertOccurrences(State* st, const std::string& setId,
                       const std::vector<std::array<std::string, 4>>& rows, std::string* err) {
  constexpr size_t kRows = 1000;
  for (size_t from = 0; from < rows.size(); from += kRows) {
    const size_t to = std::min(rows.size(), from + kRows);
    std::string sql =
        "INSERT INTO occurrence(record_set_id, position, certificate_id, place_id, endpoint_id) "
        "VALUES ";
    std::vector<const char*> params;
    for (size_t i = from; i < to; ++i) {
      const size_t n = params.size();
      sql += (i > from ? ",($" : "($") + std::to_string(n + 1);
      for (size_t k = 2; k <= 5; ++k) sql += ",$" + std::to_string(n + k);
      sql += ")";
      params.push_back(setId.c_str());
      for (const std::string& v : rows[i]) params.push_back(v.empty() ? nullptr : v.c_str());
    }
    Result r;
    r.r = PQexecParams(st->conn, sql.c_str(), static_cast<int>(params.size()), nullptr,
                       params.data(), nullptr, nullptr, 0);
    if (PQresultStatus(r.r) != PGRES_COMMAND_OK) {
      *err = message(st);
      return false;
    }
  }
  return true;
}

// The record set of a scan's records, found or added with them; *setId
// its id.
bool addRecordSet(State* st, const Scan& scan, std::string* setId, std::string* err) {
  const std::string setKey =
      scan.RecordSetKey.empty() ? recordSetKey(scan.Records) : scan.RecordSetKey;
  Result set;
  if (!run(st, kSelectRecordSet, {setKey.c_str()}, &set, err)) return false;
  if (PQntuples(set.r) > 0) {
    *setId = PQgetvalue(set.r, 0, 0);
  } else {
    const std::string count = std::to_string(scan.Records.size());
    Result ins;
    if (!run(st, kInsertRecordSet, {setKey.c_str(), count.c_str()}, &ins, err)) return false;
    *setId = PQgetvalue(ins.r, 0, 0);
    // The set's occurrences go in with a few statements of many rows each,
    // not one round trip to the server per record.
    std::vector<std::array<std::string, 4>> rows;
    int64_t position = 0;
    for (const Record& rec : scan.Records) {
      const std::string pos = std::to_string(position++);
      if (rec.Endpoint) {
        const EndpointRecord& e = rec.Tls;
        int64_t suite = 0, endpoint = 0;
        if (!idOf(st, &st->algorithms, e.Suite, kSelectAlgorithm, {e.Suite.c_str()},
                  kInsertAlgorithm, {e.Suite.c_str()}, &suite, err))
          return false;
        const std::string suiteId = std::to_string(suite);
        std::vector<const char*> p = {e.Target.c_str(), e.Protocol.c_str(), suiteId.c_str(),
                                      e.Group.c_str()};
        if (!idOf(st, &st->endpoints, joinKey({&e.Target, &e.Protocol, &e.Suite, &e.Group}),
                  kSelectEndpoint, p, kInsertEndpoint, p, &endpoint, err))
          return false;
        rows.push_back({pos, "", "", std::to_string(endpoint)});
      } else {
        const CertificateRecord& c = rec.Certificate;
        int64_t algorithm = 0, cert = 0, place = 0;
        if (!idOf(st, &st->algorithms, c.Algorithm, kSelectAlgorithm, {c.Algorithm.c_str()},
                  kInsertAlgorithm, {c.Algorithm.c_str()}, &algorithm, err))
          return false;
        const std::string algorithmId = std::to_string(algorithm);
        if (!idOf(st, &st->certificates, joinKey({&c.Fingerprint, &c.Algorithm, &c.Evidence}),
                  kSelectCertificate,
                  {c.Fingerprint.c_str(), algorithmId.c_str(), c.Evidence.c_str()},
                  kInsertCertificate,
                  {c.Fingerprint.c_str(), algorithmId.c_str(), c.Evidence.c_str(),
                   c.Subject.c_str(), c.NotAfterDate.c_str()},
                  &cert, err))
          return false;
        std::vector<const char*> p = {c.Service.c_str(), c.Protocol.c_str(), c.Suite.c_str(),
                                      c.Source.c_str()};
        if (!idOf(st, &st->places, joinKey({&c.Service, &c.Protocol, &c.Suite, &c.Source}),
                  kSelectPlace, p, kInsertPlace, p, &place, err))
          return false;
        rows.push_back({pos, std::to_string(cert), std::to_string(place), ""});
      }
    }
    if (!insertOccurrences(st, *setId, rows, err)) return false;
  }
  return true;
}

bool pgAddScan(void* state, const Scan& scan, const std::string& ingestedAt, bool* added,
               std::string* err) {
  auto* st = static_cast<State*>(state);
  *added = st->batchScans.insert(scan.Sha256).second;
  if (!*added) return true;
  int64_t machine = 0;
  if (!idOf(st, &st->machines, scan.Machine, kSelectMachine, {scan.Machine.c_str()}, kInsertMachine,
            {scan.Machine.c_str()}, &machine, err))
    return false;
  std::string setId = scan.RecordSet ? std::to_string(scan.RecordSet) : std::string();
  if (setId.empty() && !addRecordSet(st, scan, &setId, err)) return false;
  if (!scan.RecordsDigest.empty()) {
    Result d;
    if (!run(st, kInsertRecordSetDigest, {scan.RecordsDigest.c_str(), setId.c_str()}, &d, err))
      return false;
  }
  const std::string machineId = std::to_string(machine), size = std::to_string(scan.Size);
  Result ins;
  if (!run(st, kInsertScan,
           {scan.Sha256.c_str(), machineId.c_str(), scan.Path.c_str(), scan.Named ? "1" : "0",
            scan.Cbom  ? "cbom"
            : scan.Csv ? "csv"
                       : "json",
            size.c_str(), scan.Csv ? nullptr : scan.ScannedAt.c_str(),
            scan.Csv ? nullptr : scan.Platform.c_str(), ingestedAt.c_str(), setId.c_str()},
           &ins, err))
    return false;
  const std::string scanId = PQgetvalue(ins.r, 0, 0);
  if (scan.Cbom) {
    Result d;
    if (!run(st, kInsertDocument, {scanId.c_str(), scan.Document.c_str()}, &d, err)) return false;
  }
  for (size_t i = 0; i < scan.Warnings.size(); ++i) {
    const std::string pos = std::to_string(i);
    Result w;
    if (!run(st, kInsertWarning, {scanId.c_str(), pos.c_str(), scan.Warnings[i].c_str()}, &w, err))
      return false;
  }
  return true;
}

bool pgLoadScanDetails(void* state, std::unordered_map<int64_t, Scan>* out, std::string* err) {
  auto* st = static_cast<State*>(state);
  Result r, w;
  if (!run(st, kListScanDetails, {}, &r, err) || !run(st, kListWarnings, {}, &w, err)) return false;
  for (int i = 0; i < PQntuples(r.r); ++i) {
    Scan& scan = (*out)[std::strtoll(PQgetvalue(r.r, i, 0), nullptr, 10)];
    scan.Sha256 = text(r.r, i, 1);
    scan.Machine = text(r.r, i, 2);
    scan.Path = text(r.r, i, 3);
    scan.Named = text(r.r, i, 4) == "1";
    scan.Csv = text(r.r, i, 5) == "csv";
    scan.Cbom = text(r.r, i, 5) == "cbom";
    scan.Size = std::strtoull(PQgetvalue(r.r, i, 6), nullptr, 10);
    scan.ScannedAt = text(r.r, i, 7);
    scan.Platform = text(r.r, i, 8);
    scan.IngestedAt = text(r.r, i, 9);
    scan.RecordSet = std::strtoll(PQgetvalue(r.r, i, 10), nullptr, 10);
  }
  for (int i = 0; i < PQntuples(w.r); ++i) {
    auto it = out->find(std::strtoll(PQgetvalue(w.r, i, 0), nullptr, 10));
    if (it != out->end()) it->second.Warnings.push_back(text(w.r, i, 1));
  }
  return true;
}

bool pgListScans(void* state, std::vector<ScanHeader>* out, std::string* err) {
  auto* st = static_cast<State*>(state);
  Result r;
  if (!run(st, kListScans, {}, &r, err)) return false;
  for (int i = 0; i < PQntuples(r.r); ++i) {
    ScanHeader h;
    h.Id = std::strtoll(PQgetvalue(r.r, i, 0), nullptr, 10);
    h.Sha256 = PQgetvalue(r.r, i, 1);
    h.Machine = PQgetvalue(r.r, i, 2);
    h.ScannedAt = PQgetvalue(r.r, i, 3);
    h.IngestedAt = PQgetvalue(r.r, i, 4);
    h.RecordSet = std::strtoll(PQgetvalue(r.r, i, 5), nullptr, 10);
    out->push_back(std::move(h));
  }
  return true;
}

std::string text(PGresult* r, int row, int col) {
  return std::string(PQgetvalue(r, row, col), static_cast<size_t>(PQgetlength(r, row, col)));
}

bool pgLoadRecords(void* state, int64_t setId, std::vector<Record>* out, std::string* err);

bool pgLoadScan(void* state, int64_t id, Scan* out, bool records, std::string* err) {
  auto* st = static_cast<State*>(state);
  const std::string scanId = std::to_string(id);
  Result r;
  if (!run(st, kLoadScan, {scanId.c_str()}, &r, err)) return false;
  if (PQntuples(r.r) != 1) {
    *err = st->address + ": no scan " + scanId;
    return false;
  }
  out->Sha256 = text(r.r, 0, 0);
  out->Machine = text(r.r, 0, 1);
  out->Path = text(r.r, 0, 2);
  out->Named = text(r.r, 0, 3) == "1";
  out->Csv = text(r.r, 0, 4) == "csv";
  out->Cbom = text(r.r, 0, 4) == "cbom";
  out->Size = std::strtoull(PQgetvalue(r.r, 0, 5), nullptr, 10);
  out->ScannedAt = text(r.r, 0, 6);
  out->Platform = text(r.r, 0, 7);
  out->IngestedAt = text(r.r, 0, 8);
  const std::string setId = text(r.r, 0, 9);
  Result w;
  if (!run(st, kLoadWarnings, {scanId.c_str()}, &w, err)) return false;
  for (int i = 0; i < PQntuples(w.r); ++i) out->Warnings.push_back(text(w.r, i, 0));
  if (out->Cbom) {
    Result d;
    if (!run(st, kLoadDocument, {scanId.c_str()}, &d, err)) return false;
    if (PQntuples(d.r) != 1) {
      *err = st->address + ": no document of scan " + scanId;
      return false;
    }
    out->Document = text(d.r, 0, 0);
  }
  return !records ||
         pgLoadRecords(state, std::strtoll(setId.c_str(), nullptr, 10), &out->Records, err);
}

bool pgLoadRecords(void* state, int64_t set, std::vector<Record>* out, std::string* err) {
  auto* st = static_cast<State*>(state);
  const std::string setId = std::to_string(set);
  Result rec;
  if (!run(st, kLoadRecords, {setId.c_str()}, &rec, err)) return false;
  for (int i = 0; i < PQntuples(rec.r); ++i) {
    Record one;
    one.Endpoint = text(rec.r, i, 0) == "t";
    if (one.Endpoint) {
      one.Tls = {text(rec.r, i, 10), text(rec.r, i, 11), text(rec.r, i, 12), text(rec.r, i, 13)};
    } else {
      one.Certificate = {text(rec.r, i, 1), text(rec.r, i, 2), text(rec.r, i, 3),
                         text(rec.r, i, 4), text(rec.r, i, 5), text(rec.r, i, 6),
                         text(rec.r, i, 7), text(rec.r, i, 8), text(rec.r, i, 9)};
    }
    out->push_back(std::move(one));
  }
  return true;
}

}  // namespace

const Backend kPostgresBackend = {
    "postgresql", pgOpen,     pgClose,     pgHasScan,  pgLoadDigests,     pgBegin,      pgAddScan,
    pgCommit,     pgRollback, pgListScans, pgLoadScan, pgLoadScanDetails, pgLoadRecords};

}  // namespace store
