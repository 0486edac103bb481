// The SQLite store: what goes in comes back exactly, repeated records are
// kept once, a batch is whole or absent, and anything that is not a store
// of this schema is refused and left as it was.
#include "store/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <functional>
#include <tuple>

#include "platform/test_fs.h"
#include "store/backend.h"
#include "store/schema.h"

namespace store {
namespace {

Record certificate(const std::string& fp, const std::string& service) {
  Record r;
  r.Certificate = {fp,
                   "RSA-2048",
                   "public-certificate; subject=CN=" + fp.substr(0, 4) +
                       "; not-after=2030-01-01; trust=not-verified",
                   "CN=" + fp.substr(0, 4),
                   "2030-01-01",
                   service,
                   "X.509 certificate",
                   "Not applicable",
                   "Selected certificate directory"};
  return r;
}

Record endpoint(const std::string& target, const std::string& group = "") {
  Record r;
  r.Endpoint = true;
  r.Tls = {target, "TLS 1.3", "TLS_AES_128_GCM_SHA256", group};
  return r;
}

Scan scan(const std::string& sha, const std::string& machine, const std::string& at,
          std::vector<Record> records) {
  Scan s;
  s.Sha256 = sha;
  s.Machine = machine;
  s.Path = "fleet/" + machine + ".json";
  s.Size = 123;
  s.ScannedAt = at;
  s.Platform = "windows/amd64";
  s.Records = std::move(records);
  return s;
}

bool put(Store* s, const std::vector<Scan>& scans, std::string* err) {
  if (!begin(s, err)) return false;
  for (const Scan& sc : scans) {
    bool added = false;
    if (!addScan(s, sc, "2027-01-01T00:00:00Z", &added, err)) {
      rollback(s);
      return false;
    }
  }
  return commit(s, err);
}

// The one integer a statement gives on a read-only connection of its own;
// -1 where it gives none.
int64_t queryInt(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return n;
}

int64_t count(const std::string& path, const std::string& table) {
  return queryInt(path, "SELECT count(*) FROM " + table);
}

void execSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close_v2(db);
}

TEST(SqliteStore, ScansComeBackAsTheyWentIn) {
  testfs::TempDir dir;
  const std::string path = dir / "inv.db";
  std::string err;
  Scan a = scan(std::string(64, 'a'), "HOST01", "2026-11-01T10:00:00Z",
                {certificate(std::string(64, '1'), "Selected certificate directory: a.pem"),
                 endpoint("10.0.0.1:443"),
                 certificate(std::string(64, '2'), "Selected certificate directory: b.pem")});
  a.Warnings = {"TLS endpoint unavailable: 10.0.0.2:443 (timeout)", "second"};
  Scan b = scan(std::string(64, 'b'), "HOST02", "", {});
  b.Csv = true;
  b.Platform = "";
  // An agent CBOM: its endpoints with their groups (one target that
  // negotiated two), and the document as it came.
  Scan c = scan(std::string(64, 'c'), "HOST01", "2026-11-01T10:00:00Z",
                {endpoint("10.0.0.1:443", "X25519MLKEM768"), endpoint("10.0.0.1:443", "x25519")});
  c.Cbom = true;
  c.Document = "{\"bomFormat\":\"CycloneDX\",\"note\":\"\u00e9\\n\"}\n";
  {
    std::unique_ptr<Store> s;
    ASSERT_TRUE(open(path, &s, &err)) << err;
    ASSERT_TRUE(put(s.get(), {a, b, c}, &err)) << err;
  }
  std::unique_ptr<Store> s;
  ASSERT_TRUE(open(path, &s, &err)) << err;
  std::vector<ScanHeader> list;
  ASSERT_TRUE(listScans(s.get(), &list, &err)) << err;
  ASSERT_EQ(list.size(), 3u);
  for (const auto& [header, want] :
       {std::pair{list[0], a}, std::pair{list[1], b}, std::pair{list[2], c}}) {
    EXPECT_EQ(header.Sha256, want.Sha256);
    EXPECT_EQ(header.Machine, want.Machine);
    EXPECT_EQ(header.ScannedAt, want.ScannedAt);
    EXPECT_EQ(header.IngestedAt, "2027-01-01T00:00:00Z");
    Scan got;
    ASSERT_TRUE(loadScan(s.get(), header.Id, &got, &err)) << err;
    EXPECT_EQ(got.Path, want.Path);
    EXPECT_EQ(got.Csv, want.Csv);
    EXPECT_EQ(got.Cbom, want.Cbom);
    EXPECT_EQ(got.Document, want.Document);
    EXPECT_EQ(got.Size, want.Size);
    EXPECT_EQ(got.Platform, want.Platform);
    EXPECT_EQ(got.Warnings, want.Warnings);
    ASSERT_EQ(got.Records.size(), want.Records.size());
    for (size_t i = 0; i < got.Records.size(); ++i) {
      const Record &g = got.Records[i], &w = want.Records[i];
      EXPECT_EQ(g.Endpoint, w.Endpoint) << i;
      EXPECT_EQ(g.Tls.Target, w.Tls.Target) << i;
      EXPECT_EQ(g.Tls.Suite, w.Tls.Suite) << i;
      EXPECT_EQ(g.Tls.Group, w.Tls.Group) << i;
      EXPECT_EQ(g.Certificate.Fingerprint, w.Certificate.Fingerprint) << i;
      EXPECT_EQ(g.Certificate.Evidence, w.Certificate.Evidence) << i;
      EXPECT_EQ(g.Certificate.Service, w.Certificate.Service) << i;
      EXPECT_EQ(g.Certificate.Subject, w.Certificate.Subject) << i;
    }
  }
  bool found = false;
  ASSERT_TRUE(hasScan(s.get(), a.Sha256, &found, &err));
  EXPECT_TRUE(found);
  ASSERT_TRUE(hasScan(s.get(), std::string(64, 'd'), &found, &err));
  EXPECT_FALSE(found);
}

// Occurrences go in many at a time, in statements of several sizes: scans
// of sizes around and between those, certificates and endpoints mixed, in
// one batch, come back whole and in order, each record in its place.
TEST(SqliteStore, ScansOfManyRecordsComeBackInOrder) {
  testfs::TempDir dir;
  const std::string path = dir / "inv.db";
  const size_t sizes[] = {1, 2, 3, 255, 256, 257, 400, 511, 513};
  std::vector<Scan> scans;
  int n = 0;
  for (size_t size : sizes) {
    std::vector<Record> records;
    for (size_t i = 0; i < size; ++i, ++n) {
      char fp[65];
      std::snprintf(fp, sizeof fp, "%064d", n % 300);  // some shared by several scans
      records.push_back(
          n % 7 == 3
              ? endpoint("10.0.0." + std::to_string(n % 200) + ":443")
              : certificate(fp, "Selected certificate directory: " + std::to_string(i) + ".pem"));
    }
    scans.push_back(scan(std::string(64, static_cast<char>('a' + scans.size())), "HOST01",
                         "2026-11-01T10:00:00Z", records));
  }
  std::string err;
  std::unique_ptr<Store> s;
  ASSERT_TRUE(open(path, &s, &err)) << err;
  ASSERT_TRUE(put(s.get(), scans, &err)) << err;
  std::vector<ScanHeader> list;
  ASSERT_TRUE(listScans(s.get(), &list, &err)) << err;
  ASSERT_EQ(list.size(), scans.size());
  for (size_t k = 0; k < scans.size(); ++k) {
    const std::vector<Record>& records = scans[k].Records;
    std::vector<Record> got;
    ASSERT_TRUE(loadRecords(s.get(), list[k].RecordSet, &got, &err)) << err;
    ASSERT_EQ(got.size(), records.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Endpoint, records[i].Endpoint) << k << " " << i;
      EXPECT_EQ(got[i].Tls.Target, records[i].Tls.Target) << k << " " << i;
      EXPECT_EQ(got[i].Certificate.Fingerprint, records[i].Certificate.Fingerprint)
          << k << " " << i;
      EXPECT_EQ(got[i].Certificate.Service, records[i].Certificate.Service) << k << " " << i;
    }
    EXPECT_EQ(recordSetKey(got), recordSetKey(records)) << k;
  }
}

