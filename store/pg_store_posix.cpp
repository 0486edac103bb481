// The PostgreSQL engine of the store, through libpq: the same schema and
// statements as SQLite's, for many korvanel-report processes ingesting into
// one server at once. A batch's rows are staged with COPY into tables of the
// connection's own while the batch runs, and moved into the store at its
// commit by a few statements, in the order of the rows' keys, so that two
// ingesters of one fleet never add one scan or one fact twice, wait for
// each other only where they add the same rows, and never in a circle.
#include <dlfcn.h>
#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "store/backend.h"
#include "store/schema.h"

namespace store {
namespace {

// libpq is loaded when a PostgreSQL store is first opened, not when the
// program starts: its dependencies (Kerberos, LDAP, TLS) take most of the
// start-up of a run that never needs them. Its functions are these
// pointers, named as libpq's own, so that the calls below read as libpq's.
// clang-format off
#define KORVANEL_LIBPQ_FUNCTIONS(X)                                                        \
  X(PQbackendPID) X(PQclear) X(PQconnectdb) X(PQerrorMessage) X(PQexec) X(PQexecPrepared)   \
  X(PQfinish) X(PQgetResult) X(PQgetlength) X(PQgetvalue) X(PQntuples) X(PQprepare)         \
  X(PQputCopyData) X(PQputCopyEnd) X(PQresultErrorMessage) X(PQresultStatus)               \
  X(PQsendQuery) X(PQstatus)
// clang-format on
#define KORVANEL_LIBPQ_POINTER(f) decltype(&::f) f = nullptr;
KORVANEL_LIBPQ_FUNCTIONS(KORVANEL_LIBPQ_POINTER)
#undef KORVANEL_LIBPQ_POINTER

// The shared object of Debian's libpq5.
constexpr char kLibpq[] = "libpq.so.5";

// Loads libpq once a process; false with *err where it cannot.
bool loadLibpq(const std::string& address, std::string* err) {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    void* lib = dlopen(kLibpq, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* why = dlerror();
      failure = std::string("PostgreSQL stores need libpq (") + kLibpq +
                "), which could not be loaded (" + (why ? why : "not found") +
                "); install the libpq5 package";
      return;
    }
#define KORVANEL_LIBPQ_LOAD(f)                            \
  if (failure.empty()) {                                  \
    f = reinterpret_cast<decltype(f)>(dlsym(lib, #f));    \
    if (!f) failure = std::string(kLibpq) + " lacks " #f; \
  }
    KORVANEL_LIBPQ_FUNCTIONS(KORVANEL_LIBPQ_LOAD)
#undef KORVANEL_LIBPQ_LOAD
  });
  if (failure.empty()) return true;
  *err = address + ": " + failure;
  return false;
}

// The lock a writer of a store takes for the rest of its transaction when
// it creates or upgrades the schema.
constexpr char kWriterLock[] = "SELECT pg_advisory_xact_lock(1263947313)";

// A batch's new record sets are shared out among a few connections of
// this process, its lanes, each with staging tables of its own (temporary
// tables are the connection's), which move their sets into the store at
// the commit at once; then the store's own connection (lane 0) adds the
// scans. More lanes than this gave no more (see bench/README.md): the
// server's work per occurrence row is the same on every lane, and the
// rows one lane adds share the cores with every other ingester's.
constexpr size_t kLanes = 4;
// Lane k (k > 0) is opened and given sets once a batch holds k times this
// many new record sets, so that a small batch never waits for
// connections it cannot use.
constexpr int64_t kSetsPerLane = 32;
// Sets are dealt to the lanes this many at a time, each turn to the lane
// with the fewest staged records.
constexpr int64_t kSetsPerTurn = 8;
// The staging indexes of lane k's rows begin at k << kLaneShift, so that
// the rows of lanes whose connection the server refused can be staged on
// another lane's connection beside its own.
constexpr int kLaneShift = 40;

// The rows of one lane's share of a batch, as COPY text of each staging
// table, and the index each fact has in it. The lane stages each fact its
// sets name once, whatever other lanes stage.
struct LaneRows {
  std::string algorithms, certificates, endpoints, places, sets, occurrences;
  std::unordered_map<std::string, int64_t> algorithmIdx, certificateIdx, endpointIdx, placeIdx;
  int64_t base = 0;      // the first index of every kind
  int64_t setCount = 0;  // sets staged, with indexes base, base + 1, ...
  size_t records = 0;    // and their records, by which the lanes are dealt sets
};

// One connection to the server and its staging tables.
struct Conn {
  PGconn* conn = nullptr;
  bool stagingMade = false;  // the staging tables
  bool stagingUsed = false;  // whether they have held rows since they were made
  bool begun = false;        // in the transaction that stages the batch
};

// A lane: a connection (the store's own for lane 0) and the rows dealt to
// it. A lane other than 0 is opened on a thread of its own while the
// batch is staged; the server may refuse it (max_connections), and the
// ingest then goes on with the lanes it has: rows dealt to a refused lane
// before that was known are staged on another lane's connection.
struct Lane {
  enum class Open { No, Pending, Ready, Refused };
  Conn c;
  Open open = Open::No;
  std::thread opener;
  std::atomic<bool> openDone = false;  // set by the opener, last
  std::string refusal;                 // why the server refused it
  LaneRows rows;
  int host = -1;  // the lane whose connection holds rows, once they went to one
  std::string err;
};

// The rows of one batch on lane 0, beside its lane's: the scans, their
// warnings and documents; and what the batch has met.
struct Batch {
  std::string scans, warnings, documents;
  std::unordered_set<std::string> scanDigests, setKeys;
  size_t scanCount = 0;
  int64_t newSets = 0;
  size_t turnLane = 0;      // the lane of this turn of sets
  int64_t turnLeft = 0;     // and how many more sets it takes
  size_t lanesAllowed = 0;  // the lanes the server has room for, once asked
};

struct State {
  PGconn* conn = nullptr;  // lanes[0]'s
  std::string address;
  std::unordered_map<const char*, std::string> sql;       // the statements in PostgreSQL's form
  std::unordered_map<const char*, std::string> prepared;  // their names on the server
  std::vector<std::unique_ptr<Lane>> lanes;
  Batch batch;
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

std::string message(const std::string& address, PGconn* conn) {
  std::string m = PQerrorMessage(conn);
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return address + ": " + m;
}

std::string message(State* st) { return message(st->address, st->conn); }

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

bool exec(const std::string& address, PGconn* conn, const char* sql, std::string* err) {
  Result r;
  r.r = PQexec(conn, sql);
  ExecStatusType s = PQresultStatus(r.r);
  if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
    *err = message(address, conn);
    return false;
  }
  return true;
}

bool exec(State* st, const char* sql, std::string* err) {
  return exec(st->address, st->conn, sql, err);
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
  return isCurrentStore(st->address, format, version, notStore, err);
}

bool pgOpen(const std::string& address, void** out, std::string* err) {
  if (!loadLibpq(address, err)) return false;
  auto st = std::make_unique<State>();
  st->address = address;
  st->conn = PQconnectdb(address.c_str());
  if (PQstatus(st->conn) != CONNECTION_OK) {
    *err = message(st.get());
    PQfinish(st->conn);
    return false;
  }
  for (size_t k = 0; k < kLanes; ++k) {
    st->lanes.push_back(std::make_unique<Lane>());
    st->lanes[k]->rows.base = static_cast<int64_t>(k) << kLaneShift;
  }
  st->lanes[0]->c.conn = st->conn;
  st->lanes[0]->open = Lane::Open::Ready;
  // A store of this version, as most opens find it, needs no lock: its
  // tables and store_info were committed together.
  {
    Result info;
    std::string ignored;
    if (run(st.get(), "SELECT to_regclass('store_info') IS NOT NULL", {}, &info, &ignored) &&
        std::string(PQgetvalue(info.r, 0, 0)) == "t" && checkStore(st.get(), &ignored)) {
      *out = st.release();
      return true;
    }
  }
  // Else the schema when the database holds no tables at all, under the
  // writers' lock so that ingesters starting at once create it once; an
  // upgrade; or the refusal.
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

void finishOpen(Lane* lane);

void pgClose(void* state) {
  auto* st = static_cast<State*>(state);
  for (size_t k = 1; k < st->lanes.size(); ++k) {
    Lane& lane = *st->lanes[k];
    finishOpen(&lane);
    if (lane.c.conn) PQfinish(lane.c.conn);
  }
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

// The staging tables, private to the connection. A batch fills them with
// COPY, without a lock and without a round trip per row; its commit then
// moves what the store lacks into the store's tables in three steps, each
// in transactions of its own:
//   1. the facts (algorithms, certificates, endpoints, places, machines),
//      inserted in the order of their keys, so that two writers adding the
//      same facts wait for each other at most once and never in a circle;
//   2. the record sets the store lacks, each with all its occurrences, a
//      few dozen sets a transaction: first those no other writer is
//      writing (a lock of each set, tried and passed over when taken, from
//      a place of the batch that differs from one writer to the next, so
//      that writers of one fleet share them out), then, waiting for the
//      sets' locks in order, whatever is still missing;
//   3. the scans, with their warnings and documents, in one transaction:
//      the one step that must see every other writer's scans, and a short
//      one (see kMergeScans).
// Steps 1 and 2 run on every lane at once, each lane for the facts and
// sets dealt to it; step 3 runs on lane 0 once every lane has committed
// its sets, and finds them by their SHA-256. So a writer killed before
// step 3, or on one lane, leaves facts and whole record sets that no scan
// names yet (the next ingest of them uses them); never part of a scan.
constexpr char kStagingTables[] = R"sql(
CREATE TEMP TABLE staged_algorithm (idx BIGINT, name TEXT, id BIGINT);
CREATE TEMP TABLE staged_certificate (idx BIGINT, fingerprint TEXT, algorithm_idx BIGINT,
  evidence TEXT, subject TEXT, not_after TEXT, id BIGINT);
CREATE TEMP TABLE staged_endpoint (idx BIGINT, target TEXT, protocol TEXT, suite_idx BIGINT,
  key_exchange_group TEXT, id BIGINT);
CREATE TEMP TABLE staged_place (idx BIGINT, service TEXT, protocol TEXT, suite TEXT,
  source TEXT, id BIGINT);
CREATE TEMP TABLE staged_record_set (idx BIGINT, sha256 TEXT, records BIGINT,
  owned BOOLEAN NOT NULL DEFAULT false);
CREATE TEMP TABLE staged_occurrence (set_idx BIGINT, position BIGINT, certificate_idx BIGINT,
  place_idx BIGINT, endpoint_idx BIGINT);
CREATE INDEX ON staged_occurrence(set_idx);
CREATE TEMP TABLE staged_scan (idx BIGINT, sha256 TEXT, machine TEXT, path TEXT, named BIGINT,
  format TEXT, size BIGINT, scanned_at TEXT, platform TEXT, ingested_at TEXT, set_sha256 TEXT,
  record_set_id BIGINT, digest TEXT);
CREATE TEMP TABLE staged_warning (scan_idx BIGINT, position BIGINT, text TEXT);
CREATE TEMP TABLE staged_document (scan_idx BIGINT, content TEXT);
)sql";

constexpr char kEmptyStaging[] =
    "TRUNCATE staged_algorithm, staged_certificate, staged_endpoint, staged_place, "
    "staged_record_set, staged_occurrence, staged_scan, staged_warning, staged_document";

// Statistics of the staging tables, which autovacuum never gathers for
// temporary ones, so that the steps join them by hash rather than row by
// row. The occurrences, the largest, are sized by their pages alone.
constexpr char kAnalyzeStaging[] =
    "ANALYZE staged_algorithm, staged_certificate, staged_endpoint, staged_place, "
    "staged_record_set, staged_scan";

// Step 1, and the facts' ids copied back into the staging tables. Each
// kind of fact is inserted in a transaction of its own: a writer that meets
// a fact another writer is inserting waits for that writer's commit, which
// then comes after its insert of that one kind rather than after all five.
// Facts are only ever added, so a writer killed between two of them leaves
// facts that no scan names yet, as after any step before the last. Each
// staged fact then finds its id by the unique key of its table, one index
// lookup a fact: as a join, the planner took the algorithms' ids (null when
// the staging tables were analysed) for a match of almost none, and looked
// every certificate of the store up in the staged ones one by one (a
// second and more for eight collectors' first batch).
constexpr char kMergeFacts[] = R"sql(
BEGIN;
INSERT INTO algorithm(name) SELECT s.name FROM staged_algorithm s ORDER BY s.name
  ON CONFLICT DO NOTHING;
COMMIT;
UPDATE staged_algorithm s SET id = a.id FROM algorithm a WHERE a.name = s.name;
BEGIN;
INSERT INTO certificate(fingerprint, algorithm_id, evidence, subject, not_after)
  SELECT c.fingerprint, a.id, c.evidence, c.subject, c.not_after
  FROM staged_certificate c JOIN staged_algorithm a ON a.idx = c.algorithm_idx
  ORDER BY c.fingerprint, a.id, c.evidence ON CONFLICT DO NOTHING;
COMMIT;
BEGIN;
INSERT INTO endpoint(target, protocol, suite_id, key_exchange_group)
  SELECT e.target, e.protocol, a.id, e.key_exchange_group
  FROM staged_endpoint e JOIN staged_algorithm a ON a.idx = e.suite_idx
  ORDER BY e.target, e.protocol, a.id, e.key_exchange_group ON CONFLICT DO NOTHING;
COMMIT;
BEGIN;
INSERT INTO place(service, protocol, suite, source)
  SELECT p.service, p.protocol, p.suite, p.source FROM staged_place p
  ORDER BY p.service, p.protocol, p.suite, p.source ON CONFLICT DO NOTHING;
COMMIT;
BEGIN;
INSERT INTO machine(name) SELECT DISTINCT s.machine FROM staged_scan s ORDER BY s.machine
  ON CONFLICT DO NOTHING;
COMMIT;
UPDATE staged_certificate c SET id = (SELECT x.id FROM staged_algorithm a JOIN certificate x
    ON x.fingerprint = c.fingerprint AND x.algorithm_id = a.id AND x.evidence = c.evidence
  WHERE a.idx = c.algorithm_idx);
UPDATE staged_endpoint e SET id = (SELECT x.id FROM staged_algorithm a JOIN endpoint x
    ON x.target = e.target AND x.protocol = e.protocol AND x.suite_id = a.id
      AND x.key_exchange_group = e.key_exchange_group
  WHERE a.idx = e.suite_idx);
UPDATE staged_place p SET id = (SELECT x.id FROM place x WHERE x.service = p.service
  AND x.protocol = p.protocol AND x.suite = p.suite AND x.source = p.source);
)sql";

// Step 2 for the sets [$LO, $HI) of the batch: which of them this writer
// takes (see kTakeFree, kTakeAll), then those it took and the store still
// lacks, each with its occurrences. The insert is a statement after the
// locks, so that it sees every set their holders committed; it reads only
// the range's occurrences (by their index), not the whole batch's, joined
// to their facts apart from the sets just inserted (OFFSET 0), whose count
// the planner cannot know: by hash, where it would look each occurrence's
// endpoint up among all the batch's one by one. The rows go in in the
// order of their key.
constexpr char kInsertTaken[] = R"sql(
WITH fresh AS (
  INSERT INTO record_set(sha256, records) SELECT s.sha256, s.records FROM staged_record_set s
    WHERE s.owned AND s.idx >= $LO AND s.idx < $HI
      AND NOT EXISTS (SELECT 1 FROM record_set r WHERE r.sha256 = s.sha256)
    ORDER BY s.idx ON CONFLICT DO NOTHING RETURNING id, sha256)
INSERT INTO occurrence(record_set_id, position, certificate_id, place_id, endpoint_id)
  SELECT fresh.id, x.position, x.certificate_id, x.place_id, x.endpoint_id FROM fresh
  JOIN (SELECT s.sha256, o.position, c.id AS certificate_id, p.id AS place_id,
               e.id AS endpoint_id
        FROM staged_record_set s
        JOIN staged_occurrence o ON o.set_idx = s.idx AND o.set_idx >= $LO AND o.set_idx < $HI
        LEFT JOIN staged_certificate c ON c.idx = o.certificate_idx
        LEFT JOIN staged_place p ON p.idx = o.place_idx
        LEFT JOIN staged_endpoint e ON e.idx = o.endpoint_idx
        WHERE s.idx >= $LO AND s.idx < $HI OFFSET 0) x ON x.sha256 = fresh.sha256
  ORDER BY fresh.id, x.position;
COMMIT;
)sql";

// The sets no other writer holds: their locks (a space of their own beside
// the writers' lock, keyed by the set's name) tried, never waited for.
constexpr char kTakeFree[] =
    "BEGIN;\n"
    "UPDATE staged_record_set s SET owned = s.idx >= $LO AND s.idx < $HI "
    "AND NOT EXISTS (SELECT 1 FROM record_set r WHERE r.sha256 = s.sha256) "
    "AND pg_try_advisory_xact_lock(1263947314, hashtext(s.sha256)) "
    "WHERE s.owned OR (s.idx >= $LO AND s.idx < $HI);\n";

// Every set still missing: their locks waited for in the order of the
// locks' keys, so that writers waiting at once never wait in a circle.
constexpr char kTakeAll[] =
    "BEGIN;\n"
    "UPDATE staged_record_set s SET owned = s.idx >= $LO AND s.idx < $HI "
    "AND NOT EXISTS (SELECT 1 FROM record_set r WHERE r.sha256 = s.sha256) "
    "WHERE s.owned OR (s.idx >= $LO AND s.idx < $HI);\n"
    "SELECT count(pg_advisory_xact_lock(k.a, k.b)) FROM (SELECT DISTINCT 1263947314 AS a, "
    "hashtext(s.sha256) AS b FROM staged_record_set s WHERE s.owned ORDER BY b) k;\n";

// Step 3, in one transaction: the scans the store does not hold, counted,
// with their record sets' digests, each scan's set (when the store did
// not hold it before the batch) found by its SHA-256, whichever lane or
// writer added it. A scan another writer is adding at the same time is
// waited for and then left out (the unique key of its bytes); rows are
// inserted in the order of their keys (digests, then scans), so that
// writers waiting for each other never wait in a circle, while the scans'
// ids are drawn in the batch's order, as one writer alone gives them.
constexpr char kMergeScans[] = R"sql(
BEGIN;
INSERT INTO record_set_digest(sha256, record_set_id)
  SELECT s.digest, COALESCE(s.record_set_id,
    (SELECT r.id FROM record_set r WHERE r.sha256 = s.set_sha256))
  FROM staged_scan s WHERE s.digest <> ''
  ORDER BY s.digest ON CONFLICT DO NOTHING;
WITH fresh AS MATERIALIZED (
  SELECT nextval(pg_get_serial_sequence('scan', 'id')) AS id, f.* FROM (
    SELECT s.idx, s.sha256, m.id AS machine_id, s.path, s.named, s.format, s.size,
           s.scanned_at, s.platform, s.ingested_at, COALESCE(s.record_set_id,
             (SELECT r.id FROM record_set r WHERE r.sha256 = s.set_sha256)) AS record_set_id
    FROM staged_scan s JOIN machine m ON m.name = s.machine
    WHERE NOT EXISTS (SELECT 1 FROM scan x WHERE x.sha256 = s.sha256) ORDER BY s.idx) f),
added AS (
  INSERT INTO scan(id, sha256, machine_id, path, named, format, size, scanned_at, platform,
                   ingested_at, record_set_id)
    SELECT id, sha256, machine_id, path, named, format, size, scanned_at, platform,
           ingested_at, record_set_id FROM fresh ORDER BY sha256
    ON CONFLICT (sha256) DO NOTHING RETURNING id, sha256),
warnings AS (
  INSERT INTO scan_warning(scan_id, position, text)
    SELECT a.id, w.position, w.text FROM added a JOIN staged_scan s ON s.sha256 = a.sha256
    JOIN staged_warning w ON w.scan_idx = s.idx),
documents AS (
  INSERT INTO scan_document(scan_id, content)
    SELECT a.id, d.content FROM added a JOIN staged_scan s ON s.sha256 = a.sha256
    JOIN staged_document d ON d.scan_idx = s.idx)
SELECT count(*) FROM added;
)sql";

