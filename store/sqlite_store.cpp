// The SQLite engine of the store: one database file.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/file.h"
#include "store/backend.h"
#include "store/schema.h"

namespace store {
namespace {

// A certificate record's certificate and place by all of its texts, so
// that a record repeated across machines costs one lookup instead of three:
// an open-addressed table of the texts' hashes over the records in the
// order they came, whose texts are kept one after another (a fleet's
// common records come first and stay together in the processor's caches),
// each after its length.
struct RecordIndex {
  static constexpr size_t kTexts = 7;
  using Texts = std::array<std::string_view, kTexts>;
  struct Entry {
    size_t From = 0;  // of its texts in keys
    int64_t Certificate = 0, Place = 0;
  };
  struct Slot {
    uint64_t Hash = 0;
    uint32_t Entry = 0;  // 1 + its index in entries; 0 for an empty slot
  };
  std::vector<Slot> slots;
  std::vector<Entry> entries;
  std::string keys;

  static uint64_t hash(const Texts& texts) {
    uint64_t h = 0;
    for (std::string_view t : texts)
      h = (h ^ std::hash<std::string_view>()(t)) * 0x9E3779B97F4A7C15u;
    return h;
  }

  const Entry* find(const Texts& texts, uint64_t h) const {
    if (slots.empty()) return nullptr;
    const size_t mask = slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      if (slot.Entry == 0) return nullptr;
      const Entry& e = entries[slot.Entry - 1];
      if (slot.Hash == h && same(e, texts)) return &e;
    }
  }

  void add(const Texts& texts, uint64_t h, int64_t certificate, int64_t place) {
    if (2 * (entries.size() + 1) > slots.size()) {
      std::vector<Slot> old = std::move(slots);
      slots.assign(std::max<size_t>(1024, 2 * old.size()), Slot());
      for (const Slot& slot : old) {
        if (slot.Entry != 0) put(slot);
      }
    }
    Entry e;
    e.From = keys.size();
    e.Certificate = certificate;
    e.Place = place;
    for (std::string_view t : texts) {
      const uint32_t size = static_cast<uint32_t>(t.size());
      keys.append(reinterpret_cast<const char*>(&size), sizeof size);
      keys.append(t);
    }
    entries.push_back(e);
    put(Slot{h, static_cast<uint32_t>(entries.size())});
  }

  void clear() {
    slots.clear();
    entries.clear();
    keys.clear();
  }

 private:
  bool same(const Entry& e, const Texts& texts) const {
    size_t at = e.From;
    for (std::string_view t : texts) {
      uint32_t size = 0;
      std::memcpy(&size, keys.data() + at, sizeof size);
      at += sizeof size;
      if (size != t.size() || std::memcmp(keys.data() + at, t.data(), size) != 0) return false;
      at += size;
    }
    return true;
  }