// A batch writes its occurrences in an order of its own, some while it
// runs and the rest at its commit: the records come back in their order
// within the batch and after it, and a batch rolled back after some of
// its occurrences were written leaves none.
TEST(SqliteStore, ABatchOfManyOccurrencesIsWholeInTheBatchAndAfterIt) {
  testfs::TempDir dir;
  const std::string path = dir / "inv.db";
  // More occurrences than a batch keeps before it writes some (65,536).
  auto records = [](size_t size, int salt) {
    std::vector<Record> out;
    for (size_t i = 0; i < size; ++i) {
      char fp[65];
      std::snprintf(fp, sizeof fp, "%064zu", (i * 7 + static_cast<size_t>(salt)) % 40);
      out.push_back(i % 11 == 5 ? endpoint("10.0.0." + std::to_string(i % 9) + ":443")
                                : certificate(fp, "Selected certificate directory: " +
                                                      std::to_string(i % 3) + ".pem"));
    }
    return out;
  };
  const std::vector<Scan> scans = {
      scan(std::string(64, 'a'), "HOST01", "2026-11-01T10:00:00Z", records(30000, 1)),
      scan(std::string(64, 'b'), "HOST02", "2026-11-01T10:00:00Z", records(30000, 2)),
      scan(std::string(64, 'c'), "HOST03", "2026-11-01T10:00:00Z", records(30000, 3))};
  std::string err;
  std::unique_ptr<Store> s;
  ASSERT_TRUE(open(path, &s, &err)) << err;
  auto same = [&](size_t k, int64_t set) {
    std::vector<Record> got;
    ASSERT_TRUE(loadRecords(s.get(), set, &got, &err)) << err;
    EXPECT_EQ(got.size(), scans[k].Records.size()) << k;
    EXPECT_EQ(recordSetKey(got), recordSetKey(scans[k].Records)) << k;
  };
  ASSERT_TRUE(begin(s.get(), &err)) << err;
  bool added = false;
  for (size_t k = 0; k < 2; ++k) {
    ASSERT_TRUE(addScan(s.get(), scans[k], "2027-01-01T00:00:00Z", &added, &err)) << err;
  }
  std::vector<ScanHeader> list;
  ASSERT_TRUE(listScans(s.get(), &list, &err)) << err;
  ASSERT_EQ(list.size(), 2u);
  same(1, list[1].RecordSet);
  ASSERT_TRUE(addScan(s.get(), scans[2], "2027-01-01T00:00:00Z", &added, &err)) << err;
  ASSERT_TRUE(commit(s.get(), &err)) << err;
  list.clear();
  ASSERT_TRUE(listScans(s.get(), &list, &err)) << err;
  ASSERT_EQ(list.size(), 3u);
  for (size_t k = 0; k < 3; ++k) same(k, list[k].RecordSet);
  const int64_t occurrences = count(path, "occurrence");
  EXPECT_EQ(occurrences, 90000);
  ASSERT_TRUE(begin(s.get(), &err)) << err;
  ASSERT_TRUE(addScan(
      s.get(), scan(std::string(64, 'd'), "HOST04", "2026-12-01T10:00:00Z", records(40000, 4)),
      "2027-01-01T00:00:00Z", &added, &err))
      << err;
  ASSERT_TRUE(addScan(
      s.get(), scan(std::string(64, 'e'), "HOST04", "2026-12-02T10:00:00Z", records(40000, 5)),
      "2027-01-01T00:00:00Z", &added, &err))
      << err;
  rollback(s.get());
  // Nothing of the rolled-back batch comes with the next one either.
  ASSERT_TRUE(put(
      s.get(), {scan(std::string(64, 'f'), "HOST05", "2026-12-01T10:00:00Z", records(3, 6))}, &err))
      << err;
  s.reset();
  EXPECT_EQ(count(path, "occurrence"), occurrences + 3);
  EXPECT_EQ(count(path, "scan"), 4);
}