// The record sets a transaction of step 2 writes at most: each holds a
// lock of its own until the commit, and the server's table of locks is
// shared by every connection.
constexpr int64_t kSetsPerTransaction = 64;

// A field of a COPY row in text format: backslash, tab and line ends
// escaped.
void copyField(std::string* row, std::string_view v) {
  for (char c : v) {
    switch (c) {
      case '\\':
        *row += "\\\\";
        break;
      case '\t':
        *row += "\\t";
        break;
      case '\n':
        *row += "\\n";
        break;
      case '\r':
        *row += "\\r";
        break;
      default:
        *row += c;
    }
  }
}

// A COPY row; a null field is SQL's NULL.
void copyRow(std::string* out, std::initializer_list<const std::string*> fields) {
  bool first = true;
  for (const std::string* f : fields) {
    if (!first) *out += '\t';
    first = false;
    if (f) {
      copyField(out, *f);
    } else {
      *out += "\\N";
    }
  }
  *out += '\n';
}

std::string joinKey(std::initializer_list<const std::string*> parts) {
  std::string key;
  for (const std::string* p : parts) key += std::to_string(p->size()) + ':' + *p;
  return key;
}

// The staging index of a fact, staging its row (by row(idx)) the first time
// the lane meets it; a lane's indexes count from its base.
template <typename Row>
int64_t stagedIdx(std::unordered_map<std::string, int64_t>* index, int64_t base, std::string key,
                  Row row) {
  auto [it, fresh] = index->emplace(std::move(key), base + static_cast<int64_t>(index->size()));
  if (fresh) row(std::to_string(it->second));
  return it->second;
}