  void put(const Slot& slot) {
    const size_t mask = slots.size() - 1;
    size_t i = slot.Hash & mask;
    while (slots[i].Entry != 0) i = (i + 1) & mask;
    slots[i] = slot;
  }
};

// Ids of one kind of fact the store already holds, by key; and whether
// the last fact looked up in the store was new to it, which is tried first
// for the next: a new store's facts are mostly new, a later month's mostly
// there.
struct Facts {
  std::unordered_map<std::string, int64_t> ids;
  bool lastNew = false;
};

// One occurrence of a record set: a certificate and its place, or an
// endpoint (0 for none).
struct OccurrenceRow {
  int64_t Certificate = 0, Place = 0, Endpoint = 0;
  int64_t Set = 0, Position = 0;
};

struct State {
  sqlite3* db = nullptr;
  std::string path;
  // By the address of the statement's text, one of the constants of
  // schema.h.
  std::unordered_map<const char*, sqlite3_stmt*> statements;
  // Ids of what the store already holds, so that a fleet's repeated facts
  // cost one lookup in memory; forgotten when a batch is rolled back.
  Facts machines, algorithms, places, certificates, endpoints, recordSets;
  bool machinesLoaded = false;  // every machine of the store is in machines
  RecordIndex certificateRecords;
  // The batch's occurrences not yet written (flushOccurrences).
  std::vector<OccurrenceRow> occurrences;
  bool inBatch = false;
  std::string key;  // joinKey's buffer
};

std::string message(State* st) { return st->path + ": " + sqlite3_errmsg(st->db); }

// A statement of the store, prepared once; reset and unbound.
sqlite3_stmt* statement(State* st, const char* sql, std::string* err) {
  auto it = st->statements.find(sql);
  if (it != st->statements.end()) {
    sqlite3_reset(it->second);
    sqlite3_clear_bindings(it->second);
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(st->db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    *err = message(st);
    return nullptr;
  }
  st->statements.emplace(sql, stmt);
  return stmt;
}

void bindText(sqlite3_stmt* stmt, int i, const std::string& text) {
  sqlite3_bind_text(stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

std::string columnText(sqlite3_stmt* stmt, int i) {
  const unsigned char* p = sqlite3_column_text(stmt, i);
  return p ? std::string(reinterpret_cast<const char*>(p),
                         static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
           : std::string();
}

bool exec(State* st, const char* sql, std::string* err) {
  char* msg = nullptr;
  if (sqlite3_exec(st->db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    *err = st->path + ": " + (msg ? msg : sqlite3_errmsg(st->db));
    sqlite3_free(msg);
    return false;
  }
  return true;
}

// The one integer a query gives; false on an error.
bool queryInt(State* st, const char* sql, int64_t* value, std::string* err) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(st->db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    *err = message(st);
    return false;
  }
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) *value = sqlite3_column_int64(stmt, 0);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) {
    *err = message(st);
    return false;
  }
  return true;
}

void closeState(State* st) {
  for (auto& [sql, stmt] : st->statements) sqlite3_finalize(stmt);
  st->statements.clear();
  if (st->db) sqlite3_close_v2(st->db);
  st->db = nullptr;
}

bool createSchema(State* st, std::string* err) {
  if (!exec(st, kSchemaSql, err)) return false;
  sqlite3_stmt* stmt = statement(st, kInsertInfo, err);
  if (!stmt) return false;
  const std::string pairs[2][2] = {{std::string(kFormatKey), std::string(kFormat)},
                                   {std::string(kVersionKey), std::to_string(kSchemaVersion)}};
  for (const auto& pair : pairs) {
    sqlite3_reset(stmt);
    bindText(stmt, 1, pair[0]);
    bindText(stmt, 2, pair[1]);
    if (sqlite3_step(stmt) != SQLITE_DONE) {
      *err = message(st);
      return false;
    }
  }
  const std::string pragmas = "PRAGMA application_id = " + std::to_string(kSqliteApplicationId) +
                              "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
  return exec(st, pragmas.c_str(), err);
}

// A value of store_info; empty when it has none, or the database no such
// table.
std::string infoValue(State* st, std::string_view key) {
  std::string ignored;
  sqlite3_stmt* stmt = statement(st, kSelectInfo, &ignored);
  if (!stmt) return "";
  std::string k(key), value;
  bindText(stmt, 1, k);
  if (sqlite3_step(stmt) == SQLITE_ROW) value = columnText(stmt, 0);
  sqlite3_reset(stmt);
  return value;
}

// A store of the version before, brought to this one in one transaction:
// the tables whose keys or checks changed are made again, as SQLite does
// it (a new table, its rows copied, the old one dropped and the new one
// renamed), with their ids, so that every reference still holds. A store
// that another process upgrades meanwhile is found upgraded once the lock
// is ours. Anything else is left to checkStore.
bool upgradeIfPrevious(State* st, std::string* err) {
  const std::string previous = std::to_string(kPreviousSchemaVersion);
  int64_t appId = 0;
  std::string ignored;
  if (!queryInt(st, "PRAGMA application_id", &appId, &ignored) || appId != kSqliteApplicationId ||
      infoValue(st, kFormatKey) != kFormat || infoValue(st, kVersionKey) != previous) {
    return true;
  }
  if (!exec(st, "BEGIN IMMEDIATE", err)) return false;
  bool ok = true;
  if (infoValue(st, kVersionKey) == previous) {
    const std::string version = std::to_string(kSchemaVersion);
    const std::string steps =
        tableSql("endpoint", "endpoint_upgraded") +
        "\nINSERT INTO endpoint_upgraded(id, target, protocol, suite_id) "
        "SELECT id, target, protocol, suite_id FROM endpoint;\n"
        "DROP TABLE endpoint;\nALTER TABLE endpoint_upgraded RENAME TO endpoint;\n" +
        tableSql("occurrence", "occurrence_upgraded") +
        "\nINSERT INTO occurrence_upgraded SELECT * FROM occurrence;\n"
        "DROP TABLE occurrence;\nALTER TABLE occurrence_upgraded RENAME TO occurrence;\n" +
        schemaStatement("CREATE INDEX occurrence_certificate ") + "\n" +
        schemaStatement("CREATE INDEX occurrence_endpoint ") + "\n" +
        tableSql("scan", "scan_upgraded") +
        "\nINSERT INTO scan_upgraded SELECT * FROM scan;\n"
        "DROP TABLE scan;\nALTER TABLE scan_upgraded RENAME TO scan;\n" +
        schemaStatement("CREATE INDEX scan_machine ") + "\n" +
        tableSql("scan_document", "scan_document") + "\n" +
        tableSql("record_set_digest", "record_set_digest") + "\nUPDATE store_info SET value = '" +
        version + "' WHERE key = '" + std::string(kVersionKey) +
        "';\nPRAGMA user_version = " + version + ";";
    ok = exec(st, steps.c_str(), err);
  }
  if (ok && exec(st, "COMMIT", err)) return true;
  exec(st, "ROLLBACK", &ignored);
  *err = st->path + ": could not upgrade the inventory store from schema version " + previous +
         " (" + *err + "); left as it was";
  return false;
}

// Whether the open database is a store this program reads: its
// application_id, its format and its schema version. Reads only.
bool checkStore(State* st, std::string* err) {
  const std::string notStore = st->path + ": not a Korvanel inventory store; left as it was";
  int64_t appId = 0;
  if (!queryInt(st, "PRAGMA application_id", &appId, err)) {
    *err = notStore + " (" + sqlite3_errmsg(st->db) + ")";
    return false;
  }
  if (appId != kSqliteApplicationId) {
    *err = notStore;
    return false;
  }
  std::string ignored;
  sqlite3_stmt* stmt = statement(st, kSelectInfo, &ignored);
  if (!stmt) {
    *err = notStore;
    return false;
  }
  std::string format, version;
  for (auto [key, value] : {std::pair{kFormatKey, &format}, std::pair{kVersionKey, &version}}) {
    sqlite3_reset(stmt);
    std::string k(key);
    bindText(stmt, 1, k);
    if (sqlite3_step(stmt) == SQLITE_ROW) *value = columnText(stmt, 0);
  }
  sqlite3_reset(stmt);
  return isCurrentStore(st->path, format, version, notStore, err);
}

// Puts the store in WAL mode, which the file then keeps. Changing the mode
// needs the file to itself, and SQLite does not wait for that as it waits
// for a write lock: ingesters that open a new store at once try again for
// as long as they would wait for a lock.
bool useWal(State* st, std::string* err) {
  for (int tries = 0;; ++tries) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(st->db, "PRAGMA journal_mode = WAL", -1, &stmt, nullptr) != SQLITE_OK) {
      *err = message(st);
      return false;
    }
    int rc = sqlite3_step(stmt);
    std::string mode = rc == SQLITE_ROW ? columnText(stmt, 0) : "";
    sqlite3_finalize(stmt);
    if (mode == "wal") return true;
    if (tries >= 600 || (rc != SQLITE_ROW && (sqlite3_errcode(st->db) & 0xff) != SQLITE_BUSY)) {
      *err = message(st);
      return false;
    }
    sqlite3_sleep(100);
  }
}

bool sqliteOpen(const std::string& address, void** out, std::string* err) {
  auto st = std::make_unique<State>();
  st->path = address;
  // An existing file is opened without the right to create one, so that
  // what is there is looked at before anything is written.
  // An open store is used by one thread at a time: no locks of SQLite's
  // own around each call.
  constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(address.c_str(), &st->db, kFlags, nullptr);
  if (rc == SQLITE_CANTOPEN) {
    const std::string openErr = sqlite3_errmsg(st->db);
    // Nothing there (or nothing that can be opened): a new file of the
    // store, readable by its owner only as the evidence is, made
    // exclusively so that nothing that appeared meanwhile is taken over.
    sqlite3_close_v2(st->db);
    st->db = nullptr;
    platform::File file;
    std::string createErr;
    bool created = platform::createExclusive(address, &file, &createErr);
    if (created) platform::closeFile(file);
    rc = sqlite3_open_v2(address.c_str(), &st->db, kFlags, nullptr);
    if (!created && rc != SQLITE_OK) {
      // Something there that SQLite cannot open (a folder, say), or no
      // folder to create the file in: both reasons. (A file another
      // ingester created meanwhile opens and is used.)
      *err = address + ": " + openErr + "; " + createErr;
      closeState(st.get());
      return false;
    }
  }
  if (rc != SQLITE_OK) {
    *err = st->db ? message(st.get()) : address + ": cannot open";
    closeState(st.get());
    return false;
  }
  sqlite3_extended_result_codes(st->db, 1);
  sqlite3_busy_timeout(st->db, 60000);
  int64_t pages = 0;
  if (!queryInt(st.get(), "PRAGMA page_count", &pages, err)) {
    *err = address + ": not a Korvanel inventory store; left as it was (" + sqlite3_errmsg(st->db) +
           ")";
    closeState(st.get());
    return false;
  }
  if (pages == 0) {
    // Nothing there yet (a new or empty file): the schema, in one
    // transaction that another process creating it at once waits for (and
    // then finds the tables there).
    // Pages of 16 KiB for a new store: a record set's occurrences and the
    // indexes over them then take a quarter of the pages, and of the page
    // splits, of SQLite's 4 KiB default. A file another process made
    // meanwhile keeps the size it was given.
    int64_t objects = 0;
    if (!exec(st.get(), "PRAGMA page_size = 16384", err) ||
        !exec(st.get(), "BEGIN IMMEDIATE", err) ||
        !queryInt(st.get(), "SELECT count(*) FROM sqlite_schema", &objects, err) ||
        (objects == 0 && !createSchema(st.get(), err)) || !exec(st.get(), "COMMIT", err)) {
      closeState(st.get());
      return false;
    }
  }
  // WAL: readers go on while a batch is written, and a killed writer
  // leaves whole transactions only. The references between the tables are
  // declared for those who query the store; the writer makes each row
  // before the rows that refer to it (the kill test checks them), so they
  // are not checked again on every insert.
  if (!upgradeIfPrevious(st.get(), err) || !checkStore(st.get(), err) || !useWal(st.get(), err) ||
      !exec(st.get(), "PRAGMA synchronous = NORMAL; PRAGMA cache_size = -65536", err)) {
    closeState(st.get());
    return false;
  }
  *out = st.release();
  return true;
}

void sqliteClose(void* state) {
  auto* st = static_cast<State*>(state);
  std::string ignored;
  if (st->inBatch) exec(st, "ROLLBACK", &ignored);
  closeState(st);
  delete st;
}

bool sqliteHasScan(void* state, const std::string& sha256, bool* found, std::string* err) {
  auto* st = static_cast<State*>(state);
  sqlite3_stmt* stmt = statement(st, kSelectScan, err);
  if (!stmt) return false;
  bindText(stmt, 1, sha256);
  int rc = sqlite3_step(stmt);
  *found = rc == SQLITE_ROW;
  sqlite3_reset(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    *err = message(st);
    return false;
  }
  return true;
}

bool sqliteLoadDigests(void* state, Digests* out, std::string* err) {
  auto* st = static_cast<State*>(state);
  for (const char* sql : {kListScanDigests, kListRecordSetDigests}) {
    sqlite3_stmt* stmt = statement(st, sql, err);
    if (!stmt) return false;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (sql == kListScanDigests) {
        out->Scans.insert(columnText(stmt, 0));
      } else {
        out->RecordSets.emplace(columnText(stmt, 0), sqlite3_column_int64(stmt, 1));
      }
    }
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE) {
      *err = message(st);
      return false;
    }
  }
  return true;
}