// Facts the store holds from an earlier run (not in the writer's memory)
// are found again whatever came just before them, new facts or held ones,
// and never stored twice.
TEST(SqliteStore, FactsHeldBeforeAreFoundAgainAmongNewOnes) {
  testfs::TempDir dir;
  const std::string path = dir / "inv.db";
  std::string err;
  auto cert = [](char c, const char* where = "Windows Certificate Store") {
    return certificate(std::string(64, c), where);
  };
  {
    std::unique_ptr<Store> s;
    ASSERT_TRUE(open(path, &s, &err)) << err;
    ASSERT_TRUE(put(s.get(),
                    {scan(std::string(64, 'a'), "HOST01", "2026-11-01T10:00:00Z",
                          {cert('1'), cert('2'), endpoint("10.0.0.1:443")})},
                    &err))
        << err;
  }
  const std::vector<Record> mixed = {cert('3'),
                                     cert('1'),
                                     cert('4'),
                                     cert('2', "Selected certificate directory: x.pem"),
                                     endpoint("10.0.0.2:443"),
                                     endpoint("10.0.0.1:443"),
                                     cert('2')};
  {
    std::unique_ptr<Store> s;
    ASSERT_TRUE(open(path, &s, &err)) << err;
    ASSERT_TRUE(put(s.get(),
                    {scan(std::string(64, 'b'), "HOST02", "2026-12-01T10:00:00Z", mixed),
                     scan(std::string(64, 'c'), "HOST01", "2026-12-01T10:00:00Z", mixed)},
                    &err))
        << err;
    std::vector<ScanHeader> list;
    ASSERT_TRUE(listScans(s.get(), &list, &err)) << err;
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].RecordSet, list[2].RecordSet);
    std::vector<Record> got;
    ASSERT_TRUE(loadRecords(s.get(), list[1].RecordSet, &got, &err)) << err;
    EXPECT_EQ(recordSetKey(got), recordSetKey(mixed));
  }
  EXPECT_EQ(count(path, "certificate"), 4);
  EXPECT_EQ(count(path, "endpoint"), 2);
  EXPECT_EQ(count(path, "place"), 2);
  EXPECT_EQ(count(path, "machine"), 2);
  EXPECT_EQ(count(path, "occurrence"), 3 + 7);
}