// The staged rows go to the server once the batch holds this many bytes of
// them, and at its commit.
constexpr size_t kStagedBytes = 16u << 20;

size_t stagedBytes(const State& st) {
  const Batch& b = st.batch;
  size_t n = b.scans.size() + b.warnings.size() + b.documents.size();
  for (const auto& lane : st.lanes) {
    const LaneRows& r = lane->rows;
    for (const std::string* t :
         {&r.algorithms, &r.certificates, &r.endpoints, &r.places, &r.sets, &r.occurrences})
      n += t->size();
  }
  return n;
}

// COPY of rows into a staging table of the connection; rows is emptied.
bool copyIn(const std::string& address, PGconn* conn, const char* sql, std::string* rows,
            std::string* err) {
  if (rows->empty()) return true;
  Result start;
  start.r = PQexec(conn, sql);
  if (PQresultStatus(start.r) != PGRES_COPY_IN) {
    *err = message(address, conn);
    return false;
  }
  constexpr size_t kPiece = 1u << 20;
  bool sent = true;
  for (size_t at = 0; sent && at < rows->size(); at += kPiece) {
    const size_t n = std::min(kPiece, rows->size() - at);
    sent = PQputCopyData(conn, rows->data() + at, static_cast<int>(n)) == 1;
  }
  bool ok = PQputCopyEnd(conn, sent ? nullptr : "not sent whole") == 1 && sent;
  if (!ok) *err = message(address, conn);
  while (PGresult* r = PQgetResult(conn)) {
    if (ok && PQresultStatus(r) != PGRES_COMMAND_OK) {
      *err = message(address, conn);
      ok = false;
    }
    PQclear(r);
  }
  if (ok) rows->clear();
  return ok;
}