bool sqliteBegin(void* state, std::string* err) {
  auto* st = static_cast<State*>(state);
  if (!exec(st, "BEGIN IMMEDIATE", err)) return false;
  st->inBatch = true;
  return true;
}

bool flushOccurrences(State* st, std::string* err);

bool sqliteCommit(void* state, size_t* elsewhere, std::string* err) {
  auto* st = static_cast<State*>(state);
  *elsewhere = 0;  // the writer holds the file's lock for the whole batch
  if (!flushOccurrences(st, err) || !exec(st, "COMMIT", err)) return false;
  st->inBatch = false;
  return true;
}

void sqliteRollback(void* state) {
  auto* st = static_cast<State*>(state);
  std::string ignored;
  exec(st, "ROLLBACK", &ignored);
  st->inBatch = false;
  st->occurrences.clear();
  for (auto* cache : {&st->machines, &st->algorithms, &st->places, &st->certificates,
                      &st->endpoints, &st->recordSets})
    cache->ids.clear();
  st->machinesLoaded = false;
  st->certificateRecords.clear();
}

bool step(State* st, sqlite3_stmt* stmt, std::string* err) {
  int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    *err = message(st);
    return false;
  }
  return true;
}

// Binds a statement's parameters.
using Bind = std::function<void(sqlite3_stmt*)>;

