// Seeds for store_fuzz: inventory stores as korvanel-report makes them
// (scans of JSON and CSV evidence, two of one machine, endpoints), shrunk
// to small pages, and copies whose rows were edited by hand as a user with
// SQL tools might: a date of no calendar, a scan time of another form, an
// occurrence whose certificate is gone, another schema version, another
// application's file.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "certs/asset.h"
#include "evidence/evidence.h"
#include "evidence_seeds.h"
#include "report/evidence_reader.h"
#include "report/fleet.h"
#include "report/store_io.h"
#include "seed_files.h"
#include "store/store.h"

namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs sql on the store file; false, said on standard error, on failure.
bool run(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "store_corpus: %s: %s\n", sql.c_str(), sqlite3_errmsg(db));
  sqlite3_close(db);
  return ok;
}

// A scan of the evidence text as ingest makes it.
bool addEvidence(store::Store* s, const std::string& text, const std::string& machine,
                 const std::string& ingestedAt) {
  std::string buffer = text;
  buffer.append(report::kReadPadding, '\0');
  report::Reader reader;
  report::Document doc;
  std::string err;
  if (!report::readEvidence(&reader, std::string_view(buffer.data(), text.size()), buffer.size(),
                            &doc, &err)) {
    std::fprintf(stderr, "store_corpus: seed evidence refused: %s\n", err.c_str());
    return false;
  }
  report::Part part;
  part.Path = machine + (doc.Csv ? ".csv" : ".json");
  part.Machine = machine;
  part.Size = text.size();
  std::string sha;
  if (!certs::sha256Hex(text, &sha)) return false;
  bool added = false;
  return store::begin(s, &err) &&
         store::addScan(s, report::scanOfDocument(part, sha, doc), ingestedAt, &added, &err) &&
         store::commit(s, &err);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: store_corpus DIRECTORY\n");
    return 2;
  }
  const std::filesystem::path work = std::filesystem::temp_directory_path() /
                                     ("store_corpus-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(work);
  struct Cleanup {
    std::filesystem::path path;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } cleanup{work};
  const std::string path = (work / "fleet.db").string();

  std::vector<inventory::Asset> assets = fuzzseeds::assets();
  auto json = [&](const char* scannedAt, std::vector<std::string> warnings) {
    return evidence::encodeJson(evidence::Output{"Korvanel Local Agent", "0.1.0", scannedAt,
                                                 "windows/amd64", assets, std::move(warnings)});
  };
  {
    std::unique_ptr<store::Store> s;
    std::string err;
    if (!store::open(path, &s, &err) ||
        !addEvidence(s.get(), json("2026-01-31T23:59:59Z", {"a warning"}), "HOST01",
                     "2026-02-01T00:00:00Z") ||
        !addEvidence(s.get(), json("2026-02-28T12:00:00Z", {}), "HOST01", "2026-03-01T00:00:00Z") ||
        !addEvidence(s.get(), fuzzseeds::csv(assets), "HOST02", "2026-03-01T00:00:00Z")) {
      std::fprintf(stderr, "store_corpus: %s\n", err.c_str());
      return 1;
    }
  }
  // Small pages keep the seeds small; out of WAL mode the file is whole.
  if (!run(path, "PRAGMA journal_mode = DELETE; PRAGMA page_size = 512; VACUUM")) return 1;
  std::vector<std::string> seeds{readAll(path)};
  const char* edits[] = {
      "UPDATE certificate SET not_after = '2024-02-31'",
      "UPDATE certificate SET evidence = replace(evidence, '2030-04-30', '2030-04-31')",
      "UPDATE scan SET scanned_at = '2026-02-28 12:00:00'",
      "UPDATE scan SET scanned_at = '2026-02-30T12:00:00Z'",
      "UPDATE scan SET ingested_at = 'yesterday', scanned_at = '' WHERE format = 'csv'",
      "UPDATE scan SET format = 'xml'",
      "UPDATE machine SET name = '' WHERE name = 'HOST02'",
      "UPDATE certificate SET fingerprint = 'AA'",
      "UPDATE algorithm SET name = '' WHERE name = 'RSA-2048'",
      "DELETE FROM certificate",
      "DELETE FROM machine",
      "UPDATE occurrence SET endpoint_id = 99, certificate_id = NULL",
      "UPDATE scan_warning SET text = ''",
      "UPDATE store_info SET value = '999' WHERE key = 'schema_version'",
      "UPDATE store_info SET value = 'other' WHERE key = 'format'",
      "PRAGMA application_id = 1",
      "DROP TABLE occurrence",
  };
  const std::string edited = (work / "edited.db").string();
  for (const char* edit : edits) {
    std::filesystem::copy_file(path, edited, std::filesystem::copy_options::overwrite_existing);
    // As a user who means it would: past the schema's CHECK constraints.
    if (!run(edited, std::string("PRAGMA ignore_check_constraints = ON; ") + edit)) return 1;
    seeds.push_back(readAll(edited));
  }
  // An empty file, which becomes a new store.
  seeds.push_back("");
  return fuzzseeds::writeSeeds("store_corpus", argv[1], seeds, ".db") ? 0 : 1;
}