// The transaction that stages a batch on a connection, begun with its first
// rows there, its tables emptied of the last batch's rows (tables just made
// are empty: emptying them again would only give them new files).
bool beginStaging(const std::string& address, Conn* c, std::string* err) {
  if (c->begun) return true;
  const std::string sql = c->stagingUsed ? std::string("BEGIN;\n") + kEmptyStaging : "BEGIN";
  if (!exec(address, c->conn, sql.c_str(), err)) return false;
  c->begun = c->stagingUsed = true;
  return true;
}

// COPY of a lane's rows staged so far into the tables of the connection c
// (the lane's own, or another's where the server refused the lane's).
bool flushRows(const std::string& address, Conn* c, LaneRows* r, std::string* err) {
  if (!beginStaging(address, c, err)) return false;
  const std::pair<const char*, std::string*> tables[] = {
      {"COPY staged_algorithm(idx, name) FROM STDIN", &r->algorithms},
      {"COPY staged_certificate(idx, fingerprint, algorithm_idx, evidence, subject, not_after) "
       "FROM STDIN",
       &r->certificates},
      {"COPY staged_endpoint(idx, target, protocol, suite_idx, key_exchange_group) FROM STDIN",
       &r->endpoints},
      {"COPY staged_place(idx, service, protocol, suite, source) FROM STDIN", &r->places},
      {"COPY staged_record_set(idx, sha256, records) FROM STDIN", &r->sets},
      {"COPY staged_occurrence FROM STDIN", &r->occurrences},
  };
  for (auto [sql, rows] : tables) {
    if (!copyIn(address, c->conn, sql, rows, err)) return false;
  }
  return true;
}