// A scan whose bytes the store holds is not added again, however it comes:
// with records, or pointing at a record set the store holds (the usual
// next month), and for its machine or under a name the store has never
// seen; nothing of it is written.
TEST(SqliteStore, AScanHeldAlreadyWritesNothing) {
  testfs::TempDir dir;
  const std::string path = dir / "inv.db";
  std::string err;
  const std::vector<Record> records = {
      certificate(std::string(64, '1'), "Windows Certificate Store")};
  std::unique_ptr<Store> s;
  ASSERT_TRUE(open(path, &s, &err)) << err;
  ASSERT_TRUE(
      put(s.get(), {scan(std::string(64, 'a'), "HOST01", "2026-11-01T10:00:00Z", records)}, &err))
      << err;
  std::vector<ScanHeader> list;
  ASSERT_TRUE(listScans(s.get(), &list, &err)) << err;
  ASSERT_EQ(list.size(), 1u);
  for (const char* machine : {"HOST01", "HOST77"}) {
    for (bool shared : {false, true}) {
      Scan again = scan(std::string(64, 'a'), machine, "2026-11-01T10:00:00Z", records);
      if (shared) {
        again.Records.clear();
        again.RecordSet = list[0].RecordSet;
      }
      ASSERT_TRUE(begin(s.get(), &err)) << err;
      bool added = true;
      ASSERT_TRUE(addScan(s.get(), again, "2027-01-01T00:00:00Z", &added, &err)) << err;
      EXPECT_FALSE(added) << machine << " " << shared;
      ASSERT_TRUE(commit(s.get(), &err)) << err;
    }
  }
  // And a new scan that shares the set is added, once.
  Scan next = scan(std::string(64, 'b'), "HOST01", "2026-12-01T10:00:00Z", {});
  next.RecordSet = list[0].RecordSet;
  ASSERT_TRUE(put(s.get(), {next, next}, &err)) << err;
  s.reset();
  EXPECT_EQ(count(path, "scan"), 2);
  EXPECT_EQ(count(path, "machine"), 1);
  EXPECT_EQ(count(path, "record_set"), 1);
  EXPECT_EQ(count(path, "occurrence"), 1);
}

// The records of a set as loadRecordSets gives them, each occurrence made
// of the facts it names, as loadRecords gives them.
std::vector<Record> recordsOf(const RecordSets& sets, int64_t id) {
  std::vector<Record> out;
  for (const Occurrence& o : sets.Sets.at(id)) {
    Record r;
    r.Endpoint = o.Endpoint.Held;
    if (r.Endpoint) {
      if (auto e = sets.Endpoints.find(o.Endpoint.Id); e != sets.Endpoints.end()) r.Tls = e->second;
    } else {
      CertificateRecord& c = r.Certificate;
      if (auto f = sets.Certificates.find(o.Certificate.Id);
          o.Certificate.Held && f != sets.Certificates.end()) {
        c.Fingerprint = f->second.Fingerprint;
        c.Algorithm = f->second.Algorithm;
        c.Evidence = f->second.Evidence;
        c.Subject = f->second.Subject;
        c.NotAfterDate = f->second.NotAfterDate;
      }
      if (auto p = sets.Places.find(o.Place.Id); o.Place.Held && p != sets.Places.end()) {
        c.Service = p->second.Service;
        c.Protocol = p->second.Protocol;
        c.Suite = p->second.Suite;
        c.Source = p->second.Source;
      }
    }
    out.push_back(r);
  }
  return out;
}

