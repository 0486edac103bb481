#include "report/store_io.h"

#include <chrono>
#include <map>
#include <set>

#include "certs/asset.h"
#include "inventory/evidence_text.h"
#include "inventory/utc_time.h"
#include "platform/console.h"
#include "platform/read_file.h"
#include "report/agent_cbom.h"
#include "report/evidence_reader.h"

namespace report {
namespace {

// A batch is committed once it holds this many scans or input bytes (with
// -skip-bad), so that a large fleet does not wait on one commit per file
// and a killed ingest loses at most one batch.
constexpr size_t kBatchScans = 512;
constexpr uint64_t kBatchBytes = 256u << 20;

std::string ownCbomNote(const std::string& path) {
  return "Passed over: " + path + ": a CBOM of " + kProgram + " (its own output), not evidence";
}

}  // namespace

bool isCalendarDate(const std::string& text) {
  return text.size() == 10 && inventory::parseUtcDate(text, nullptr);
}

store::Scan scanOfDocument(const Part& part, const std::string& sha256, const Document& doc) {
  store::Scan scan;
  scan.Sha256 = sha256;
  scan.Machine = part.Machine;
  scan.Path = part.Path;
  scan.Named = part.Named;
  scan.Csv = doc.Csv;
  scan.Size = part.Size;
  scan.ScannedAt = doc.ScannedAt;
  scan.Platform = doc.Platform;
  scan.Warnings.assign(doc.Warnings.begin(), doc.Warnings.end());
  scan.Records.reserve(doc.Records.size());
  for (const Record& r : doc.Records) {
    store::Record out;
    if (r.Fingerprint.empty()) {
      // The rest of an endpoint record is fixed: its algorithm is its
      // suite, its source and evidence the agent's texts.
      out.Endpoint = true;
      out.Tls = {std::string(r.Service), std::string(r.Protocol), std::string(r.Suite)};
    } else {
      out.Certificate = {
          std::string(r.Fingerprint), std::string(r.Algorithm),    std::string(r.Evidence),
          std::string(r.Subject),     std::string(r.NotAfterDate), std::string(r.Service),
          std::string(r.Protocol),    std::string(r.Suite),        std::string(r.Source)};
    }
    scan.Records.push_back(std::move(out));
  }
  return scan;
}

store::Scan scanOfAgentCbom(const Input& input, const std::string& sha256, std::string_view bytes,
                            const AgentCbom& cbom) {
  const cbom::Machine& run = cbom.Inv.Machines.begin()->second;
  store::Scan scan;
  scan.Sha256 = sha256;
  scan.Machine = cbomMachine(input, run);
  scan.Path = input.Path;
  scan.Named = input.Named;
  scan.Cbom = true;
  scan.Size = bytes.size();
  scan.ScannedAt = run.ScannedAt;
  scan.Platform = run.Platform;
  scan.Warnings = run.Warnings;
  // Its endpoints, with the group each negotiated, for those who query the
  // store; the report reads the document itself.
  for (const auto& [key, e] : cbom.Inv.Endpoints) {
    store::Record r;
    r.Endpoint = true;
    r.Tls = {e.Target, "TLS " + e.Version, e.Suite, e.Group};
    scan.Records.push_back(std::move(r));
  }
  scan.Document = std::string(bytes);
  return scan;
}

namespace {

// The evidence of a stored scan, its texts pointing into scan and records.
Document documentOfScan(const store::Scan& scan, const std::vector<store::Record>& records) {
  Document doc;
  doc.Csv = scan.Csv;
  doc.ScannedAt = scan.ScannedAt;
  doc.Platform = scan.Platform;
  for (const std::string& w : scan.Warnings) doc.Warnings.push_back(w);
  doc.Records.reserve(records.size());
  for (const store::Record& r : records) {
    Record out;
    if (r.Endpoint) {
      out.Service = r.Tls.Target;
      out.Protocol = r.Tls.Protocol;
      out.Suite = r.Tls.Suite;
      out.Algorithm = r.Tls.Suite;
      out.Source = inventory::kTlsSource;
      out.Evidence = inventory::kEndpointEvidence;
    } else {
      const store::CertificateRecord& c = r.Certificate;
      out.Service = c.Service;
      out.Protocol = c.Protocol;
      out.Suite = c.Suite;
      out.Algorithm = c.Algorithm;
      out.Source = c.Source;
      out.Fingerprint = c.Fingerprint;
      out.Evidence = c.Evidence;
      out.Subject = c.Subject;
      out.NotAfterDate = c.NotAfterDate;
    }
    doc.Records.push_back(out);
  }
  return doc;
}

}  // namespace

bool ingest(store::Store* s, const std::vector<Input>& inputs, bool skipBad, IngestResult* result,
            std::string* err) {
  Reader reader;
  std::string buffer;
  const std::string ingestedAt = inventory::rfc3339(std::chrono::system_clock::now());
  bool open = false;
  size_t batchScans = 0;
  uint64_t batchBytes = 0;
  auto bad = [&](const Input& input, const std::string& e) {
    platform::writeStderr("Bad input: " + e + "\n");
    std::string prefix = input.Path + ": ";
    result->Skipped.push_back({input.Path, e.starts_with(prefix) ? e.substr(prefix.size()) : e});
    ++result->Bad;
  };
  for (const Input& input : inputs) {
    std::string e;
    if (!platform::readFileCapped(input.Path, kMaxEvidenceBytes + 1, &buffer, &e)) {
      bad(input, e);
      continue;
    }
    const size_t size = buffer.size();
    std::string_view bytes(buffer.data(), size);
    if (isCbomOf(withoutBom(bytes), kProgram)) {
      platform::writeStderr(ownCbomNote(input.Path) + "\n");
      ++result->Passed;
      continue;
    }
    if (size > kMaxEvidenceBytes) {
      bad(input, input.Path + ": larger than 64 MiB");
      continue;
    }
    const std::string sha256 = certs::sha256Hex(bytes);
    bool found = false;
    if (!store::hasScan(s, sha256, &found, err)) {
      if (open) store::rollback(s);
      return false;
    }
    if (found) {
      ++result->Known;
      continue;
    }
    buffer.append(kReadPadding, '\0');
    std::string_view data = withoutBom(std::string_view(buffer.data(), size));
    Part part;
    part.Path = input.Path;
    part.Machine = input.Machine;
    part.Named = input.Named;
    part.Size = size;
    store::Scan scan;
    std::string fault;
    if (const size_t padded = buffer.size() - (size - data.size()); isCbom(data, padded)) {
      AgentCbom cbom;
      if (!readAgentCbom(data, padded, &cbom, &fault)) {
        bad(input, input.Path + ": " + fault);
        continue;
      }
      scan = scanOfAgentCbom(input, sha256, std::string_view(buffer.data(), size), cbom);
    } else {
      Document doc;
      if (!readEvidence(&reader, std::string_view(buffer.data(), size), buffer.size(), &doc,
                        &fault)) {
        bad(input, input.Path + ": " + fault);
        continue;
      }
      scan = scanOfDocument(part, sha256, doc);
    }
    if (!open) {
      if (!store::begin(s, err)) return false;
      open = true;
    }
    bool added = false;
    if (!store::addScan(s, scan, ingestedAt, &added, err)) {
      store::rollback(s);
      return false;
    }
    if (!added) {
      ++result->Known;
      continue;
    }
    ++result->Added;
    ++batchScans;
    batchBytes += size;
    if (skipBad && (batchScans >= kBatchScans || batchBytes >= kBatchBytes)) {
      if (!store::commit(s, err)) {
        store::rollback(s);
        return false;
      }
      open = false;
      batchScans = 0;
      batchBytes = 0;
    }
  }
  if (!open) return true;
  if (result->Bad > 0 && !skipBad) {
    store::rollback(s);
    result->Added = 0;
    return true;
  }
  if (!store::commit(s, err)) {
    store::rollback(s);
    return false;
  }
  return true;
}

namespace {

bool listOnce(StoreReader* r, std::string* err) {
  if (r->Listed) return true;
  if (!store::listScans(r->Db, &r->All, err)) return false;
  r->Listed = true;
  return true;
}

// Adds a stored scan to the fleet, reading from the store only what the
// reader does not hold yet.
bool addStoredScan(StoreReader* r, const store::ScanHeader& h, Fleet* fleet, std::string* err) {
  auto it = r->Scans.find(h.Id);
  if (it == r->Scans.end()) {
    store::Scan scan;
    if (!store::loadScan(r->Db, h.Id, &scan, err, false)) return false;
    if (scan.Cbom) {
      // Read again as a plain run reads it, from the bytes it came as.
      std::string& bytes = scan.Document;
      const size_t size = bytes.size();
      bytes.append(kReadPadding, '\0');
      const std::string_view data = withoutBom(std::string_view(bytes.data(), size));
      AgentCbom cbom;
      std::string fault;
      if (!readAgentCbom(data, bytes.size() - (size - data.size()), &cbom, &fault)) {
        *err = "scan " + std::to_string(h.Id) + " (" + scan.Path + "): " + fault;
        return false;
      }
      r->Cboms.emplace(h.Id, std::move(cbom));
      scan.Document.clear();
      scan.Document.shrink_to_fit();
    }
    it = r->Scans.emplace(h.Id, std::move(scan)).first;
  }
  const store::Scan& scan = it->second;
  Part part;
  part.Path = scan.Path;
  part.Machine = scan.Machine;
  part.Named = scan.Named;
  part.Size = scan.Size;
  part.Sha256 = scan.Sha256;
  if (scan.Cbom) {
    addAgentCbom(fleet, std::move(part), r->Cboms.at(h.Id));
    return true;
  }
  auto set = r->RecordSets.find(h.RecordSet);
  if (set == r->RecordSets.end()) {
    std::vector<store::Record> records;
    if (!store::loadRecords(r->Db, h.RecordSet, &records, err)) return false;
    set = r->RecordSets.emplace(h.RecordSet, std::move(records)).first;
  }
  addDocument(fleet, std::move(part), documentOfScan(scan, set->second));
  return true;
}

}  // namespace

bool loadFleet(store::Store* s, const std::string& asOf, Fleet* fleet, size_t* scans,
               std::string* err) {
  StoreReader r;
  r.Db = s;
  return loadFleet(&r, asOf, fleet, scans, err);
}

bool loadFleet(StoreReader* r, const std::string& asOf, Fleet* fleet, size_t* scans,
               std::string* err) {
  if (!listOnce(r, err)) return false;
  const std::vector<store::ScanHeader>& all = r->All;
  const std::string until = asOf.empty() ? "" : asOf + "T23:59:59Z";
  // By machine: the latest time and its scans; the smallest SHA-256 of the
  // scans without a time.
  struct Choice {
    std::string Latest;
    std::vector<const store::ScanHeader*> Timed;
    const store::ScanHeader* Timeless = nullptr;
  };
  std::map<std::string, Choice> byMachine;
  for (const store::ScanHeader& h : all) {
    // A scan without a time of its own (CSV) is dated by its ingest.
    if (!until.empty() && (h.ScannedAt.empty() ? h.IngestedAt : h.ScannedAt) > until) continue;
    Choice& c = byMachine[h.Machine];
    if (h.ScannedAt.empty()) {
      if (!c.Timeless || h.Sha256 < c.Timeless->Sha256) c.Timeless = &h;
    } else if (c.Timed.empty() || h.ScannedAt > c.Latest) {
      c.Latest = h.ScannedAt;
      c.Timed.assign(1, &h);
    } else if (h.ScannedAt == c.Latest) {
      c.Timed.push_back(&h);
    }
  }
  *scans = 0;
  for (const auto& [machine, c] : byMachine) {
    std::vector<const store::ScanHeader*> chosen = c.Timed;
    if (chosen.empty() && c.Timeless) chosen.push_back(c.Timeless);
    for (const store::ScanHeader* h : chosen) {
      if (!addStoredScan(r, *h, fleet, err)) return false;
      ++*scans;
    }
  }
  finish(fleet, [](const Part& part, std::string* sha256) {
    *sha256 = part.Sha256;
    return !sha256->empty();
  });
  return true;
}

}  // namespace report

namespace report {

bool loadTrend(StoreReader* r, const std::string& asOf, std::vector<TrendMonth>* out,
               std::string* err) {
  if (!listOnce(r, err)) return false;
  const std::vector<store::ScanHeader>& all = r->All;
  const std::string until = asOf.empty() ? "" : asOf + "T23:59:59Z";
  std::map<std::string, std::set<std::string>> machinesByMonth;
  for (const store::ScanHeader& h : all) {
    if (h.ScannedAt.size() < 7 || (!until.empty() && h.ScannedAt > until)) continue;
    machinesByMonth[h.ScannedAt.substr(0, 7)].insert(h.Machine);
  }
  out->clear();
  for (const auto& [month, machines] : machinesByMonth) {
    std::string end = lastDayOfMonth(month);
    if (!asOf.empty() && asOf < end) end = asOf;
    Fleet fleet;
    size_t scans = 0;
    if (!loadFleet(r, end, &fleet, &scans, err)) return false;
    TrendMonth row;
    row.Month = month;
    row.Machines = machines.size();
    countTrend(fleet.Inv, &row);
    out->push_back(row);
  }
  return true;
}

}  // namespace report