// A fact's insert that does nothing where the fact is there already (its
// UNIQUE key), so that a new fact costs one statement, not a lookup first.
const char* insertIfNew(const char* insert) {
  static const std::unordered_map<const char*, std::string> texts = [] {
    std::unordered_map<const char*, std::string> t;
    for (const char* sql : {kInsertMachine, kInsertAlgorithm, kInsertCertificate, kInsertEndpoint,
                            kInsertPlace, kInsertScan, kInsertRecordSet})
      t.emplace(sql, std::string(sql) + " ON CONFLICT DO NOTHING");
    return t;
  }();
  auto it = texts.find(insert);
  return it == texts.end() ? insert : it->second.c_str();
}

// The id of the row of a fact, from the cache or the store: found by
// select (bound by bindSelect), or inserted with insert (bound by
// bindInsert) when the store does not hold it. The insert does nothing
// where the fact is there, so that when the last fact was new it is tried
// first, and a new fact costs one statement.
bool idOf(State* st, Facts* cache, const std::string& key, const char* select,
          const Bind& bindSelect, const char* insert, const Bind& bindInsert, int64_t* id,
          std::string* err, bool* inserted = nullptr) {
  if (inserted) *inserted = false;
  if (auto it = cache->ids.find(key); it != cache->ids.end()) {
    *id = it->second;
    return true;
  }
  auto find = [&](bool* found) {
    sqlite3_stmt* stmt = statement(st, select, err);
    if (!stmt) return false;
    bindSelect(stmt);
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) *id = sqlite3_column_int64(stmt, 0);
    sqlite3_reset(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      *err = message(st);
      return false;
    }
    *found = rc == SQLITE_ROW;
    return true;
  };
  auto add = [&](bool* added) {
    sqlite3_stmt* stmt = statement(st, insertIfNew(insert), err);
    if (!stmt) return false;
    bindInsert(stmt);
    if (!step(st, stmt, err)) return false;
    *added = sqlite3_changes(st->db) == 1;
    if (*added) *id = sqlite3_last_insert_rowid(st->db);
    return true;
  };
  bool found = false, added = false;
  if (cache->lastNew) {
    if (!add(&added) || (!added && !find(&found))) return false;
  } else if (!find(&found) || (!found && !add(&added))) {
    return false;
  }
  if (!found && !added) {
    *err = st->path + ": a row neither found nor inserted";
    return false;
  }
  cache->lastNew = added;
  if (inserted) *inserted = added;
  cache->ids.emplace(key, *id);
  return true;
}

// The same where the texts are bound in order, for the select and the
// insert alike.
bool idOfTexts(State* st, Facts* cache, const std::string& key, const char* select,
               const char* insert, std::initializer_list<const std::string*> texts, int64_t* id,
               std::string* err) {
  Bind bind = [&](sqlite3_stmt* stmt) {
    int i = 1;
    for (const std::string* t : texts) bindText(stmt, i++, *t);
  };
  return idOf(st, cache, key, select, bind, insert, bind, id, err);
}

// The cache key of several texts, made in the state's own buffer so that
// the lookup of a repeated fact allocates nothing.
const std::string& joinKey(State* st, std::initializer_list<const std::string*> parts) {
  std::string& key = st->key;
  key.clear();
  for (const std::string* p : parts) {
    key += std::to_string(p->size());
    key += ':';
    key += *p;
  }
  return key;
}

// Occurrences go in statements of 2^k rows, up to this many, so that the
// statement's own work (its start, and its end, which closes its cursors)
// is paid once for many rows and a record set of any size takes few
// statements (400 records: 256, 128 and 16).
constexpr size_t kOccurrenceRowsLog2 = 8;

// The occurrences a batch keeps before it writes them (40 bytes each).
constexpr size_t kPendingOccurrences = size_t{1} << 16;

