#include "report/store_io.h"

#include <algorithm>
#include <array>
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
#include "platform/memory.h"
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
constexpr size_t kTrendThreads = 3;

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
  // Each machine's scans in the order of their ids, the machines in the
  // order of their names.
  std::unordered_map<std::string_view, size_t> index;
  for (const store::ScanHeader& h : r->All) {
    auto [it, fresh] = index.try_emplace(h.Machine, r->ByMachine.size());
    if (fresh) r->ByMachine.emplace_back();
    r->ByMachine[it->second].push_back(&h);
  }
  std::sort(r->ByMachine.begin(), r->ByMachine.end(),
            [](const auto& a, const auto& b) { return a.front()->Machine < b.front()->Machine; });
  return true;
}

// The scans that stand for the fleet at asOf, as loadFleet says.
std::vector<const store::ScanHeader*> chooseScans(const StoreReader& r, const std::string& asOf) {
  const std::string until = asOf.empty() ? "" : asOf + "T23:59:59Z";
  std::vector<const store::ScanHeader*> chosen;
  for (const std::vector<const store::ScanHeader*>& scans : r.ByMachine) {
    // The latest time and its scans; the smallest SHA-256 of the scans
    // without a time.
    const std::string* latest = nullptr;
    const size_t first = chosen.size();
    const store::ScanHeader* timeless = nullptr;
    for (const store::ScanHeader* h : scans) {
      // A scan without a time of its own (CSV) is dated by its ingest.
      if (!until.empty() && (h->ScannedAt.empty() ? h->IngestedAt : h->ScannedAt) > until) continue;
      if (h->ScannedAt.empty()) {
        if (!timeless || h->Sha256 < timeless->Sha256) timeless = h;
      } else if (!latest || h->ScannedAt > *latest) {
        latest = &h->ScannedAt;
        chosen.resize(first);
        chosen.push_back(h);
      } else if (h->ScannedAt == *latest) {
        chosen.push_back(h);
      }
    }
    if (!latest && timeless) chosen.push_back(timeless);
  }
  return chosen;
}

// Whether a stored scan's own rows are what ingest writes: a machine and
// the SHA-256 of the bytes, an ingest time, and for evidence what the
// evidence reader checks of a file's header. The store's rows can be
// edited with any SQL tool; what they hold is read no more trustingly than
// a file.
std::string checkScan(const store::ScanHeader& h, const StoreReader::ScanDetails& scan) {
  if (h.Machine.empty() || !text::isValidUtf8(h.Machine) || !text::isValidUtf8(scan.Path)) {
    return "machine or path is empty or not UTF-8";
  }
  if (h.Sha256.size() != 64 ||
      h.Sha256.find_first_not_of("0123456789abcdef") != std::string::npos) {
    return "sha256 is not 64 lower-case hex digits";
  }
  if (!inventory::parseRfc3339(h.IngestedAt, nullptr)) {
    return "ingested_at is not YYYY-MM-DDTHH:MM:SSZ";
  }
  if (scan.Cbom) return "";  // its document is read as a file is
  Document doc;
  doc.Csv = scan.Csv;
  doc.ScannedAt = h.ScannedAt;
  doc.Platform = scan.Platform;
  doc.Warnings = scan.Warnings;
  return checkDocument(&doc);
}

// The same of one record of a record set: what the evidence reader checks
// of each record, and the subject and not-after its evidence text holds.
std::string checkStoredRecord(const Record& stored) {
  Record r = stored;
  for (std::string_view f :
       {r.Service, r.Protocol, r.Suite, r.Algorithm, r.Source, r.Fingerprint, r.Evidence}) {
    if (!text::isValidUtf8(f)) return "not UTF-8";
  }
  if (std::string fault = checkRecord(&r); !fault.empty()) return fault;
  if (!r.Fingerprint.empty() &&
      (r.Subject != stored.Subject || r.NotAfterDate != stored.NotAfterDate)) {
    return "subject or not_after is not its evidence's";
  }
  return "";
}