// COPY of the batch's scans staged so far, on lane 0.
bool flushScans(const std::string& address, Conn* c, Batch* b, std::string* err) {
  return beginStaging(address, c, err) &&
         copyIn(address, c->conn, "COPY staged_scan FROM STDIN", &b->scans, err) &&
         copyIn(address, c->conn, "COPY staged_warning FROM STDIN", &b->warnings, err) &&
         copyIn(address, c->conn, "COPY staged_document FROM STDIN", &b->documents, err);
}

// Opens a lane's connection, with its staging tables, on a thread of its
// own; finishOpen takes the result.
void startOpen(const std::string& address, Lane* lane) {
  lane->open = Lane::Open::Pending;
  lane->openDone = false;
  auto open = [lane, address] {
    PGconn* conn = PQconnectdb(address.c_str());
    std::string err;
    if (PQstatus(conn) != CONNECTION_OK) {
      lane->refusal = message(address, conn);
      PQfinish(conn);
    } else if (!exec(address, conn, kStagingTables, &err)) {
      lane->refusal = err;
      PQfinish(conn);
    } else {
      lane->c.conn = conn;
      lane->c.stagingMade = true;
    }
    lane->openDone.store(true, std::memory_order_release);
  };
  try {
    lane->opener = std::thread(open);
  } catch (const std::system_error&) {
    open();  // no thread to be had: opened here, as the batch waits
  }
}