void expectSameRecords(const std::vector<Record>& got, const std::vector<Record>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const Record &a = got[i], &b = want[i];
    EXPECT_EQ(a.Endpoint, b.Endpoint) << i;
    EXPECT_EQ(std::tie(a.Tls.Target, a.Tls.Protocol, a.Tls.Suite, a.Tls.Group),
              std::tie(b.Tls.Target, b.Tls.Protocol, b.Tls.Suite, b.Tls.Group))
        << i;
    const CertificateRecord &x = a.Certificate, &y = b.Certificate;
    EXPECT_EQ(std::tie(x.Fingerprint, x.Algorithm, x.Evidence, x.Subject, x.NotAfterDate, x.Service,
                       x.Protocol, x.Suite, x.Source),
              std::tie(y.Fingerprint, y.Algorithm, y.Evidence, y.Subject, y.NotAfterDate, y.Service,
                       y.Protocol, y.Suite, y.Source))
        << i;
  }
}

// Many record sets at once give each set's records as loadRecords does,
// each fact once: a few sets (asked for by their key) and many (one pass
// over the table), by the engine's query and set by set (an engine without
// one), with facts the occurrences name that the store does not hold.
TEST(SqliteStore, RecordSetsAtOnceAreTheSetsRecords) {
  testfs::TempDir dir;
  const std::string path = dir / "inv.db";
  std::string err;
  std::unique_ptr<Store> s;
  ASSERT_TRUE(open(path, &s, &err)) << err;
  // 100 machines of three shared certificates, one of their own and an
  // endpoint; every tenth with a post-quantum group.
  std::vector<Scan> scans;
  for (int m = 0; m < 100; ++m) {
    char fp[65];
    std::snprintf(fp, sizeof fp, "%064d", 1000 + m);
    const std::string name = "HOST" + std::to_string(m);
    char sha[65];
    std::snprintf(sha, sizeof sha, "%064x", m + 1);
    scans.push_back(
        scan(sha, name, "2026-11-01T10:00:00Z",
             {certificate(std::string(64, '1'), "Selected certificate directory: a.pem"),
              certificate(fp, "Selected certificate directory: own.pem"),
              endpoint("10.0.1." + std::to_string(m) + ":443", m % 10 == 0 ? "X25519MLKEM768" : ""),
              certificate(std::string(64, '2'), "Selected certificate directory: b.pem"),
              certificate(std::string(64, '1'), "Selected certificate directory: c.pem")}));
  }
  ASSERT_TRUE(put(s.get(), scans, &err)) << err;
  s.reset();
  // An occurrence of a certificate and one of an endpoint the store does
  // not hold (rows edited): their texts come back empty.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE occurrence SET certificate_id = 9999 WHERE position = 1 AND "
                         "record_set_id = (SELECT min(record_set_id) FROM occurrence);"
                         "UPDATE occurrence SET endpoint_id = 9998 WHERE position = 2 AND "
                         "record_set_id = (SELECT max(record_set_id) FROM occurrence);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(open(path, &s, &err)) << err;
  std::vector<ScanHeader> list;
  ASSERT_TRUE(listScans(s.get(), &list, &err)) << err;
  ASSERT_EQ(list.size(), 100u);
  std::vector<int64_t> all;
  for (const ScanHeader& h : list) all.push_back(h.RecordSet);
  const std::vector<int64_t> few = {all[0], all[99], all[0], 424242};  // again, and none
  Backend setBySet = *s->backend;
  setBySet.loadRecordSets = nullptr;
  const Backend* engine = s->backend;
  for (const Backend* backend : {engine, static_cast<const Backend*>(&setBySet)}) {
    const std::vector<int64_t>* cases[] = {&few, &all};
    for (const std::vector<int64_t>* ids : cases) {
      SCOPED_TRACE(std::string(backend == engine ? "engine's query, " : "set by set, ") +
                   std::to_string(ids->size()) + " sets");
      s->backend = backend;
      RecordSets got;
      ASSERT_TRUE(loadRecordSets(s.get(), *ids, &got, &err)) << err;
      s->backend = engine;
      for (int64_t id : *ids) {
        std::vector<Record> want;
        ASSERT_TRUE(loadRecords(s.get(), id, &want, &err)) << err;
        expectSameRecords(recordsOf(got, id), want);
      }
      // The shared certificates and places once for all sets.
      EXPECT_LE(got.Certificates.size(), 2u + 100u);
      EXPECT_LE(got.Places.size(), 4u);
      // A second call adds the sets it lacks and keeps the ones it has.
      const size_t had = got.Sets.size();
      s->backend = backend;
      ASSERT_TRUE(loadRecordSets(s.get(), {all[50]}, &got, &err)) << err;
      s->backend = engine;
      EXPECT_EQ(got.Sets.size(), had + (ids == &few ? 1 : 0));
      std::vector<Record> want;
      ASSERT_TRUE(loadRecords(s.get(), all[50], &want, &err)) << err;
      expectSameRecords(recordsOf(got, all[50]), want);
    }
  }
  // The edited rows: a certificate record without its certificate's texts,
  // an endpoint record without any.
  std::vector<Record> first, last;
  ASSERT_TRUE(loadRecords(s.get(), all[0], &first, &err)) << err;
  ASSERT_TRUE(loadRecords(s.get(), all[99], &last, &err)) << err;
  EXPECT_EQ(first[1].Certificate.Fingerprint, "");
  EXPECT_EQ(first[1].Certificate.Service, "Selected certificate directory: own.pem");
  EXPECT_TRUE(last[2].Endpoint);
  EXPECT_EQ(last[2].Tls.Target, "");
}

