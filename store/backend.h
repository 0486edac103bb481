// The table of functions each engine fills: the store's calls, one engine
// behind each open store.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "store/store.h"

namespace store {

struct Backend {
  const char* name;
  // Opens (or creates) the store at address; *state is the engine's own.
  bool (*open)(const std::string& address, void** state, std::string* err);
  void (*close)(void* state);
  bool (*hasScan)(void* state, const std::string& sha256, bool* found, std::string* err);
  bool (*loadDigests)(void* state, Digests* out, std::string* err);
  bool (*begin)(void* state, std::string* err);
  bool (*addScan)(void* state, const Scan& scan, const std::string& ingestedAt, bool* added,
                  std::string* err);
  bool (*commit)(void* state, size_t* elsewhere, std::string* err);
  void (*rollback)(void* state);
  bool (*listScans)(void* state, std::vector<ScanHeader>* out, std::string* err);
  bool (*loadScan)(void* state, int64_t id, Scan* out, bool records, std::string* err);
  bool (*loadScanDetails)(void* state, std::unordered_map<int64_t, Scan>* out, std::string* err);
  bool (*loadRecords)(void* state, int64_t recordSet, std::vector<Record>* out, std::string* err);
  // Null where the engine has no such query: the store then asks
  // loadRecords for each set.
  bool (*loadRecordSets)(void* state, const std::vector<int64_t>& recordSets, RecordSets* out,
                         std::string* err);
};

extern const Backend kSqliteBackend;
// A postgresql:// or postgres:// address (libpq's); the Windows build refuses it.
extern const Backend kPostgresBackend;

}  // namespace store