std::string notWritten(const StoreReader& r, const store::ScanHeader& h,
                       const StoreReader::ScanDetails& scan, const std::string& fault) {
  return r.Db->address + ": scan " + std::to_string(h.Id) + " of " + scan.Path + ": " + fault +
         "; not what ingest writes (rows edited, or written by an older korvanel-report)";
}

std::string_view intern(StoreReader* r, std::string&& text) {
  if (auto it = r->Texts.find(std::string_view(text)); it != r->Texts.end()) return *it;
  return *r->Texts.insert(std::move(text)).first;
}

// The texts of a batch's facts, each fact's kept once (in the reader's
// Texts) the first time a record names it.
struct FactTexts {
  std::unordered_map<int64_t, std::array<std::string_view, 5>> Certificates;
  std::unordered_map<int64_t, std::array<std::string_view, 4>> Places;
  std::unordered_map<int64_t, std::array<std::string_view, 3>> Endpoints;
};

template <size_t N, typename Facts, typename Fields>
std::array<std::string_view, N> textsOf(
    StoreReader* r, std::unordered_map<int64_t, Facts>* facts, const store::FactId& id,
    std::unordered_map<int64_t, std::array<std::string_view, N>>* known, const Fields& fields) {
  auto it = id.Held ? facts->find(id.Id) : facts->end();
  if (it == facts->end()) {
    // A fact the row does not name, or the store does not hold: empty texts.
    std::array<std::string_view, N> none;
    none.fill(intern(r, std::string()));
    return none;
  }
  auto [texts, fresh] = known->try_emplace(id.Id);
  if (fresh) {
    std::array<std::string*, N> from = fields(it->second);
    for (size_t i = 0; i < N; ++i) texts->second[i] = intern(r, std::move(*from[i]));
  }
  return texts->second;
}

// The evidence record of a stored one, its texts kept once for every set
// that has them (most certificates are on many machines).
Record recordOf(StoreReader* r, store::RecordSets* facts, FactTexts* known,
                const store::Occurrence& o) {
  Record out;
  if (o.Endpoint.Held) {
    const auto& e = textsOf<3>(
        r, &facts->Endpoints, o.Endpoint, &known->Endpoints, [](store::EndpointRecord& f) {
          return std::array<std::string*, 3>{&f.Target, &f.Protocol, &f.Suite};
        });
    out.Service = e[0];
    out.Protocol = e[1];
    out.Suite = e[2];
    out.Algorithm = out.Suite;
    out.Source = inventory::kTlsSource;
    out.Evidence = inventory::kEndpointEvidence;
    return out;
  }
  const auto& c = textsOf<5>(
      r, &facts->Certificates, o.Certificate, &known->Certificates, [](store::CertificateFacts& f) {
        return std::array<std::string*, 5>{&f.Algorithm, &f.Fingerprint, &f.Evidence, &f.Subject,
                                           &f.NotAfterDate};
      });
  const auto& p = textsOf<4>(r, &facts->Places, o.Place, &known->Places, [](store::PlaceFacts& f) {
    return std::array<std::string*, 4>{&f.Service, &f.Protocol, &f.Suite, &f.Source};
  });
  out.Service = p[0];
  out.Protocol = p[1];
  out.Suite = p[2];
  out.Algorithm = c[0];
  out.Source = p[3];
  out.Fingerprint = c[1];
  out.Evidence = c[2];
  out.Subject = c[3];
  out.NotAfterDate = c[4];
  return out;
}

// The details of a scan of All.
const StoreReader::ScanDetails& detailsOf(const StoreReader& r, const store::ScanHeader& h) {
  return r.Details[static_cast<size_t>(&h - r.All.data())];
}
StoreReader::ScanDetails& detailsOf(StoreReader* r, const store::ScanHeader& h) {
  return r->Details[static_cast<size_t>(&h - r->All.data())];
}

// An occurrence by the ids it names, so that a record on many machines or
// in many months is made and checked once.
struct FactsKey {
  int64_t Certificate, Place, Endpoint;
  uint8_t Held;  // a bit for each of the three
  bool operator==(const FactsKey&) const = default;
};
struct FactsKeyHash {
  size_t operator()(const FactsKey& k) const {
    uint64_t h = static_cast<uint64_t>(k.Certificate) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.Place) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(k.Endpoint) + 0x85EBCA77C2B2AE63ull + (h << 6) + (h >> 2);
    return static_cast<size_t>(h ^ k.Held);
  }
};

