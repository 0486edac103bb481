/*
 * Holds the SQL text that creates the store's tables and indexes, cuts single statements out of
 * it, and checks what a store says about itself. tableSql builds the head of a CREATE TABLE
 * statement, has schemaStatement find it in kSchemaSql, and swaps in another name, so a table's
 * columns are written down once. isCurrentStore works apart from these, on values the caller has
 * already read. Nothing here touches a database or keeps state.
 */
#include "store/schema.h"

#include "store/store.h"

namespace store {

// schemaStatement depends on this layout: each statement starts a line, and its first semicolon
// ends it, so none may stand inside a literal or comment. In occurrence the two CHECKs make a row
// either a certificate with its place or an endpoint alone: (5, 2, NULL) and (NULL, NULL, 7) pass,
// (5, NULL, NULL) fails the first and (5, 2, 7) the second.
const char kSchemaSql[] = R"sql(
CREATE TABLE store_info (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE machine (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE algorithm (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE
);
CREATE TABLE certificate (
  id INTEGER PRIMARY KEY,
  fingerprint TEXT NOT NULL,
  algorithm_id INTEGER NOT NULL REFERENCES algorithm(id),
  evidence TEXT NOT NULL,
  subject TEXT NOT NULL,
  not_after TEXT NOT NULL,
  UNIQUE (fingerprint, algorithm_id, evidence)
);
CREATE TABLE endpoint (
  id INTEGER PRIMARY KEY,
  target TEXT NOT NULL,
  protocol TEXT NOT NULL,
  suite_id INTEGER NOT NULL REFERENCES algorithm(id),
  key_exchange_group TEXT NOT NULL DEFAULT '',
  UNIQUE (target, protocol, suite_id, key_exchange_group)
);
CREATE TABLE place (
  id INTEGER PRIMARY KEY,
  service TEXT NOT NULL,
  protocol TEXT NOT NULL,
  suite TEXT NOT NULL,
  source TEXT NOT NULL,
  UNIQUE (service, protocol, suite, source)
);
CREATE TABLE record_set (
  id INTEGER PRIMARY KEY,
  sha256 TEXT NOT NULL UNIQUE,
  records INTEGER NOT NULL
);
CREATE TABLE record_set_digest (
  sha256 TEXT NOT NULL PRIMARY KEY,
  record_set_id INTEGER NOT NULL REFERENCES record_set(id)
);
CREATE TABLE occurrence (
  record_set_id INTEGER NOT NULL REFERENCES record_set(id),
  position INTEGER NOT NULL,
  certificate_id INTEGER REFERENCES certificate(id),
  place_id INTEGER REFERENCES place(id),
  endpoint_id INTEGER REFERENCES endpoint(id),
  PRIMARY KEY (record_set_id, position),
  CHECK ((certificate_id IS NULL) = (place_id IS NULL)),
  CHECK ((certificate_id IS NULL) <> (endpoint_id IS NULL))
) WITHOUT ROWID;
CREATE INDEX occurrence_certificate ON occurrence(certificate_id) WHERE certificate_id IS NOT NULL;
CREATE INDEX occurrence_endpoint ON occurrence(endpoint_id) WHERE endpoint_id IS NOT NULL;
CREATE TABLE scan (
  id INTEGER PRIMARY KEY,
  sha256 TEXT NOT NULL UNIQUE,
  machine_id INTEGER NOT NULL REFERENCES machine(id),
  path TEXT NOT NULL,
  named INTEGER NOT NULL,
  format TEXT NOT NULL CHECK (format IN ('json', 'csv', 'cbom')),
  size INTEGER NOT NULL,
  scanned_at TEXT,
  platform TEXT,
  ingested_at TEXT NOT NULL,
  record_set_id INTEGER NOT NULL REFERENCES record_set(id)
);
CREATE INDEX scan_machine ON scan(machine_id, scanned_at);
CREATE TABLE scan_warning (
  scan_id INTEGER NOT NULL REFERENCES scan(id),
  position INTEGER NOT NULL,
  text TEXT NOT NULL,
  PRIMARY KEY (scan_id, position)
);
CREATE TABLE scan_document (
  scan_id INTEGER NOT NULL PRIMARY KEY REFERENCES scan(id),
  content TEXT NOT NULL
);
)sql";

std::string schemaStatement(std::string_view start) {
  const std::string_view all = kSchemaSql;
  size_t at = all.find(start);
  // At the start of a line only: "CREATE TABLE scan (" is not the end of
  // another table's name.
  while (at != std::string_view::npos && at > 0 && all[at - 1] != '\n')
    at = all.find(start, at + 1);
  if (at == std::string_view::npos) return "";
  // The + 1 keeps the semicolon: a start at 10 and a semicolon at 50 give 41 characters.
  return std::string(all.substr(at, all.find(';', at) + 1 - at));
}

std::string tableSql(std::string_view table, std::string_view as) {
  // The closing " (" makes the name match whole, so "scan" does not find scan_warning.
  const std::string start = "CREATE TABLE " + std::string(table) + " (";
  std::string s = schemaStatement(start);
  // Only the head changes: REFERENCES clauses keep naming the original tables, and indexes, being
  // separate statements, are not included.
  if (!s.empty()) s.replace(0, start.size(), "CREATE TABLE " + std::string(as) + " (");
  return s;
}

bool isCurrentStore(const std::string& address, std::string_view format, const std::string& version,
                    const std::string& notStore, std::string* err) {
  // Format goes first, since a version means nothing in a database of another kind. *err is
  // written only on failure.
  if (format != kFormat) {
    *err = notStore;
    return false;
  }
  // Compared as text and exactly, so "02" is not 2, and a store at kPreviousSchemaVersion is
  // refused too until it is upgraded.
  if (version != std::to_string(kSchemaVersion)) {
    *err = address + ": an inventory store of schema version " + version +
           ", but this program reads version " + std::to_string(kSchemaVersion) +
           "; left as it was";
    return false;
  }
  return true;
}

}  // namespace store