// Waits for a lane's opening, if it is under way, and takes its result.
void finishOpen(Lane* lane) {
  if (lane->open != Lane::Open::Pending) return;
  if (lane->opener.joinable()) lane->opener.join();
  lane->open = lane->c.conn ? Lane::Open::Ready : Lane::Open::Refused;
}

// The same without waiting: whether the opening is over.
void pollOpen(Lane* lane) {
  if (lane->open == Lane::Open::Pending && lane->openDone.load(std::memory_order_acquire))
    finishOpen(lane);
}

// The sessions of the store's database busy in a statement or a
// transaction at once beyond which more lanes only slow every writer down:
// the writers' sets lock the facts they share (a check of each declared
// reference), and each lock taken by one more writer at once makes every
// other's next check of that fact read its lockers afresh, so the work
// grows with the square of the writers (eight collectors of their own
// shares: one lane each 0.6 s, four lanes each 1.0 s; one ingester of the
// whole fleet: one lane 3.1 s, four 1.1 s).
constexpr size_t kBusySessions = 8;

// How many lanes this batch takes: kBusySessions shared among this writer
// and the other sessions of the database in a statement or a transaction
// now (those of other users, whose state the server may not show, counted
// as busy); one where the server cannot say.
size_t lanesAllowed(State* st) {
  std::string pids = "{";
  for (const auto& lane : st->lanes) {
    if (lane->open == Lane::Open::Ready)
      pids += (pids.size() > 1 ? "," : "") + std::to_string(PQbackendPID(lane->c.conn));
  }
  pids += "}";
  // Asked inside the batch's transaction, which a failure must not end.
  std::string ignored;
  if (!exec(st, "SAVEPOINT lanes", &ignored)) return 1;
  Result r;
  const bool asked =
      run(st,
          "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
          "AND backend_type = 'client backend' AND coalesce(state, 'active') <> 'idle' "
          "AND pid <> ALL (?::int[])",
          {pids.c_str()}, &r, &ignored) &&
      PQntuples(r.r) == 1;
  exec(st, asked ? "RELEASE SAVEPOINT lanes" : "ROLLBACK TO SAVEPOINT lanes", &ignored);
  if (!asked) return 1;
  const size_t others = std::strtoull(PQgetvalue(r.r, 0, 0), nullptr, 10);
  return std::clamp<size_t>(kBusySessions / (others + 1), 1, kLanes);
}

// The lane a new record set of the batch is staged on: lanes are opened as
// the batch's new sets come to need them (see kSetsPerLane), and each turn
// of kSetsPerTurn sets goes to the lane, opened or being opened, with the
// fewest records.
size_t dealSet(State* st) {
  Batch& b = st->batch;
  ++b.newSets;
  if (b.newSets > kSetsPerLane && b.lanesAllowed == 0) b.lanesAllowed = lanesAllowed(st);
  const size_t wanted = std::min(std::max<size_t>(b.lanesAllowed, 1),
                                 1 + static_cast<size_t>((b.newSets - 1) / kSetsPerLane));
  for (size_t k = 1; k < wanted; ++k) {
    Lane& lane = *st->lanes[k];
    if (lane.open == Lane::Open::No) startOpen(st->address, &lane);
    pollOpen(&lane);
  }
  if (b.turnLeft == 0 || st->lanes[b.turnLane]->open == Lane::Open::Refused) {
    size_t best = 0;
    for (size_t k = 1; k < wanted; ++k) {
      if (st->lanes[k]->open != Lane::Open::Refused &&
          st->lanes[k]->rows.records < st->lanes[best]->rows.records)
        best = k;
    }
    b.turnLane = best;
    b.turnLeft = kSetsPerTurn;
  }
  --b.turnLeft;
  return b.turnLane;
}

// The lane whose connection takes lane k's rows: its own, or, where the
// server refused it, the open lane with the fewest records.
size_t hostOf(State* st, size_t k) {
  Lane& lane = *st->lanes[k];
  if (lane.host >= 0) return static_cast<size_t>(lane.host);
  finishOpen(&lane);
  size_t host = k;
  if (lane.open != Lane::Open::Ready) {
    host = 0;
    for (size_t j = 1; j < st->lanes.size(); ++j) {
      if (st->lanes[j]->open == Lane::Open::Ready &&
          st->lanes[j]->rows.records < st->lanes[host]->rows.records)
        host = j;
    }
  }
  lane.host = static_cast<int>(host);
  return host;
}

// Every lane's rows staged so far to its host's tables, and the scans.
bool flushAll(State* st, std::string* err) {
  for (size_t k = 0; k < st->lanes.size(); ++k) {
    if (st->lanes[k]->rows.setCount == 0) continue;
    if (!flushRows(st->address, &st->lanes[hostOf(st, k)]->c, &st->lanes[k]->rows, err))
      return false;
  }
  return flushScans(st->address, &st->lanes[0]->c, &st->batch, err);
}