FactsKey keyOf(const store::Occurrence& o) {
  if (o.Endpoint.Held) return {0, 0, o.Endpoint.Id, 4};
  return {o.Certificate.Held ? o.Certificate.Id : 0, o.Place.Held ? o.Place.Id : 0, 0,
          static_cast<uint8_t>((o.Certificate.Held ? 1 : 0) | (o.Place.Held ? 2 : 0))};
}

// Reads what the reader does not hold yet of these scans, in their order:
// each scan, and its record set or its agent CBOM. The record sets come
// from the store at once, each fact once.
bool loadStoredScans(StoreReader* r, const std::vector<const store::ScanHeader*>& scans,
                     std::string* err) {
  if (!r->Detailed) {
    // Every scan's details at once: most are needed when any are.
    std::unordered_map<int64_t, store::Scan> all;
    if (!store::loadScanDetails(r->Db, &all, err)) return false;
    r->Details.resize(r->All.size());
    for (size_t i = 0; i < r->All.size(); ++i) {
      auto it = all.find(r->All[i].Id);
      if (it == all.end()) continue;
      store::Scan& from = it->second;
      StoreReader::ScanDetails& d = r->Details[i];
      d.Found = true;
      d.Named = from.Named;
      d.Csv = from.Csv;
      d.Cbom = from.Cbom;
      d.Size = from.Size;
      d.Path = std::move(from.Path);
      d.Platform = intern(r, std::move(from.Platform));
      for (std::string& w : from.Warnings) d.Warnings.push_back(intern(r, std::move(w)));
    }
    r->Detailed = true;
  }
  std::vector<int64_t> sets;
  for (const store::ScanHeader* h : scans) {
    const StoreReader::ScanDetails& d = detailsOf(*r, *h);
    if (d.Found && !d.Cbom && !r->RecordSets.contains(h->RecordSet)) sets.push_back(h->RecordSet);
  }
  store::RecordSets facts;
  if (!sets.empty() && !store::loadRecordSets(r->Db, sets, &facts, err)) return false;
  std::unordered_map<FactsKey, uint32_t, FactsKeyHash> byFacts;
  FactTexts texts;
  r->Texts.reserve(r->Texts.size() + 5 * facts.Certificates.size() + 4 * facts.Places.size() +
                   3 * facts.Endpoints.size());
  for (const store::ScanHeader* at : scans) {
    const store::ScanHeader& h = *at;
    StoreReader::ScanDetails& scan = detailsOf(r, h);
    if (!scan.Found) {
      *err = "no scan " + std::to_string(h.Id);
      return false;
    }
    if (!scan.Checked) {
      if (std::string fault = checkScan(h, scan); !fault.empty()) {
        *err = notWritten(*r, h, scan, fault);
        return false;
      }
      scan.Checked = true;
    }
    if (scan.Cbom && !r->Cboms.contains(h.Id)) {
      store::Scan whole;
      if (!store::loadScan(r->Db, h.Id, &whole, err, false)) return false;
      // Read again as a plain run reads it, from the bytes it came as.
      std::string& bytes = whole.Document;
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
    } else if (!scan.Cbom && !r->RecordSets.contains(h.RecordSet)) {
      const std::vector<store::Occurrence>& stored = facts.Sets[h.RecordSet];
      std::vector<uint32_t> set;
      set.reserve(stored.size());
      for (size_t i = 0; i < stored.size(); ++i) {
        auto [known, fresh] = byFacts.try_emplace(keyOf(stored[i]), 0);
        if (fresh) {
          const Record rec = recordOf(r, &facts, &texts, stored[i]);
          if (std::string fault = checkStoredRecord(rec); !fault.empty()) {
            *err = notWritten(*r, h, scan, "records[" + std::to_string(i) + "]: " + fault);
            return false;
          }
          known->second = static_cast<uint32_t>(r->Distinct.size());
          r->Distinct.push_back(rec);
        }
        set.push_back(known->second);
      }
      r->RecordSets.emplace(h.RecordSet, std::move(set));
    }
  }
  return true;
}