// A machine scanned again with nothing changed adds a scan row, not its
// records again; the same certificate on two machines is one row.
TEST(SqliteStore, RepeatedFactsAreKeptOnce) {
  testfs::TempDir dir;
  const std::string path = dir / "inv.db";
  std::string err;
  std::vector<Record> records = {
      certificate(std::string(64, '1'), "Selected certificate directory: a.pem"),
      certificate(std::string(64, '2'), "Selected certificate directory: b.pem"),
      endpoint("10.0.0.1:443")};
  std::vector<Record> other = records;
  other.pop_back();
  {
    std::unique_ptr<Store> s;
    ASSERT_TRUE(open(path, &s, &err)) << err;
    ASSERT_TRUE(put(s.get(),
                    {scan(std::string(64, 'a'), "HOST01", "2026-11-01T10:00:00Z", records),
                     scan(std::string(64, 'b'), "HOST01", "2026-12-01T10:00:00Z", records),
                     scan(std::string(64, 'c'), "HOST02", "2026-12-01T10:00:00Z", other)},
                    &err))
        << err;
    // The same bytes again are not a new scan.
    bool added = true;
    ASSERT_TRUE(begin(s.get(), &err));
    ASSERT_TRUE(addScan(s.get(), scan(std::string(64, 'a'), "HOST09", "", {}),
                        "2027-01-01T00:00:00Z", &added, &err));
    EXPECT_FALSE(added);
    ASSERT_TRUE(commit(s.get(), &err));
  }
  EXPECT_EQ(count(path, "scan"), 3);
  EXPECT_EQ(count(path, "record_set"), 2);
  EXPECT_EQ(count(path, "occurrence"), 5);
  EXPECT_EQ(count(path, "certificate"), 2);
  EXPECT_EQ(count(path, "endpoint"), 1);
  EXPECT_EQ(count(path, "machine"), 2);
}