// Runs the statements of sql, with $LO and $HI replaced, in one round
// trip; *count the value of the last that gives one.
bool runSteps(const std::string& address, PGconn* conn, std::string sql, int64_t lo, int64_t hi,
              int64_t* count, std::string* err) {
  for (auto [name, value] : {std::pair{"$LO", lo}, std::pair{"$HI", hi}}) {
    for (size_t at = sql.find(name); at != std::string::npos; at = sql.find(name, at))
      sql.replace(at, 3, std::to_string(value));
  }
  if (PQsendQuery(conn, sql.c_str()) != 1) {
    *err = message(address, conn);
    return false;
  }
  bool ok = true;
  while (PGresult* r = PQgetResult(conn)) {
    const ExecStatusType s = PQresultStatus(r);
    if (ok && s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) {
      *err = address + ": " + PQresultErrorMessage(r);
      while (!err->empty() && (err->back() == '\n' || err->back() == ' ')) err->pop_back();
      ok = false;
    } else if (s == PGRES_TUPLES_OK && PQntuples(r) == 1 && count) {
      *count = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
    }
    PQclear(r);
  }
  return ok;
}

// Step 2 (see kStagingTables) over a lane's sets, whose indexes count from
// base, on the connection conn.
bool mergeRecordSets(const std::string& address, PGconn* conn, int64_t base, int64_t sets,
                     std::string* err) {
  const int64_t chunks = (sets + kSetsPerTransaction - 1) / kSetsPerTransaction;
  if (chunks == 0) return true;
  // Where this writer starts: another place of the batch for each
  // connection to the server.
  const int64_t first = PQbackendPID(conn) % chunks;
  for (const char* take : {kTakeFree, kTakeAll}) {
    for (int64_t i = 0; i < chunks; ++i) {
      const int64_t c = take == kTakeFree ? (first + i) % chunks : i;
      if (!runSteps(address, conn, std::string(take) + kInsertTaken, base + c * kSetsPerTransaction,
                    base + (c + 1) * kSetsPerTransaction, nullptr, err))
        return false;
    }
  }
  return true;
}

// Steps 1 and 2 on lane k's connection, for the rows of every lane it
// hosts (its own among them): the rest of them sent, the staging
// committed, then moved into the store. On lane 0 with the scans staged
// for step 3.
bool mergeLane(State* st, size_t k, std::string* err) {
  Conn& c = st->lanes[k]->c;
  for (const auto& lane : st->lanes) {
    if (lane->host == static_cast<int>(k) && !flushRows(st->address, &c, &lane->rows, err))
      return false;
  }
  if (k == 0 && !flushScans(st->address, &c, &st->batch, err)) return false;
  const std::string stage = std::string(kAnalyzeStaging) + ";\nCOMMIT";
  if (!exec(st->address, c.conn, stage.c_str(), err)) return false;
  c.begun = false;
  if (!runSteps(st->address, c.conn, kMergeFacts, 0, 0, nullptr, err)) return false;
  for (const auto& lane : st->lanes) {
    if (lane->host == static_cast<int>(k) &&
        !mergeRecordSets(st->address, c.conn, lane->rows.base, lane->rows.setCount, err))
      return false;
  }
  return true;
}

// Steps 1 and 2 on every lane that holds rows at once, each on a thread of
// its own (lane 0 on this one), and when all have committed their sets,
// step 3 on lane 0; *added the scans that went in.
bool mergeStaged(State* st, int64_t* added, std::string* err) {
  for (size_t k = 0; k < st->lanes.size(); ++k) {
    if (st->lanes[k]->rows.setCount > 0) hostOf(st, k);
  }
  st->lanes[0]->host = 0;
  std::vector<std::pair<size_t, std::thread>> others;
  std::vector<bool> done(st->lanes.size(), false);
  for (size_t k = 1; k < st->lanes.size(); ++k) {
    bool hosts = false;
    for (const auto& lane : st->lanes) hosts = hosts || lane->host == static_cast<int>(k);
    if (!hosts) continue;
    Lane* lane = st->lanes[k].get();
    lane->err.clear();
    try {
      others.emplace_back(k, std::thread([st, k, lane] {
                            if (!mergeLane(st, k, &lane->err) && lane->err.empty())
                              lane->err = st->address + ": a lane failed";
                          }));
    } catch (const std::system_error&) {
      if (!mergeLane(st, k, &lane->err) && lane->err.empty())
        lane->err = st->address + ": a lane failed";
    }
  }
  bool ok = mergeLane(st, 0, err);
  for (auto& [k, thread] : others) thread.join();
  for (size_t k = 1; k < st->lanes.size(); ++k) {
    if (ok && !st->lanes[k]->err.empty()) {
      *err = st->lanes[k]->err;
      ok = false;
    }
  }
  return ok && runSteps(st->address, st->conn, kMergeScans, 0, 0, added, err);
}

// A new batch: nothing staged, no lane's rows anywhere yet.
void resetBatch(State* st) {
  st->batch = Batch();
  for (const auto& lane : st->lanes) {
    const int64_t base = lane->rows.base;
    lane->rows = LaneRows();
    lane->rows.base = base;
    lane->host = -1;
    lane->err.clear();
  }
}

bool pgBegin(void* state, std::string* err) {
  auto* st = static_cast<State*>(state);
  Conn& c = st->lanes[0]->c;
  if (!c.stagingMade) {
    if (!exec(st, kStagingTables, err)) return false;
    c.stagingMade = true;
  }
  resetBatch(st);
  return beginStaging(st->address, &c, err);
}

