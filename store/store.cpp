/*
 * Forwards each store call to the database engine that open picks from the address, handing it the
 * state pointer the engine filled in when opening. Every call but open needs a Store that open has
 * returned, as backend is dereferenced unchecked. Two functions do work of their own:
 * loadRecordSets can build its result from loadRecords when the engine has no bulk query, and
 * recordSetKey hashes records without touching a store.
 */
#include "store/store.h"

#include <algorithm>
#include <map>

#include "certs/sha256.h"
#include "store/backend.h"

namespace store {

Store::~Store() {
  if (backend && state) backend->close(state);
}

bool open(const std::string& address, std::unique_ptr<Store>* out, std::string* err) {
  auto s = std::make_unique<Store>();
  s->address = address;
  const Backend* backend =
      address.starts_with("postgresql://") || address.starts_with("postgres://") ? &kPostgresBackend
                                                                                 : &kSqliteBackend;
  if (!backend->open(address, &s->state, err)) return false;
  // Set only once the engine has opened, so that the destructor of a Store that failed to open
  // calls no close. *out is likewise untouched on failure.
  s->backend = backend;
  *out = std::move(s);
  return true;
}

bool hasScan(Store* s, const std::string& sha256, bool* found, std::string* err) {
  return s->backend->hasScan(s->state, sha256, found, err);
}

bool loadDigests(Store* s, Digests* out, std::string* err) {
  return s->backend->loadDigests(s->state, out, err);
}

bool begin(Store* s, std::string* err) { return s->backend->begin(s->state, err); }

bool addScan(Store* s, const Scan& scan, const std::string& ingestedAt, bool* added,
             std::string* err) {
  return s->backend->addScan(s->state, scan, ingestedAt, added, err);
}

bool commit(Store* s, std::string* err, size_t* elsewhere) {
  size_t ignored = 0;
  return s->backend->commit(s->state, elsewhere ? elsewhere : &ignored, err);
}

void rollback(Store* s) { s->backend->rollback(s->state); }

bool listScans(Store* s, std::vector<ScanHeader>* out, std::string* err) {
  return s->backend->listScans(s->state, out, err);
}

bool loadScan(Store* s, int64_t id, Scan* out, std::string* err, bool records) {
  return s->backend->loadScan(s->state, id, out, records, err);
}

bool loadScanDetails(Store* s, std::unordered_map<int64_t, Scan>* out, std::string* err) {
  return s->backend->loadScanDetails(s->state, out, err);
}

bool loadRecords(Store* s, int64_t recordSet, std::vector<Record>* out, std::string* err) {
  return s->backend->loadRecords(s->state, recordSet, out, err);
}

bool loadRecordSets(Store* s, const std::vector<int64_t>& recordSets, RecordSets* out,
                    std::string* err) {
  if (s->backend->loadRecordSets) return s->backend->loadRecordSets(s->state, recordSets, out, err);
  // Set by set, each fact given an id of its own by its texts: ids below
  // every id already in *out, so that a second call adds to the first.
  int64_t next = -1;
  // Ids held from the engine's own query don't lower the start unless negative: 7 leaves next at
  // -1, while a held -5 moves it to -6. One counter serves all three maps.
  for (const auto& [id, facts] : out->Certificates) next = std::min(next, id - 1);
  for (const auto& [id, facts] : out->Places) next = std::min(next, id - 1);
  for (const auto& [id, facts] : out->Endpoints) next = std::min(next, id - 1);
  std::map<std::vector<std::string>, int64_t> known;
  auto idOf = [&](std::vector<std::string> texts, bool* fresh) {
    // The first new fact takes -1 and moves next to -2; the same texts again return -1 with *fresh
    // false. The leading "e", "c" or "p" keeps an endpoint and a place with the same four texts
    // apart.
    auto [it, added] = known.emplace(std::move(texts), next);
    if (added) --next;
    *fresh = added;
    return it->second;
  };
  for (int64_t setId : recordSets) {
    if (out->Sets.contains(setId)) continue;
    std::vector<Record> records;
    if (!loadRecords(s, setId, &records, err)) return false;
    // Made only after the load succeeds: an empty entry left by a failure would make a later call
    // skip this set.
    std::vector<Occurrence>& set = out->Sets[setId];
    set.reserve(records.size());
    for (Record& r : records) {
      Occurrence o;
      bool fresh = false;
      if (r.Endpoint) {
        EndpointRecord& e = r.Tls;
        o.Endpoint = {true, idOf({"e", e.Target, e.Protocol, e.Suite, e.Group}, &fresh)};
        // Moving is possible here because idOf has already copied the texts into its key.
        if (fresh) out->Endpoints[o.Endpoint.Id] = std::move(e);
      } else {
        CertificateRecord& c = r.Certificate;
        o.Certificate = {
            true,
            idOf({"c", c.Fingerprint, c.Algorithm, c.Evidence, c.Subject, c.NotAfterDate}, &fresh)};
        if (fresh) {
          out->Certificates[o.Certificate.Id] = {c.Fingerprint, c.Algorithm, c.Evidence, c.Subject,
                                                 c.NotAfterDate};
        }
        o.Place = {true, idOf({"p", c.Service, c.Protocol, c.Suite, c.Source}, &fresh)};
        if (fresh) out->Places[o.Place.Id] = {c.Service, c.Protocol, c.Suite, c.Source};
      }
      set.push_back(o);
    }
  }
  return true;
}

namespace {

// The length prefix marks where a field ends: "ab", "c" hashes as "2:ab1:c" but "a", "bc" as
// "1:a2:bc".
void addField(certs::Sha256* out, const std::string& field) {
  out->update(std::to_string(field.size()));
  out->update(":");
  out->update(field);
}

}  // namespace

std::string recordSetKey(const std::vector<Record>& records) {
  certs::Sha256 all;
  for (const Record& r : records) {
    if (r.Endpoint) {
      all.update("E");
      for (const std::string* f : {&r.Tls.Target, &r.Tls.Protocol, &r.Tls.Suite})
        addField(&all, *f);
      // Only where there is one, so that the sets of the stores written
      // before the group was kept keep their names.
      if (!r.Tls.Group.empty()) {
        // Can't be mistaken for the next record, which starts with "E" or "C".
        all.update("G");
        addField(&all, r.Tls.Group);
      }
    } else {
      const CertificateRecord& c = r.Certificate;
      all.update("C");
      for (const std::string* f : {&c.Fingerprint, &c.Algorithm, &c.Evidence, &c.Subject,
                                   &c.NotAfterDate, &c.Service, &c.Protocol, &c.Suite, &c.Source})
        addField(&all, *f);
    }
  }
  return all.hex();
}

}  // namespace store