// The statement that inserts 2^log2 occurrences. OR FAIL: a row that
// breaks a constraint stops the statement with the rows before it left
// in, where SQLite's default (ABORT) would take them out again, for which
// it first copies every page the statement changes into a statement
// journal (a temporary file past 64 KiB: most of an ingest's writes). An
// error of an ingest rolls its whole transaction back anyway.
const char* occurrenceRowsSql(size_t log2) {
  static const std::vector<std::string> sql = [] {
    std::vector<std::string> texts;
    std::string text(kInsertOccurrence);
    constexpr std::string_view kInsert = "INSERT INTO";
    if (text.starts_with(kInsert)) text.replace(0, kInsert.size(), "INSERT OR FAIL INTO");
    const std::string row = "," + text.substr(text.find("(?"));
    for (size_t k = 0; k <= kOccurrenceRowsLog2; ++k) {
      texts.push_back(text);
      for (size_t i = 0; i < (size_t{1} << k); ++i) text += row;
    }
    return texts;
  }();
  return sql[log2].c_str();
}

void bindOccurrence(sqlite3_stmt* stmt, int first, const OccurrenceRow& row) {
  sqlite3_bind_int64(stmt, first, row.Set);
  sqlite3_bind_int64(stmt, first + 1, row.Position);
  for (auto [i, id] :
       {std::pair{2, row.Certificate}, std::pair{3, row.Place}, std::pair{4, row.Endpoint}}) {
    if (id == 0) {
      sqlite3_bind_null(stmt, first + i);
    } else {
      sqlite3_bind_int64(stmt, first + i, id);
    }
  }
}

// Writes the batch's pending occurrences in the order of the index over
// their certificates (then endpoints'): a month's changed record sets name
// the fleet's common certificates again and again, and in that order the
// rows of each certificate go into its index page one after another, where
// they came at random before (each a page of the index the cache may not
// hold, and away from the page the row before changed). Their own key,
// set and position, takes them to the table's last pages in any order.
bool flushOccurrences(State* st, std::string* err) {
  std::vector<OccurrenceRow>& rows = st->occurrences;
  std::sort(rows.begin(), rows.end(), [](const OccurrenceRow& a, const OccurrenceRow& b) {
    return std::tie(a.Certificate, a.Endpoint, a.Set, a.Position) <
           std::tie(b.Certificate, b.Endpoint, b.Set, b.Position);
  });
  for (size_t from = 0; from < rows.size();) {
    size_t log2 = kOccurrenceRowsLog2;
    while ((size_t{1} << log2) > rows.size() - from) --log2;
    const size_t n = size_t{1} << log2;
    sqlite3_stmt* stmt = statement(st, occurrenceRowsSql(log2), err);
    if (!stmt) return false;
    for (size_t i = 0; i < n; ++i)
      bindOccurrence(stmt, static_cast<int>(5 * i + 1), rows[from + i]);
    if (!step(st, stmt, err)) return false;
    from += n;
  }
  rows.clear();
  return true;
}

bool addRecords(State* st, const std::vector<Record>& records, int64_t setId, std::string* err) {
  std::vector<OccurrenceRow>& rows = st->occurrences;
  if (rows.size() + records.size() > kPendingOccurrences && !flushOccurrences(st, err))
    return false;
  for (const Record& r : records) {
    OccurrenceRow row;
    row.Set = setId;
    row.Position = static_cast<int64_t>(&r - records.data());
    if (r.Endpoint) {
      const EndpointRecord& e = r.Tls;
      int64_t suite = 0;
      Bind bindEndpoint = [&](sqlite3_stmt* s) {
        bindText(s, 1, e.Target);
        bindText(s, 2, e.Protocol);
        sqlite3_bind_int64(s, 3, suite);
        bindText(s, 4, e.Group);
      };
      if (!idOfTexts(st, &st->algorithms, e.Suite, kSelectAlgorithm, kInsertAlgorithm, {&e.Suite},
                     &suite, err) ||
          !idOf(st, &st->endpoints, joinKey(st, {&e.Target, &e.Protocol, &e.Suite, &e.Group}),
                kSelectEndpoint, bindEndpoint, kInsertEndpoint, bindEndpoint, &row.Endpoint, err))
        return false;
    } else {
      const CertificateRecord& c = r.Certificate;
      // (The subject and not-after date are read from the evidence text.)
      const RecordIndex::Texts texts = {c.Fingerprint, c.Algorithm, c.Evidence, c.Service,
                                        c.Protocol,    c.Suite,     c.Source};
      const uint64_t recordHash = RecordIndex::hash(texts);
      if (const RecordIndex::Entry* e = st->certificateRecords.find(texts, recordHash)) {
        row.Certificate = e->Certificate;
        row.Place = e->Place;
        rows.push_back(row);
        continue;
      }
      int64_t algorithm = 0;
      Bind bindSelect = [&](sqlite3_stmt* s) {
        bindText(s, 1, c.Fingerprint);
        sqlite3_bind_int64(s, 2, algorithm);
        bindText(s, 3, c.Evidence);
      };
      Bind bindInsert = [&](sqlite3_stmt* s) {
        bindSelect(s);
        bindText(s, 4, c.Subject);
        bindText(s, 5, c.NotAfterDate);
      };
      if (!idOfTexts(st, &st->algorithms, c.Algorithm, kSelectAlgorithm, kInsertAlgorithm,
                     {&c.Algorithm}, &algorithm, err) ||
          !idOf(st, &st->certificates, joinKey(st, {&c.Fingerprint, &c.Algorithm, &c.Evidence}),
                kSelectCertificate, bindSelect, kInsertCertificate, bindInsert, &row.Certificate,
                err) ||
          !idOfTexts(st, &st->places, joinKey(st, {&c.Service, &c.Protocol, &c.Suite, &c.Source}),
                     kSelectPlace, kInsertPlace, {&c.Service, &c.Protocol, &c.Suite, &c.Source},
                     &row.Place, err))
        return false;
      st->certificateRecords.add(texts, recordHash, row.Certificate, row.Place);
    }
    rows.push_back(row);
  }
  return true;
}