bool pgCommit(void* state, size_t* elsewhere, std::string* err) {
  auto* st = static_cast<State*>(state);
  Batch& b = st->batch;
  *elsewhere = 0;
  if (b.scanCount > 0) {
    int64_t added = 0;
    if (!mergeStaged(st, &added, err)) return false;
    *elsewhere = b.scanCount - static_cast<size_t>(added);
  }
  if (!exec(st, "COMMIT", err)) return false;
  st->lanes[0]->c.begun = false;
  resetBatch(st);
  return true;
}

void pgRollback(void* state) {
  auto* st = static_cast<State*>(state);
  std::string ignored;
  for (const auto& lane : st->lanes) {
    finishOpen(lane.get());
    // A lane may be in any transaction of its steps, or none.
    if (lane->c.conn) exec(st->address, lane->c.conn, "ROLLBACK", &ignored);
    lane->c.begun = false;
  }
  resetBatch(st);
}

// Stages a record set's records on a lane: its facts the lane has not met
// yet, and its occurrences, which name the facts by their staging index.
void stageRecords(LaneRows* r, const std::string& setIdx, const std::vector<Record>& records) {
  int64_t position = 0;
  for (const Record& rec : records) {
    const std::string pos = std::to_string(position++);
    auto algorithm = [&](const std::string& name) {
      return stagedIdx(&r->algorithmIdx, r->base, name, [&](const std::string& idx) {
        copyRow(&r->algorithms, {&idx, &name});
      });
    };
    if (rec.Endpoint) {
      const EndpointRecord& e = rec.Tls;
      const std::string suite = std::to_string(algorithm(e.Suite));
      const std::string endpoint = std::to_string(
          stagedIdx(&r->endpointIdx, r->base, joinKey({&e.Target, &e.Protocol, &e.Suite, &e.Group}),
                    [&](const std::string& idx) {
                      copyRow(&r->endpoints, {&idx, &e.Target, &e.Protocol, &suite, &e.Group});
                    }));
      copyRow(&r->occurrences, {&setIdx, &pos, nullptr, nullptr, &endpoint});
    } else {
      const CertificateRecord& c = rec.Certificate;
      const std::string alg = std::to_string(algorithm(c.Algorithm));
      const std::string cert = std::to_string(stagedIdx(
          &r->certificateIdx, r->base, joinKey({&c.Fingerprint, &c.Algorithm, &c.Evidence}),
          [&](const std::string& idx) {
            copyRow(&r->certificates,
                    {&idx, &c.Fingerprint, &alg, &c.Evidence, &c.Subject, &c.NotAfterDate});
          }));
      const std::string place = std::to_string(
          stagedIdx(&r->placeIdx, r->base, joinKey({&c.Service, &c.Protocol, &c.Suite, &c.Source}),
                    [&](const std::string& idx) {
                      copyRow(&r->places, {&idx, &c.Service, &c.Protocol, &c.Suite, &c.Source});
                    }));
      copyRow(&r->occurrences, {&setIdx, &pos, &cert, &place, nullptr});
    }
  }
  r->records += records.size();
}

// Stages a scan for the commit, and its record set, once a batch, on the
// lane it is dealt to. *added says it is new to the batch; a scan that
// another writer commits first is left out then, and counted by the
// commit.
bool pgAddScan(void* state, const Scan& scan, const std::string& ingestedAt, bool* added,
               std::string* err) {
  auto* st = static_cast<State*>(state);
  Batch& b = st->batch;
  *added = b.scanDigests.insert(scan.Sha256).second;
  if (!*added) return true;
  const std::string scanIdx = std::to_string(b.scanCount++);
  std::string setKey, setId;
  if (scan.RecordSet) {
    setId = std::to_string(scan.RecordSet);
  } else {
    setKey = scan.RecordSetKey.empty() ? recordSetKey(scan.Records) : scan.RecordSetKey;
    if (b.setKeys.insert(setKey).second) {
      LaneRows& r = st->lanes[dealSet(st)]->rows;
      const std::string idx = std::to_string(r.base + r.setCount++);
      const std::string count = std::to_string(scan.Records.size());
      copyRow(&r.sets, {&idx, &setKey, &count});
      stageRecords(&r, idx, scan.Records);
    }
  }
  const std::string named = scan.Named ? "1" : "0";
  const std::string format = scan.Cbom ? "cbom" : scan.Csv ? "csv" : "json";
  const std::string size = std::to_string(scan.Size);
  copyRow(&b.scans, {&scanIdx, &scan.Sha256, &scan.Machine, &scan.Path, &named, &format, &size,
                     scan.Csv ? nullptr : &scan.ScannedAt, scan.Csv ? nullptr : &scan.Platform,
                     &ingestedAt, setKey.empty() ? nullptr : &setKey,
                     setId.empty() ? nullptr : &setId, &scan.RecordsDigest});
  for (size_t i = 0; i < scan.Warnings.size(); ++i) {
    const std::string pos = std::to_string(i);
    copyRow(&b.warnings, {&scanIdx, &pos, &scan.Warnings[i]});
  }
  if (scan.Cbom) copyRow(&b.documents, {&scanIdx, &scan.Document});
  return stagedBytes(*st) < kStagedBytes || flushAll(st, err);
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
    "postgresql", pgOpen,     pgClose,     pgHasScan,  pgLoadDigests,     pgBegin,       pgAddScan,
    pgCommit,     pgRollback, pgListScans, pgLoadScan, pgLoadScanDetails, pgLoadRecords, nullptr};

}  // namespace store
