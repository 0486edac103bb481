#include "report/store_io.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "certs/asset.h"
#include "inventory/evidence_text.h"
#include "inventory/utc_time.h"
#include "platform/console.h"
#include "platform/read_file.h"
#include "report/agent_cbom.h"
#include "report/evidence_reader.h"
#include "report/ordered_work.h"
#include "text/text.h"

namespace report {
namespace {

// A batch is committed once it holds this many scans or input bytes (with
// -skip-bad), so that a large fleet does not wait on one commit per file
// and a killed ingest loses at most one batch.
constexpr size_t kBatchScans = 512;
constexpr uint64_t kBatchBytes = 256u << 20;

// The trend's months made at once: each holds a fleet's model while it is
// counted.
constexpr size_t kTrendThreads = 4;

// Above this, an ingest slot's buffers are given back once its input is
// added, so that a few large files do not keep their room in every slot.
constexpr size_t kKeptSlotBytes = 8u << 20;

// Where the value of an evidence file's "assets" key is, when it is an
// array: [*from, *to) of data. The key is the first ',"assets":' (no string
// can hold it: its quote is not escaped), and the array ends at the
// bracket that closes it outside any string.
bool assetsArray(std::string_view data, size_t* from, size_t* to) {
  constexpr std::string_view kKey = ",\"assets\":[";
  const size_t at = data.find(kKey);
  if (at == std::string_view::npos) return false;
  size_t depth = 0;
  bool inString = false;
  for (size_t i = at + kKey.size() - 1; i < data.size(); ++i) {
    if (inString) {
      // Most of the bytes are in strings: on to the next quote at once. It
      // ends the string unless an odd run of backslashes escapes it (the
      // run cannot start before i, the byte after the last quote).
      const void* quote = std::memchr(data.data() + i, '"', data.size() - i);
      if (!quote) return false;
      const size_t q = static_cast<size_t>(static_cast<const char*>(quote) - data.data());
      size_t run = q;
      while (run > i && data[run - 1] == '\\') --run;
      if ((q - run) % 2 == 0) inString = false;
      i = q;
      continue;
    }
    const char c = data[i];
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if ((c == ']' || c == '}') && --depth == 0) {
      *from = at + kKey.size() - 1;
      *to = i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

size_t StoreReader::AddressHash::operator()(const Record& r) const {
  size_t h = 0;
  for (std::string_view f : {r.Service, r.Protocol, r.Suite, r.Algorithm, r.Source, r.Fingerprint,
                             r.Evidence, r.Subject, r.NotAfterDate}) {
    h = h * 1000003u ^ std::hash<const void*>()(f.data()) ^ f.size();
  }
  return h;
}

bool StoreReader::SameAddresses::operator()(const Record& a, const Record& b) const {
  auto same = [](std::string_view x, std::string_view y) {
    return x.data() == y.data() && x.size() == y.size();
  };
  return same(a.Service, b.Service) && same(a.Protocol, b.Protocol) && same(a.Suite, b.Suite) &&
         same(a.Algorithm, b.Algorithm) && same(a.Source, b.Source) &&
         same(a.Fingerprint, b.Fingerprint) && same(a.Evidence, b.Evidence) &&
         same(a.Subject, b.Subject) && same(a.NotAfterDate, b.NotAfterDate);
}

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

// What a worker made of one input, for the calling thread to add.
struct Prepared {
  // Failed: the input's SHA-256 could not be made, an error of the run.
  enum class Kind { Bad, Failed, Own, Known, Scan } What = Kind::Bad;
  InputFault Fault;  // Bad
  uint64_t Size = 0;
  store::Scan Scan;
};

// What a worker keeps from one input to the next, and what it made of the
// inputs of its current run (one Prepared each).
struct IngestSlot {
  Reader reader;
  std::string buffer, header;
  std::vector<Prepared> out;
};

// Inputs handed to a worker at a time, and added at a time: with a fleet
// of many small files a hand-over per file (a lock and often a wake-up of
// a sleeping thread, each way) costs the one writing thread more than some
// of its inserts. Few inputs go one by one, to keep every thread busy.
size_t inputsPerRun(size_t inputs, size_t threads) {
  return std::clamp<size_t>(inputs / (8 * std::max<size_t>(threads, 1)), 1, 16);
}

// Reads, hashes and checks one input on its own: what the store holds is
// known from digests read before (a scan or a record set added meanwhile
// by another ingester is found when the scan is added).
void prepare(const Input& input, const store::Digests& known, IngestSlot* slot,
             Prepared* prepared) {
  Prepared& out = *prepared;
  out = Prepared();
  std::string& buffer = slot->buffer;
  std::string e;
  platform::ReadFailure why = platform::ReadFailure::None;
  if (!platform::readFileCapped(input.Path, kMaxEvidenceBytes + 1, &buffer, &e, &why)) {
    out.Fault = readFault(input.Path, why, std::move(e));
    return;
  }
  const size_t size = buffer.size();
  std::string_view bytes(buffer.data(), size);
  if (isCbomOf(withoutBom(bytes), kProgram)) {
    out.What = Prepared::Kind::Own;
    return;
  }
  if (size > kMaxEvidenceBytes) {
    out.Fault = {input.Path, std::string(kTooLarge)};
    return;
  }
  std::string sha256;
  if (!certs::sha256Hex(bytes, &sha256)) {
    out.What = Prepared::Kind::Failed;
    return;
  }
  if (known.Scans.contains(sha256)) {
    out.What = Prepared::Kind::Known;
    return;
  }
  buffer.append(kReadPadding, '\0');
  std::string_view data = withoutBom(std::string_view(buffer.data(), size));
  const Part part = partOf(input, size);
  std::string fault;
  if (const size_t padded = buffer.size() - (size - data.size()); isCbom(data, padded)) {
    AgentCbom cbom;
    if (!readAgentCbom(data, padded, &cbom, &fault)) {
      out.Fault = {input.Path, std::move(fault)};
      return;
    }
    out.Scan = scanOfAgentCbom(input, sha256, std::string_view(buffer.data(), size), cbom);
    out.Scan.RecordSetKey = store::recordSetKey(out.Scan.Records);
  } else {
    // Records the store holds already, as the same bytes (the usual
    // month: a new scan time, the same assets), are not read again: the
    // rest of the file is read with its assets left out (null), and the
    // scan points at their set. Anything that does not read that way is
    // read whole, for the reader's own verdict.
    const size_t bom = size - data.size();
    size_t from = 0, to = 0;
    int64_t set = 0;
    std::string digest;
    if (assetsArray(data, &from, &to)) {
      // Without their digest the assets are read as any others are.
      if (!certs::sha256Hex(data.substr(from, to - from), &digest)) {
        digest.clear();
      } else if (auto it = known.RecordSets.find(digest); it != known.RecordSets.end()) {
        set = it->second;
      }
    }
    Document doc;
    if (set != 0) {
      std::string& header = slot->header;
      header.assign(buffer.data(), bom + from);
      header += "null";
      header.append(data.substr(to));
      const size_t headerSize = header.size();
      header.append(kReadPadding, '\0');
      if (readEvidence(&slot->reader, std::string_view(header.data(), headerSize), header.size(),
                       &doc, &fault) &&
          doc.Records.empty()) {
        out.Scan = scanOfDocument(part, sha256, doc);
        out.Scan.RecordSet = set;
      } else {
        set = 0;
        doc = Document();
      }
    }
    if (set == 0) {
      doc.Records.reserve(size / 256 + 16);
      if (!readEvidence(&slot->reader, std::string_view(buffer.data(), size), buffer.size(), &doc,
                        &fault)) {
        out.Fault = {input.Path, std::move(fault)};
        return;
      }
      out.Scan = scanOfDocument(part, sha256, doc);
      out.Scan.RecordsDigest = digest;
      out.Scan.RecordSetKey = store::recordSetKey(out.Scan.Records);
    }
  }
  out.What = Prepared::Kind::Scan;
  out.Size = size;
}

}  // namespace

bool ingest(store::Store* s, const std::vector<Input>& inputs, bool skipBad, IngestResult* result,
            std::string* err, size_t threads) {
  store::Digests known;
  if (!store::loadDigests(s, &known, err)) return false;
  if (threads == 0) threads = defaultThreads();
  const std::string ingestedAt = inventory::rfc3339(std::chrono::system_clock::now());
  bool open = false;
  std::atomic<bool> failed = false;  // read by the workers, so that they stop
  size_t batchScans = 0;
  uint64_t batchBytes = 0;
  auto bad = [&](const Input& input, const InputFault& fault) {
    platform::writeStderr("Bad input: " + faultText(fault) + "\n");
    result->Skipped.push_back({input.Path, fault.What});
    ++result->Bad;
  };
  // Scans another ingester committed first are known, not added.
  auto commitBatch = [&] {
    size_t elsewhere = 0;
    if (!store::commit(s, err, &elsewhere)) return false;
    result->Added -= elsewhere;
    result->Known += elsewhere;
    return true;
  };
  // The inputs are read and checked on every core and added on this
  // thread, in their order, so that the store's ids follow it whatever the
  // threads do.
  const size_t perRun = inputsPerRun(inputs.size(), threads);
  const size_t runs = (inputs.size() + perRun - 1) / perRun;
  // Twice as many slots as threads, so that workers read ahead while a
  // slot's inputs are added; with several inputs a slot, a few slots more
  // than threads do that, and hold fewer scans at once.
  const size_t window = perRun > 1 ? threads + 2 : 2 * threads;
  std::vector<std::unique_ptr<IngestSlot>> slots(std::min(window, std::max<size_t>(runs, 1)));
  auto freshSlot = [&] {
    auto slot = std::make_unique<IngestSlot>();
    slot->out.resize(perRun);
    return slot;
  };
  for (auto& slot : slots) slot = freshSlot();
  auto add = [&](const Input& input, Prepared& p) {
    if (failed) return;
    switch (p.What) {
      case Prepared::Kind::Bad:
        bad(input, p.Fault);
        return;
      case Prepared::Kind::Failed:
        *err = "SHA-256 of " + input.Path + " failed";
        if (open) store::rollback(s);
        open = false;
        failed = true;
        return;
      case Prepared::Kind::Own:
        platform::writeStderr(ownCbomNote(input.Path) + "\n");
        ++result->Passed;
        return;
      case Prepared::Kind::Known:
        ++result->Known;
        return;
      case Prepared::Kind::Scan:
        break;
    }
    if (!open) {
      if (!store::begin(s, err)) {
        failed = true;
        return;
      }
      open = true;
    }
    bool added = false;
    if (!store::addScan(s, p.Scan, ingestedAt, &added, err)) {
      store::rollback(s);
      open = false;
      failed = true;
      return;
    }
    // (Its texts are freed by the worker when it reads the next, but
    // a large one's at once.)
    const uint64_t size = p.Size;
    if (size > kKeptSlotBytes / 8) p = Prepared();
    if (!added) {
      ++result->Known;
      return;
    }
    ++result->Added;
    ++batchScans;
    batchBytes += size;
    if (skipBad && (batchScans >= kBatchScans || batchBytes >= kBatchBytes)) {
      if (!commitBatch()) {
        store::rollback(s);
        open = false;
        failed = true;
        return;
      }
      open = false;
      batchScans = 0;
      batchBytes = 0;
    }
  };
  runInOrder(
      runs, threads, slots.size(),
      [&](size_t run, size_t slot) {
        const size_t from = run * perRun, to = std::min(inputs.size(), from + perRun);
        for (size_t i = from; i < to && !failed; ++i) {
          prepare(inputs[i], known, slots[slot].get(), &slots[slot]->out[i - from]);
        }
      },
      [&](size_t run, size_t slot) {
        const size_t from = run * perRun, to = std::min(inputs.size(), from + perRun);
        for (size_t i = from; i < to; ++i) add(inputs[i], slots[slot]->out[i - from]);
        if (slots[slot]->buffer.capacity() > kKeptSlotBytes) slots[slot] = freshSlot();
      });
  if (failed) return false;
  if (!open) return true;
  if (result->Bad > 0 && !skipBad) {
    store::rollback(s);
    result->Added = 0;
    return true;
  }
  if (!commitBatch()) {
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

// The scans that stand for the fleet at asOf, as loadFleet says.
std::vector<const store::ScanHeader*> chooseScans(const StoreReader& r, const std::string& asOf) {
  const std::string until = asOf.empty() ? "" : asOf + "T23:59:59Z";
  // By machine: the latest time and its scans; the smallest SHA-256 of the
  // scans without a time.
  struct Choice {
    std::string Latest;
    std::vector<const store::ScanHeader*> Timed;
    const store::ScanHeader* Timeless = nullptr;
  };
  std::map<std::string, Choice> byMachine;
  for (const store::ScanHeader& h : r.All) {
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
  std::vector<const store::ScanHeader*> chosen;
  for (const auto& [machine, c] : byMachine) {
    if (!c.Timed.empty()) {
      chosen.insert(chosen.end(), c.Timed.begin(), c.Timed.end());
    } else if (c.Timeless) {
      chosen.push_back(c.Timeless);
    }
  }
  return chosen;
}

// Whether a stored scan's own rows are what ingest writes: a machine and
// the SHA-256 of the bytes, an ingest time, and for evidence what the
// evidence reader checks of a file's header. The store's rows can be
// edited with any SQL tool; what they hold is read no more trustingly than
// a file.
std::string checkScan(const store::Scan& scan) {
  if (scan.Machine.empty() || !text::isValidUtf8(scan.Machine) || !text::isValidUtf8(scan.Path)) {
    return "machine or path is empty or not UTF-8";
  }
  if (scan.Sha256.size() != 64 ||
      scan.Sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return "sha256 is not 64 lower-case hex digits";
  }
  if (!inventory::parseRfc3339(scan.IngestedAt, nullptr)) {
    return "ingested_at is not YYYY-MM-DDTHH:MM:SSZ";
  }
  if (scan.Cbom) return "";  // its document is read as a file is
  Document doc;
  doc.Csv = scan.Csv;
  doc.ScannedAt = scan.ScannedAt;
  doc.Platform = scan.Platform;
  for (const std::string& w : scan.Warnings) doc.Warnings.push_back(w);
  return checkDocument(&doc);
}

// The same of a record set's records: what the evidence reader checks of
// each record, and the subject and not-after its evidence text holds.
std::string checkRecords(const std::vector<Record>& records) {
  for (size_t i = 0; i < records.size(); ++i) {
    Record r = records[i];
    const std::string place = "records[" + std::to_string(i) + "]: ";
    for (std::string_view f :
         {r.Service, r.Protocol, r.Suite, r.Algorithm, r.Source, r.Fingerprint, r.Evidence}) {
      if (!text::isValidUtf8(f)) return place + "not UTF-8";
    }
    if (std::string fault = checkRecord(&r); !fault.empty()) return place + fault;
    if (!r.Fingerprint.empty() &&
        (r.Subject != records[i].Subject || r.NotAfterDate != records[i].NotAfterDate)) {
      return place + "subject or not_after is not its evidence's";
    }
  }
  return "";
}

std::string notWritten(const StoreReader& r, const store::ScanHeader& h, const store::Scan& scan,
                       const std::string& fault) {
  return r.Db->address + ": scan " + std::to_string(h.Id) + " of " + scan.Path + ": " + fault +
         "; not what ingest writes (rows edited, or written by an older korvanel-report)";
}

std::string_view intern(StoreReader* r, std::string&& text) {
  return *r->Texts.insert(std::move(text)).first;
}

// Reads what the reader does not hold yet of a scan: the scan, and its
// record set or its agent CBOM.
bool loadStoredScan(StoreReader* r, const store::ScanHeader& h, std::string* err) {
  if (!r->Detailed) {
    // Every scan's details at once: most are needed when any are.
    if (!store::loadScanDetails(r->Db, &r->Scans, err)) return false;
    r->Detailed = true;
  }
  auto it = r->Scans.find(h.Id);
  if (it == r->Scans.end()) {
    *err = "no scan " + std::to_string(h.Id);
    return false;
  }
  store::Scan& scan = it->second;
  if (r->CheckedScans.insert(h.Id).second) {
    if (std::string fault = checkScan(scan); !fault.empty()) {
      *err = notWritten(*r, h, scan, fault);
      return false;
    }
  }
  if (scan.Cbom && !r->Cboms.contains(h.Id)) {
    store::Scan whole;
    if (!store::loadScan(r->Db, h.Id, &whole, err, false)) return false;
    scan.Document = std::move(whole.Document);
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
    scan.Document = std::string();
  } else if (!scan.Cbom && !r->RecordSets.contains(h.RecordSet)) {
    std::vector<store::Record> stored;
    if (!store::loadRecords(r->Db, h.RecordSet, &stored, err)) return false;
    // As evidence records, their texts kept once for every set that has
    // them (most certificates are on many machines).
    std::vector<Record> records;
    records.reserve(stored.size());
    for (store::Record& s : stored) {
      Record out;
      if (s.Endpoint) {
        out.Service = intern(r, std::move(s.Tls.Target));
        out.Protocol = intern(r, std::move(s.Tls.Protocol));
        out.Suite = intern(r, std::move(s.Tls.Suite));
        out.Algorithm = out.Suite;
        out.Source = inventory::kTlsSource;
        out.Evidence = inventory::kEndpointEvidence;
      } else {
        store::CertificateRecord& c = s.Certificate;
        out.Service = intern(r, std::move(c.Service));
        out.Protocol = intern(r, std::move(c.Protocol));
        out.Suite = intern(r, std::move(c.Suite));
        out.Algorithm = intern(r, std::move(c.Algorithm));
        out.Source = intern(r, std::move(c.Source));
        out.Fingerprint = intern(r, std::move(c.Fingerprint));
        out.Evidence = intern(r, std::move(c.Evidence));
        out.Subject = intern(r, std::move(c.Subject));
        out.NotAfterDate = intern(r, std::move(c.NotAfterDate));
      }
      records.push_back(out);
    }
    if (std::string fault = checkRecords(records); !fault.empty()) {
      *err = notWritten(*r, h, scan, fault);
      return false;
    }
    std::vector<uint32_t> set;
    set.reserve(records.size());
    for (const Record& rec : records) {
      auto [it, fresh] = r->DistinctIndex.emplace(rec, static_cast<uint32_t>(r->Distinct.size()));
      if (fresh) r->Distinct.push_back(rec);
      set.push_back(it->second);
    }
    r->RecordSets.emplace(h.RecordSet, std::move(set));
  }
  return true;
}

// Adds a scan the reader holds to the fleet; reads nothing, changes
// nothing of the reader, so that many fleets may be made of it at once.
void addLoadedScan(const StoreReader& r, const store::ScanHeader& h, Fleet* fleet) {
  const store::Scan& scan = r.Scans.at(h.Id);
  Part part;
  part.Path = scan.Path;
  part.Machine = scan.Machine;
  part.Named = scan.Named;
  part.Size = scan.Size;
  part.Sha256 = scan.Sha256;
  if (scan.Cbom) {
    addAgentCbom(fleet, std::move(part), r.Cboms.at(h.Id));
    return;
  }
  Document doc;
  doc.Csv = scan.Csv;
  doc.ScannedAt = scan.ScannedAt;
  doc.Platform = scan.Platform;
  for (const std::string& w : scan.Warnings) doc.Warnings.push_back(w);
  const std::vector<uint32_t>& set = r.RecordSets.at(h.RecordSet);
  doc.Records.reserve(set.size());
  for (uint32_t i : set) doc.Records.push_back(r.Distinct[i]);
  addDocument(fleet, std::move(part), doc);
}

void finishStored(Fleet* fleet) {
  finish(fleet, [](const Part& part, std::string* sha256) {
    *sha256 = part.Sha256;
    return !sha256->empty();
  });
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
  const std::vector<const store::ScanHeader*> chosen = chooseScans(*r, asOf);
  for (const store::ScanHeader* h : chosen) {
    if (!loadStoredScan(r, *h, err)) return false;
  }
  for (const store::ScanHeader* h : chosen) addLoadedScan(*r, *h, fleet);
  *scans = chosen.size();
  finishStored(fleet);
  return true;
}

bool loadTrend(StoreReader* r, const std::string& asOf, std::vector<TrendMonth>* out,
               std::string* err) {
  if (!listOnce(r, err)) return false;
  const std::string until = asOf.empty() ? "" : asOf + "T23:59:59Z";
  std::map<std::string, std::set<std::string>> machinesByMonth;
  for (const store::ScanHeader& h : r->All) {
    if (h.ScannedAt.size() < 7 || (!until.empty() && h.ScannedAt > until)) continue;
    machinesByMonth[h.ScannedAt.substr(0, 7)].insert(h.Machine);
  }
  // Every month's scans read first, on this thread; then the months' fleets
  // are made of them at once on a few threads, each month's fleet on one
  // (a few: each fleet is held whole while it is counted).
  std::vector<TrendMonth> rows;
  std::vector<std::vector<const store::ScanHeader*>> chosen;
  for (const auto& [month, machines] : machinesByMonth) {
    std::string end = lastDayOfMonth(month);
    if (!asOf.empty() && asOf < end) end = asOf;
    TrendMonth row;
    row.Month = month;
    row.Machines = machines.size();
    rows.push_back(row);
    chosen.push_back(chooseScans(*r, end));
    for (const store::ScanHeader* h : chosen.back()) {
      if (!loadStoredScan(r, *h, err)) return false;
    }
  }
  runInOrder(
      rows.size(), std::min(defaultThreads(), kTrendThreads), rows.size(),
      [&](size_t month, size_t) {
        Fleet fleet;
        for (const store::ScanHeader* h : chosen[month]) addLoadedScan(*r, *h, &fleet);
        finishStored(&fleet);
        countTrend(fleet.Inv, &rows[month]);
      },
      [](size_t, size_t) {});
  *out = std::move(rows);
  return true;
}

}  // namespace report