// Every machine of the store into the cache, in one query: a fleet's next
// month names each again.
bool loadMachines(State* st, std::string* err) {
  static constexpr char kListMachines[] = "SELECT id, name FROM machine";
  sqlite3_stmt* stmt = statement(st, kListMachines, err);
  if (!stmt) return false;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
    st->machines.ids.emplace(columnText(stmt, 1), sqlite3_column_int64(stmt, 0));
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    *err = message(st);
    return false;
  }
  st->machinesLoaded = true;
  return true;
}

bool sqliteAddScan(void* state, const Scan& scan, const std::string& ingestedAt, bool* added,
                   std::string* err) {
  auto* st = static_cast<State*>(state);
  if (!st->machinesLoaded && !loadMachines(st, err)) return false;
  // A scan of a known machine that shares a record set the store holds (a
  // machine's usual next scan) is one insert, which does nothing where the
  // store holds the scan; any other is looked for first, so that nothing
  // is written for a scan that is there.
  const auto knownMachine = st->machines.ids.find(scan.Machine);
  const bool direct =
      scan.RecordSet != 0 && scan.RecordsDigest.empty() && knownMachine != st->machines.ids.end();
  if (!direct) {
    bool found = false;
    if (!sqliteHasScan(state, scan.Sha256, &found, err)) return false;
    *added = !found;
    if (found) return true;
  }
  int64_t machine = 0;
  if (direct) {
    machine = knownMachine->second;
  } else if (!idOfTexts(st, &st->machines, scan.Machine, kSelectMachine, kInsertMachine,
                        {&scan.Machine}, &machine, err)) {
    return false;
  }
  // Scans with the same records (a machine scanned again with nothing
  // changed) share one record set.
  int64_t setId = scan.RecordSet;
  sqlite3_stmt* stmt = nullptr;
  if (setId == 0) {
    const std::string setKey =
        scan.RecordSetKey.empty() ? recordSetKey(scan.Records) : scan.RecordSetKey;
    Bind bindSelect = [&](sqlite3_stmt* s) { bindText(s, 1, setKey); };
    Bind bindInsert = [&](sqlite3_stmt* s) {
      bindText(s, 1, setKey);
      sqlite3_bind_int64(s, 2, static_cast<int64_t>(scan.Records.size()));
    };
    bool newSet = false;
    if (!idOf(st, &st->recordSets, setKey, kSelectRecordSet, bindSelect, kInsertRecordSet,
              bindInsert, &setId, err, &newSet) ||
        (newSet && !addRecords(st, scan.Records, setId, err)))
      return false;
  }
  if (!scan.RecordsDigest.empty()) {
    if (!(stmt = statement(st, kInsertRecordSetDigest, err))) return false;
    bindText(stmt, 1, scan.RecordsDigest);
    sqlite3_bind_int64(stmt, 2, setId);
    if (!step(st, stmt, err)) return false;
  }
  if (!(stmt = statement(st, direct ? insertIfNew(kInsertScan) : kInsertScan, err))) return false;
  const std::string format = scan.Cbom ? "cbom" : scan.Csv ? "csv" : "json";
  bindText(stmt, 1, scan.Sha256);
  sqlite3_bind_int64(stmt, 2, machine);
  bindText(stmt, 3, scan.Path);
  sqlite3_bind_int(stmt, 4, scan.Named ? 1 : 0);
  bindText(stmt, 5, format);
  sqlite3_bind_int64(stmt, 6, static_cast<int64_t>(scan.Size));
  if (scan.Csv) {
    sqlite3_bind_null(stmt, 7);
    sqlite3_bind_null(stmt, 8);
  } else {
    bindText(stmt, 7, scan.ScannedAt);
    bindText(stmt, 8, scan.Platform);
  }
  bindText(stmt, 9, ingestedAt);
  sqlite3_bind_int64(stmt, 10, setId);
  if (!step(st, stmt, err)) return false;
  *added = !direct || sqlite3_changes(st->db) == 1;
  if (!*added) return true;
  int64_t scanId = sqlite3_last_insert_rowid(st->db);
  if (scan.Cbom) {
    if (!(stmt = statement(st, kInsertDocument, err))) return false;
    sqlite3_bind_int64(stmt, 1, scanId);
    bindText(stmt, 2, scan.Document);
    if (!step(st, stmt, err)) return false;
  }
  for (size_t i = 0; i < scan.Warnings.size(); ++i) {
    if (!(stmt = statement(st, kInsertWarning, err))) return false;
    sqlite3_bind_int64(stmt, 1, scanId);
    sqlite3_bind_int64(stmt, 2, static_cast<int64_t>(i));
    bindText(stmt, 3, scan.Warnings[i]);
    if (!step(st, stmt, err)) return false;
  }
  return true;
}