TEST(SqliteStore, ARolledBackBatchLeavesNothing) {
  testfs::TempDir dir;
  const std::string path = dir / "inv.db";
  std::string err;
  auto cert = [](char c) { return certificate(std::string(64, c), "Windows Certificate Store"); };
  std::unique_ptr<Store> s;
  ASSERT_TRUE(open(path, &s, &err)) << err;
  // Every index a new store has stays whatever a batch does.
  const std::string indexes = "sqlite_schema WHERE type = 'index' AND sql IS NOT NULL";
  const int64_t made = count(path, indexes);
  EXPECT_EQ(made, 3);
  ASSERT_TRUE(begin(s.get(), &err));
  bool added = false;
  ASSERT_TRUE(addScan(
      s.get(), scan(std::string(64, 'a'), "HOST01", "2026-11-01T10:00:00Z", {cert('1'), cert('2')}),
      "2027-01-01T00:00:00Z", &added, &err));
  rollback(s.get());
  EXPECT_EQ(count(path, indexes), made);
  // Ids remembered from the rolled-back batch must not be used again: here
  // the second certificate's would now name another one.
  ASSERT_TRUE(put(s.get(),
                  {scan(std::string(64, 'b'), "HOST01", "2026-11-01T10:00:00Z",
                        {cert('3'), cert('4'), cert('2')})},
                  &err))
      << err;
  std::vector<ScanHeader> list;
  ASSERT_TRUE(listScans(s.get(), &list, &err));
  ASSERT_EQ(list.size(), 1u);
  Scan got;
  ASSERT_TRUE(loadScan(s.get(), list[0].Id, &got, &err)) << err;
  ASSERT_EQ(got.Records.size(), 3u);
  EXPECT_EQ(got.Records[2].Certificate.Fingerprint, std::string(64, '2'));
  s.reset();
  EXPECT_EQ(count(path, "certificate"), 3);
  EXPECT_EQ(count(path, "occurrence"), 3);
  EXPECT_EQ(count(path, indexes), made);
}

TEST(SqliteStore, WhatIsNotAStoreIsRefusedAndLeftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"text", [](const std::string& p) { ASSERT_TRUE(testfs::writeFile(p, "not a database\n")); },
       "not a Korvanel inventory store; left as it was"},
      {"foreign",
       [](const std::string& p) { execSql(p, "CREATE TABLE t(x); INSERT INTO t VALUES(1)"); },
       "not a Korvanel inventory store; left as it was"},
      {"version",
       [](const std::string& p) {
         std::string err;
         {
           std::unique_ptr<Store> s;
           ASSERT_TRUE(open(p, &s, &err)) << err;
         }
         execSql(p, "UPDATE store_info SET value = '7' WHERE key = 'schema_version'");
       },
       "an inventory store of schema version 7, but this program reads version 2"},
  };
  for (const Case& c : cases) {
    testfs::TempDir dir;
    const std::string path = dir / "inv.db";
    c.make(path);
    const std::string before = testfs::readFile(path);
    std::unique_ptr<Store> s;
    std::string err;
    EXPECT_FALSE(open(path, &s, &err)) << c.name;
    EXPECT_NE(err.find(c.error), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(err.find(path), 0u) << c.name << ": " << err;
    EXPECT_EQ(testfs::readFile(path), before) << c.name;
  }
}

TEST(SqliteStore, AnEmptyFileBecomesAStore) {
  testfs::TempDir dir;
  const std::string path = dir / "inv.db";
  ASSERT_TRUE(testfs::writeFile(path, ""));
  std::unique_ptr<Store> s;
  std::string err;
  ASSERT_TRUE(open(path, &s, &err)) << err;
  s.reset();
  ASSERT_TRUE(open(path, &s, &err)) << err;
}

TEST(SqliteStore, AMissingFolderIsAnError) {
  testfs::TempDir dir;
  std::unique_ptr<Store> s;
  std::string err;
  EXPECT_FALSE(open(testfs::join(dir / "missing", "inv.db"), &s, &err));
  EXPECT_NE(err.find("missing"), std::string::npos) << err;
}

// The tables and rows of a store as the version before this one wrote it:
// one scan of one endpoint, no group.
const char kVersion1Tables[] = R"sql(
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
  UNIQUE (target, protocol, suite_id)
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
CREATE TABLE occurrence (
  record_set_id INTEGER NOT NULL REFERENCES record_set(id),
  position INTEGER NOT NULL,
  certificate_id INTEGER REFERENCES certificate(id),
  place_id INTEGER REFERENCES place(id),
  endpoint_id INTEGER REFERENCES endpoint(id),
  PRIMARY KEY (record_set_id, position),
  CHECK ((certificate_id IS NULL) = (place_id IS NULL)),
  CHECK ((certificate_id IS NULL) <> (endpoint_id IS NULL))
);
CREATE INDEX occurrence_certificate ON occurrence(certificate_id);
CREATE INDEX occurrence_endpoint ON occurrence(endpoint_id);
CREATE TABLE scan (
  id INTEGER PRIMARY KEY,
  sha256 TEXT NOT NULL UNIQUE,
  machine_id INTEGER NOT NULL REFERENCES machine(id),
  path TEXT NOT NULL,
  named INTEGER NOT NULL,
  format TEXT NOT NULL CHECK (format IN ('json', 'csv')),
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
)sql";