// Adds a scan the reader holds to the fleet; reads nothing, changes
// nothing of the reader, so that many fleets may be made of it at once.
void addLoadedScan(const StoreReader& r, const store::ScanHeader& h, Fleet* fleet) {
  const StoreReader::ScanDetails& scan = detailsOf(r, h);
  Part part;
  part.Path = scan.Path;
  part.Machine = h.Machine;
  part.Named = scan.Named;
  part.Size = scan.Size;
  part.Sha256 = h.Sha256;
  if (scan.Cbom) {
    addAgentCbom(fleet, std::move(part), r.Cboms.at(h.Id));
    return;
  }
  Document doc;
  doc.Csv = scan.Csv;
  doc.ScannedAt = h.ScannedAt;
  doc.Platform = scan.Platform;
  doc.Warnings = scan.Warnings;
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
  if (!loadStoredScans(r, chosen, err)) return false;
  for (const store::ScanHeader* h : chosen) addLoadedScan(*r, *h, fleet);
  *scans = chosen.size();
  finishStored(fleet);
  return true;
}

bool loadTrend(StoreReader* r, const std::string& asOf, std::vector<TrendMonth>* out,
               std::string* err, Fleet* fleetAsOf, size_t* scansAsOf) {
  if (!listOnce(r, err)) return false;
  const std::string until = asOf.empty() ? "" : asOf + "T23:59:59Z";
  // The machines scanned in each month: each machine's months once.
  std::map<std::string, size_t> machinesByMonth;
  std::vector<std::string_view> months;
  for (const std::vector<const store::ScanHeader*>& scans : r->ByMachine) {
    months.clear();
    for (const store::ScanHeader* h : scans) {
      if (h->ScannedAt.size() < 7 || (!until.empty() && h->ScannedAt > until)) continue;
      months.push_back(std::string_view(h->ScannedAt).substr(0, 7));
    }
    std::sort(months.begin(), months.end());
    months.erase(std::unique(months.begin(), months.end()), months.end());
    for (std::string_view m : months) ++machinesByMonth[std::string(m)];
  }
  // Every month's scans read first, on this thread; then the months' fleets
  // are made of them at once on a few threads, each month's fleet on one
  // (a few: each fleet is held whole while it is counted).
  std::vector<TrendMonth> rows;
  std::vector<std::vector<const store::ScanHeader*>> chosen;
  std::vector<const store::ScanHeader*> all;
  for (const auto& [month, machines] : machinesByMonth) {
    std::string end = lastDayOfMonth(month);
    if (!asOf.empty() && asOf < end) end = asOf;
    TrendMonth row;
    row.Month = month;
    row.Machines = machines;
    rows.push_back(row);
    chosen.push_back(chooseScans(*r, end));
    all.insert(all.end(), chosen.back().begin(), chosen.back().end());
  }
  // The fleet at asOf is most often the last month's: then that one is
  // kept instead of made again.
  std::vector<const store::ScanHeader*> atAsOf;
  if (fleetAsOf) atAsOf = chooseScans(*r, asOf);
  const bool keepLast = fleetAsOf && !chosen.empty() && chosen.back() == atAsOf;
  if (!loadStoredScans(r, all, err)) return false;
  // What was read of the store and not kept was freed on this thread; the
  // fleets are made on others.
  platform::releaseFreeMemory();
  runInOrder(
      rows.size(), std::min(defaultThreads(), kTrendThreads), rows.size(),
      [&](size_t month, size_t) {
        Fleet fleet;
        for (const store::ScanHeader* h : chosen[month]) addLoadedScan(*r, *h, &fleet);
        finishStored(&fleet);
        countTrend(fleet.Inv, &rows[month]);
        if (keepLast && month + 1 == rows.size()) *fleetAsOf = std::move(fleet);
      },
      [](size_t, size_t) {});
  *out = std::move(rows);
  if (!fleetAsOf) return true;
  if (keepLast) {
    *scansAsOf = atAsOf.size();
    return true;
  }
  return loadFleet(r, asOf, fleetAsOf, scansAsOf, err);
}

}  // namespace report