bool sqliteLoadScanDetails(void* state, std::unordered_map<int64_t, Scan>* out, std::string* err) {
  auto* st = static_cast<State*>(state);
  sqlite3_stmt* stmt = statement(st, kListScanDetails, err);
  if (!stmt) return false;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Scan& scan = (*out)[sqlite3_column_int64(stmt, 0)];
    scan.Sha256 = columnText(stmt, 1);
    scan.Machine = columnText(stmt, 2);
    scan.Path = columnText(stmt, 3);
    scan.Named = sqlite3_column_int(stmt, 4) != 0;
    const std::string format = columnText(stmt, 5);
    scan.Csv = format == "csv";
    scan.Cbom = format == "cbom";
    scan.Size = static_cast<uint64_t>(sqlite3_column_int64(stmt, 6));
    scan.ScannedAt = columnText(stmt, 7);
    scan.Platform = columnText(stmt, 8);
    scan.IngestedAt = columnText(stmt, 9);
    scan.RecordSet = sqlite3_column_int64(stmt, 10);
  }
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE || !(stmt = statement(st, kListWarnings, err))) {
    if (rc != SQLITE_DONE) *err = message(st);
    return false;
  }
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    auto it = out->find(sqlite3_column_int64(stmt, 0));
    if (it != out->end()) it->second.Warnings.push_back(columnText(stmt, 1));
  }
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    *err = message(st);
    return false;
  }
  return true;
}

bool sqliteListScans(void* state, std::vector<ScanHeader>* out, std::string* err) {
  auto* st = static_cast<State*>(state);
  sqlite3_stmt* stmt = statement(st, kListScans, err);
  if (!stmt) return false;
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ScanHeader h;
    h.Id = sqlite3_column_int64(stmt, 0);
    h.Sha256 = columnText(stmt, 1);
    h.Machine = columnText(stmt, 2);
    h.ScannedAt = columnText(stmt, 3);
    h.IngestedAt = columnText(stmt, 4);
    h.RecordSet = sqlite3_column_int64(stmt, 5);
    out->push_back(std::move(h));
  }
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    *err = message(st);
    return false;
  }
  return true;
}

bool sqliteLoadRecords(void* state, int64_t setId, std::vector<Record>* out, std::string* err);

bool sqliteLoadScan(void* state, int64_t id, Scan* out, bool records, std::string* err) {
  auto* st = static_cast<State*>(state);
  sqlite3_stmt* stmt = statement(st, kLoadScan, err);
  if (!stmt) return false;
  sqlite3_bind_int64(stmt, 1, id);
  if (sqlite3_step(stmt) != SQLITE_ROW) {
    *err = st->path + ": no scan " + std::to_string(id);
    sqlite3_reset(stmt);
    return false;
  }
  out->Sha256 = columnText(stmt, 0);
  out->Machine = columnText(stmt, 1);
  out->Path = columnText(stmt, 2);
  out->Named = sqlite3_column_int(stmt, 3) != 0;
  const std::string format = columnText(stmt, 4);
  out->Csv = format == "csv";
  out->Cbom = format == "cbom";
  out->Size = static_cast<uint64_t>(sqlite3_column_int64(stmt, 5));
  out->ScannedAt = columnText(stmt, 6);
  out->Platform = columnText(stmt, 7);
  out->IngestedAt = columnText(stmt, 8);
  int64_t setId = sqlite3_column_int64(stmt, 9);
  sqlite3_reset(stmt);
  if (!(stmt = statement(st, kLoadWarnings, err))) return false;
  sqlite3_bind_int64(stmt, 1, id);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) out->Warnings.push_back(columnText(stmt, 0));
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    *err = message(st);
    return false;
  }
  if (out->Cbom) {
    if (!(stmt = statement(st, kLoadDocument, err))) return false;
    sqlite3_bind_int64(stmt, 1, id);
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) out->Document = columnText(stmt, 0);
    sqlite3_reset(stmt);
    if (rc != SQLITE_ROW) {
      *err = rc == SQLITE_DONE ? st->path + ": no document of scan " + std::to_string(id)
                               : message(st);
      return false;
    }
  }
  return !records || sqliteLoadRecords(state, setId, &out->Records, err);
}

bool sqliteLoadRecords(void* state, int64_t setId, std::vector<Record>* out, std::string* err) {
  auto* st = static_cast<State*>(state);
  sqlite3_stmt* stmt = nullptr;
  int rc;
  // (A batch's own occurrences are read as well.)
  if (!flushOccurrences(st, err) || !(stmt = statement(st, kLoadRecords, err))) return false;
  sqlite3_bind_int64(stmt, 1, setId);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Record r;
    r.Endpoint = sqlite3_column_int(stmt, 0) != 0;
    if (r.Endpoint) {
      r.Tls.Target = columnText(stmt, 10);
      r.Tls.Protocol = columnText(stmt, 11);
      r.Tls.Suite = columnText(stmt, 12);
      r.Tls.Group = columnText(stmt, 13);
    } else {
      CertificateRecord& c = r.Certificate;
      c.Fingerprint = columnText(stmt, 1);
      c.Algorithm = columnText(stmt, 2);
      c.Evidence = columnText(stmt, 3);
      c.Subject = columnText(stmt, 4);
      c.NotAfterDate = columnText(stmt, 5);
      c.Service = columnText(stmt, 6);
      c.Protocol = columnText(stmt, 7);
      c.Suite = columnText(stmt, 8);
      c.Source = columnText(stmt, 9);
    }
    out->push_back(std::move(r));
  }
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    *err = message(st);
    return false;
  }
  return true;
}