void makeVersion1Store(const std::string& path, const std::string& setKey) {
  execSql(path, std::string(kVersion1Tables) +
                    "INSERT INTO store_info VALUES ('format', 'korvanel-inventory'), "
                    "('schema_version', '1');"
                    "INSERT INTO machine VALUES (1, 'HOST01');"
                    "INSERT INTO algorithm VALUES (1, 'TLS_AES_128_GCM_SHA256');"
                    "INSERT INTO endpoint VALUES (1, '10.0.0.1:443', 'TLS 1.3', 1);"
                    "INSERT INTO record_set VALUES (1, '" +
                    setKey +
                    "', 1);"
                    "INSERT INTO occurrence VALUES (1, 0, NULL, NULL, 1);"
                    "INSERT INTO scan VALUES (1, '" +
                    std::string(64, 'a') +
                    "', 1, 'nov/HOST01.json', 0, 'json', 99, '2026-11-01T10:00:00Z', "
                    "'windows/amd64', '2026-11-02T00:00:00Z', 1);"
                    "INSERT INTO scan_warning VALUES (1, 0, 'a warning');"
                    "PRAGMA application_id = 1263947313; PRAGMA user_version = 1;"
                    "PRAGMA journal_mode = WAL;");
}

int64_t pragma(const std::string& path, const std::string& name) {
  return queryInt(path, "PRAGMA " + name);
}

// Last month's store keeps its history: it is upgraded where it is, its
// scans read back as they were, its record sets keep their names (so that
// an unchanged month still shares them), and the endpoint's group is now
// part of its key.
TEST(SqliteStore, AStoreOfTheVersionBeforeIsUpgradedInPlace) {
  testfs::TempDir dir;
  const std::string path = dir / "inv.db";
  const std::vector<Record> records = {endpoint("10.0.0.1:443")};
  makeVersion1Store(path, recordSetKey(records));
  std::string err;
  {
    std::unique_ptr<Store> s;
    ASSERT_TRUE(open(path, &s, &err)) << err;
    std::vector<ScanHeader> list;
    ASSERT_TRUE(listScans(s.get(), &list, &err)) << err;
    ASSERT_EQ(list.size(), 1u);
    Scan got;
    ASSERT_TRUE(loadScan(s.get(), list[0].Id, &got, &err)) << err;
    EXPECT_EQ(got.Path, "nov/HOST01.json");
    EXPECT_EQ(got.Warnings, std::vector<std::string>{"a warning"});
    ASSERT_EQ(got.Records.size(), 1u);
    EXPECT_EQ(got.Records[0].Tls.Target, "10.0.0.1:443");
    EXPECT_EQ(got.Records[0].Tls.Group, "");
    Scan same = scan(std::string(64, 'b'), "HOST01", "2026-12-01T10:00:00Z", records);
    Scan cbom = scan(std::string(64, 'c'), "HOST01", "2026-12-01T10:00:00Z",
                     {endpoint("10.0.0.1:443", "X25519MLKEM768")});
    cbom.Cbom = true;
    cbom.Document = "{}";
    ASSERT_TRUE(put(s.get(), {same, cbom}, &err)) << err;
  }
  EXPECT_EQ(count(path, "record_set"), 2);
  EXPECT_EQ(count(path, "endpoint"), 2);
  EXPECT_EQ(count(path, "scan_document"), 1);
  EXPECT_EQ(count(path, "scan_warning"), 1);
  EXPECT_EQ(count(path, "store_info WHERE key = 'schema_version' AND value = '2'"), 1);
  EXPECT_EQ(pragma(path, "user_version"), kSchemaVersion);
  // Opened again, it is a store of this version as it is.
  std::unique_ptr<Store> s;
  ASSERT_TRUE(open(path, &s, &err)) << err;
  std::vector<ScanHeader> list;
  ASSERT_TRUE(listScans(s.get(), &list, &err)) << err;
  EXPECT_EQ(list.size(), 3u);
}

}  // namespace
}  // namespace store