FactId factId(sqlite3_stmt* stmt, int i) {
  if (sqlite3_column_type(stmt, i) == SQLITE_NULL) return {};
  return {true, sqlite3_column_int64(stmt, i)};
}

// Runs a statement to its end, handing each row to row.
bool eachRow(State* st, sqlite3_stmt* stmt, const std::function<void(sqlite3_stmt*)>& row,
             std::string* err) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
  sqlite3_reset(stmt);
  if (rc != SQLITE_DONE) {
    *err = message(st);
    return false;
  }
  return true;
}

bool sqliteLoadRecordSets(void* state, const std::vector<int64_t>& recordSets, RecordSets* out,
                          std::string* err) {
  auto* st = static_cast<State*>(state);
  if (!flushOccurrences(st, err)) return false;
  std::unordered_map<int64_t, std::vector<Occurrence>*> wanted;
  std::vector<int64_t> order;
  for (int64_t id : recordSets) {
    auto [it, fresh] = out->Sets.try_emplace(id);
    if (fresh) {
      wanted.emplace(id, &it->second);
      order.push_back(id);
    }
  }
  if (wanted.empty()) return true;
  // A few sets by their key, and the facts they name; more in one pass over
  // the table, in its order, and every fact (most are named then).
  constexpr size_t kSetsByKey = 64;
  const bool few = order.size() <= kSetsByKey;
  std::unordered_set<int64_t> certificates, places, endpoints;
  int64_t lastSet = 0;
  std::vector<Occurrence>* last = nullptr;
  auto take = [&](sqlite3_stmt* stmt) {
    // The rows of a set come together.
    const int64_t setId = sqlite3_column_int64(stmt, 0);
    if (!last || setId != lastSet) {
      auto it = wanted.find(setId);
      lastSet = setId;
      last = it == wanted.end() ? nullptr : it->second;
      if (!last) {
        lastSet = 0;
        return;
      }
    }
    Occurrence o;
    o.Certificate = factId(stmt, 1);
    o.Place = factId(stmt, 2);
    o.Endpoint = factId(stmt, 3);
    if (few) {
      if (o.Endpoint.Held) {
        endpoints.insert(o.Endpoint.Id);
      } else {
        if (o.Certificate.Held) certificates.insert(o.Certificate.Id);
        if (o.Place.Held) places.insert(o.Place.Id);
      }
    }
    last->push_back(o);
  };
  sqlite3_stmt* stmt = nullptr;
  if (few) {
    for (int64_t id : order) {
      if (!(stmt = statement(st, kLoadOccurrences, err))) return false;
      sqlite3_bind_int64(stmt, 1, id);
      if (!eachRow(st, stmt, take, err)) return false;
    }
  } else if (!(stmt = statement(st, kListOccurrences, err)) || !eachRow(st, stmt, take, err)) {
    return false;
  }
  // The facts, each once, by one pass over each table.
  auto text = [](sqlite3_stmt* row, int i) { return columnText(row, i); };
  auto named = [few](const std::unordered_set<int64_t>& ids, int64_t id) {
    return !few || ids.contains(id);
  };
  if (!few || !certificates.empty()) {
    if (!(stmt = statement(st, kListCertificates, err)) ||
        !eachRow(
            st, stmt,
            [&](sqlite3_stmt* row) {
              const int64_t id = sqlite3_column_int64(row, 0);
              if (!named(certificates, id) || out->Certificates.contains(id)) return;
              out->Certificates[id] = {text(row, 1), text(row, 2), text(row, 3), text(row, 4),
                                       text(row, 5)};
            },
            err))
      return false;
  }
  if (!few || !places.empty()) {
    if (!(stmt = statement(st, kListPlaces, err)) ||
        !eachRow(
            st, stmt,
            [&](sqlite3_stmt* row) {
              const int64_t id = sqlite3_column_int64(row, 0);
              if (!named(places, id) || out->Places.contains(id)) return;
              out->Places[id] = {text(row, 1), text(row, 2), text(row, 3), text(row, 4)};
            },
            err))
      return false;
  }
  if (!few || !endpoints.empty()) {
    if (!(stmt = statement(st, kListEndpoints, err)) ||
        !eachRow(
            st, stmt,
            [&](sqlite3_stmt* row) {
              const int64_t id = sqlite3_column_int64(row, 0);
              if (!named(endpoints, id) || out->Endpoints.contains(id)) return;
              out->Endpoints[id] = {text(row, 1), text(row, 2), text(row, 3), text(row, 4)};
            },
            err))
      return false;
  }
  // The pages of a pass over the store are not read again soon: the cache
  // (up to 64 MiB) is given back while the caller works with what it read.
  sqlite3_db_release_memory(st->db);
  return true;
}

}  // namespace

const Backend kSqliteBackend = {"sqlite",          sqliteOpen,          sqliteClose,
                                sqliteHasScan,     sqliteLoadDigests,   sqliteBegin,
                                sqliteAddScan,     sqliteCommit,        sqliteRollback,
                                sqliteListScans,   sqliteLoadScan,      sqliteLoadScanDetails,
                                sqliteLoadRecords, sqliteLoadRecordSets};

}  // namespace store
