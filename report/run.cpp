#include "report/run.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "cbom/writer.h"
#include "certs/asset.h"
#include "certs/crypto.h"
#include "cli/flags.h"
#include "cli/options.h"
#include "html/html.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/new_file.h"
#include "platform/read_file.h"
#include "platform/walk.h"
#include "report/agent_cbom.h"
#include "report/changes.h"
#include "report/fleet.h"
#include "report/ordered_work.h"
#include "report/store_io.h"
#include "report/worklist.h"
#include "text/text.h"

namespace report {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Why a run that read no evidence writes nothing: all of its inputs were
// bad (and left out), or none was evidence.
std::string nothingReadMessage(size_t bad) {
  if (bad > 0) {
    return "Nothing written: no input could be read; " + std::to_string(bad) +
           " bad input(s) left out\n";
  }
  return "Nothing written: no evidence files among the inputs\n";
}

// What is wrong with the store's options, or an empty text.
std::string storeOptionError(const std::string& dbPath, const std::string& asOf,
                             const std::string& since, const std::string& changesPath,
                             const std::string& cbomPath, const std::string& htmlPath,
                             const std::string& worklistPath, bool inputs) {
  if (dbPath.empty()) {
    if (!asOf.empty()) return "-as-of needs -db";
    if (!since.empty()) return "-since needs -db";
    if (!changesPath.empty()) return "-changes needs -db and -since";
    return "";
  }
  if (!changesPath.empty() && since.empty()) return "-changes needs -since";
  for (const auto& [name, date] : {std::pair{"as-of", &asOf}, std::pair{"since", &since}}) {
    if (!date->empty() && !isCalendarDate(*date)) {
      return std::string("-") + name + " must be a date YYYY-MM-DD: " + *date;
    }
  }
  if (!inputs && cbomPath.empty() && htmlPath.empty() && worklistPath.empty() && since.empty()) {
    return "Nothing to do: give inputs to ingest, or -cbom, -html, -worklist or -since";
  }
  return "";
}

bool hasEvidenceExtension(const std::string& path) {
  std::string lower = text::toLower(path);
  return lower.ends_with(".json") || lower.ends_with(".csv");
}

// Whether a file's base name is the agent's default output name, with any
// extension or none, in any case: the same on every machine of a fleet.
bool isDefaultName(std::string_view base) {
  std::string_view stem(cli::kDefaultOut);
  stem = stem.substr(0, stem.find('.'));
  std::string lower = text::toLower(std::string(base));
  return lower.starts_with(stem) && (lower.size() == stem.size() || lower[stem.size()] == '.');
}

// The name of the folder that holds path, a relative path taken from the
// current directory, "." and ".." resolved; empty when there is none (a
// file at the root of a drive, say).
std::string folderName(const std::string& path) {
  std::string full = path;
  bool absolute = (!path.empty() && isSeparator(path[0])) || (path.size() > 1 && path[1] == ':');
  std::string cwd;
  if (!absolute && platform::currentDirectory(&cwd)) full = cwd + "/" + path;
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.size() < 2 || parts[parts.size() - 2].ends_with(':')) return "";
  return std::string(parts[parts.size() - 2]);
}

// A quick key of an input's bytes, to find inputs that may be the same:
// its size and its first and last 4 KiB, where scan times, machines and
// warnings differ. Inputs with the same key are compared byte by byte.
size_t contentHash(std::string_view data) {
  constexpr size_t kEdge = 4096;
  std::hash<std::string_view> hash;
  if (data.size() <= 2 * kEdge) return hash(data);
  size_t h = hash(data.substr(0, kEdge));
  h = h * 0x9E3779B97F4A7C15ull + hash(data.substr(data.size() - kEdge));
  return h * 0x9E3779B97F4A7C15ull + data.size();
}

// The SHA-256 of a part's file, read again; false when it cannot be read,
// is no longer what was read before, or the digest failed.
bool partSha256(const Part& part, std::string* sha256) {
  std::string bytes, err;
  if (part.Path.empty() ||
      !platform::readFileCapped(part.Path, kMaxEvidenceBytes + 1, &bytes, &err))
    return false;
  if (bytes.size() != part.Size || contentHash(bytes) != part.ContentHash) return false;
  return certs::sha256Hex(bytes, sha256);
}

}  // namespace

std::string ownCbomNote(const std::string& path) {
  return "Passed over: " + path + ": a CBOM of " + kProgram + " (its own output), not evidence";
}

std::string faultText(const InputFault& fault) {
  return fault.Path.empty() ? fault.What : fault.Path + ": " + fault.What;
}

InputFault readFault(const std::string& path, platform::ReadFailure why, std::string err) {
  if (why == platform::ReadFailure::NotRegular)
    return {path, std::string(platform::kNotRegularFile)};
  return {"", std::move(err)};
}

std::string cbomMachine(const Input& input, const cbom::Machine& scan) {
  if (input.Named) return input.Machine;
  if (!scan.Hostname.empty()) return scan.Hostname;
  if (isDefaultName(scan.Name)) {
    if (std::string folder = folderName(input.Path); !folder.empty()) return folder;
  }
  return scan.Name;
}

void readInput(const Input& input, Reader* reader, std::string* buffer, ReadInput* out) {
  out->Kind = ReadKind::Unread;
  out->Fault = InputFault();
  out->Size = 0;
  out->ContentHash = 0;
  // Read into the reused buffer, whose room from earlier files mostly holds
  // this one and the parser's padding without a fresh allocation.
  std::string err;
  platform::ReadFailure why = platform::ReadFailure::None;
  if (!platform::readFileCapped(input.Path, kMaxEvidenceBytes + 1, buffer, &err, &why)) {
    out->Fault = readFault(input.Path, why, std::move(err));
    return;
  }
  size_t size = buffer->size();
  if (isCbomOf(withoutBom(std::string_view(buffer->data(), size)), kProgram)) {
    out->Kind = ReadKind::Own;
    return;
  }
  if (size > kMaxEvidenceBytes) {
    out->Fault = {input.Path, std::string(kTooLarge)};
    return;
  }
  out->Kind = ReadKind::Bad;
  out->Size = size;
  out->ContentHash = contentHash(std::string_view(buffer->data(), size));
  buffer->append(kReadPadding, '\0');
  std::string fault;
  if (std::string_view data = withoutBom(std::string_view(buffer->data(), size));
      isCbom(data, buffer->size() - (size - data.size()))) {
    if (!readAgentCbom(data, buffer->size() - (size - data.size()), &out->Cbom, &fault)) {
      out->Fault = {input.Path, std::move(fault)};
      return;
    }
    out->Kind = ReadKind::Cbom;
    return;
  }
  // Room for the records at 256 bytes of the file each (the agent writes
  // more for a certificate), instead of growing the list through copies.
  out->Doc.Records.reserve(size / 256 + 16);
  if (!readEvidence(reader, std::string_view(buffer->data(), size), buffer->size(), &out->Doc,
                    &fault)) {
    out->Fault = {input.Path, std::move(fault)};
    return;
  }
  out->Kind = ReadKind::Evidence;
}

bool addReadInput(const Input& input, std::string_view buffer, const ReadInput& read, Fleet* fleet,
                  InputFault* fault, std::string* note, RolledUp* rolled) {
  if (read.Kind == ReadKind::Own) {
    if (note) *note = ownCbomNote(input.Path);
    return true;
  }
  if (read.Kind == ReadKind::Unread) {
    *fault = read.Fault;
    return false;
  }
  std::string_view bytes = buffer.substr(0, read.Size);
  Part part = partOf(input, read.Size);
  part.ContentHash = read.ContentHash;
  // The same bytes as an input read before: one scan, read once.
  auto [same, end] = fleet->ByContent.equal_range(part.ContentHash);
  for (; same != end; ++same) {
    const Part& other = fleet->Parts[same->second];
    std::string again, ignored;
    if (other.Size != read.Size ||
        !platform::readFileCapped(other.Path, kMaxEvidenceBytes + 1, &again, &ignored) ||
        again != bytes) {
      continue;
    }
    if (other.Cbom) part.Machine = cbomMachine(input, other.Scan);
    addDuplicate(fleet, std::move(part), same->second);
    return true;
  }
  switch (read.Kind) {
    case ReadKind::Cbom:
      part.Machine = cbomMachine(input, read.Cbom.Inv.Machines.begin()->second);
      if (rolled) {
        addAgentCbom(fleet, std::move(part), read.Cbom, rolled->Id);
      } else {
        addAgentCbom(fleet, std::move(part), read.Cbom);
      }
      return true;
    case ReadKind::Evidence:
      if (rolled && rolled->Done) {
        addDocument(fleet, std::move(part), read.Doc, rolled);
      } else {
        addDocument(fleet, std::move(part), read.Doc);
      }
      return true;
    default:
      *fault = read.Fault;
      return false;
  }
}

bool addInput(const Input& input, Reader* reader, std::string* buffer, Fleet* fleet,
              std::string* err, std::string* note) {
  ReadInput read;
  readInput(input, reader, buffer, &read);
  InputFault fault;
  if (addReadInput(input, *buffer, read, fleet, &fault, note)) return true;
  *err = faultText(fault);
  return false;
}

namespace {

// What a worker keeps from one input to the next: its buffers, and the
// input read into them until it is added.
struct InputSlot {
  Reader reader;
  std::string buffer;
  ReadInput read;
  RolledUp rolled;  // its certificate records, added on the worker
};

// Above this, a slot's buffers are given back once its input is added, so
// that a few large files do not keep their room in every slot.
constexpr size_t kKeptSlotBytes = 2u << 20;

}  // namespace

void addInputs(const std::vector<Input>& inputs, size_t threads, Fleet* fleet,
               const InputDone& done) {
  if (threads == 0) threads = defaultThreads();
  // Eight slots a thread: workers read ahead while one input is added, and
  // a file that is slow to read, or whose worker the system stops for a
  // while on a machine with other work, holds up the others only once the
  // window is full (with two a thread, a run on eight busy cores read at
  // about two thirds of the speed).
  const size_t window = 8 * threads;
  std::vector<std::unique_ptr<InputSlot>> slots(
      std::min(window, std::max<size_t>(inputs.size(), 1)));
  for (auto& s : slots) s = std::make_unique<InputSlot>();
  // Each worker adds the certificate records of what it read to the fleet
  // itself, under the locks of their shards; the rest of an input is added
  // in order. Whatever the order of the records, finish gives the same
  // inventory.
  const uint32_t firstId = reserveIds(fleet, inputs.size(), threads > 1 && inputs.size() > 1);
  runInOrder(
      inputs.size(), threads, slots.size(),
      [&](size_t item, size_t slot) {
        InputSlot& s = *slots[slot];
        readInput(inputs[item], &s.reader, &s.buffer, &s.read);
        s.rolled.Done = false;
        s.rolled.Id = firstId + static_cast<uint32_t>(item);
        if (s.read.Kind == ReadKind::Evidence) rollUp(fleet, s.rolled.Id, s.read.Doc, &s.rolled);
      },
      [&](size_t item, size_t slot) {
        InputSlot& s = *slots[slot];
        InputFault fault;
        std::string note;
        bool ok = addReadInput(inputs[item], s.buffer, s.read, fleet, &fault, &note, &s.rolled);
        if (s.buffer.capacity() > kKeptSlotBytes) {
          slots[slot] = std::make_unique<InputSlot>();
        } else {
          s.read.Cbom = AgentCbom();
        }
        done(inputs[item], ok, fault, note);
      });
  concurrentDone(fleet);
}

namespace {

// Writes the CBOM, piece by piece, into a new file at path (whole or not
// at all); its pieces are written on threads threads (0: one per core),
// less one where there are more than two.
bool writeOutput(const std::string& path, const Fleet& fleet, size_t threads, std::string* err) {
  cbom::SpreadWork spread;
  spread.Threads = threads == 0 ? defaultThreads() : threads;
  // The calling thread hashes the pieces in order, which is what the
  // writing waits for: it keeps a core of its own, and the pieces, which
  // the other cores write in less time than the hash takes, go to them.
  if (spread.Threads > 2) spread.Threads -= 1;
  spread.Run = [&spread](size_t count, size_t window, const auto& work, const auto& take) {
    runInOrder(count, spread.Threads, window, work, take);
  };
  return platform::writeNewFile(
      path,
      [&](const platform::PutBytes& put) {
        cbom::writeCbom(
            fleet.Inv, {kProgram, kVersion}, [&](std::string_view piece) { put(piece); }, spread);
      },
      err);
}

// Writes text into a new file at path (whole or not at all).
bool writeOutput(const std::string& path, std::string_view text, std::string* err) {
  return platform::writeNewFile(path, text, err);
}

// The help text: the synopsis with its operands, the options and an example,
// with the program named as it was typed.
std::string helpText(const cli::FlagSet& flags) {
  const std::string& program = flags.program;
  return "Usage: " + program +
         " [options] INPUT...\n"
         "\n"
         "Turns the agent's evidence files (JSON or CSV) and the CBOMs it wrote with\n"
         "-cbom, from a fleet of machines, into one CycloneDX 1.7 CBOM (-cbom), a\n"
         "post-quantum readiness report in HTML (-html), or both.\n"
         "\n"
         "Each INPUT is one of:\n"
         "  FILE       an evidence file or an agent CBOM; its machine is the file's\n"
         "             base name without the extension (HOST01.json: HOST01), or\n"
         "             the one the CBOM names\n"
         "  FOLDER     every .json and .csv file under it, each read as a FILE\n"
         "  NAME=PATH  the file PATH, for the machine NAME\n"
         "\n"
         "Options, before the inputs (-h shows this text):\n" +
         cli::optionList(flags) +
         "\n"
         "Example, a CBOM and a report of every evidence file in the folder evidence:\n"
         "  " +
         program + " -cbom fleet.cdx.json -html fleet.html evidence\n";
}

}  // namespace

std::string machineOfPath(const std::string& path) {
  size_t start = path.size();
  while (start > 0 && !isSeparator(path[start - 1])) --start;
  std::string base = path.substr(start);
  if (isDefaultName(base)) {
    if (std::string folder = folderName(path); !folder.empty()) return folder;
  }
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

Part partOf(const Input& input, uint64_t size) {
  Part part;
  part.Path = input.Path;
  part.Machine = input.Machine;
  part.Named = input.Named;
  part.Size = size;
  return part;
}

bool namedInput(const std::string& operand, Input* out) {
  size_t eq = operand.find('=');
  if (eq == std::string::npos || eq == 0 || operand.find_first_of("/\\") < eq) return false;
  *out = {operand.substr(0, eq), operand.substr(eq + 1), false, true};
  return true;
}

std::vector<Input> gatherInputs(const std::vector<std::string>& operands,
                                std::vector<std::string>* errors) {
  std::vector<Input> inputs;
  for (const std::string& op : operands) {
    if (Input named; namedInput(op, &named)) {
      inputs.push_back(std::move(named));
      continue;
    }
    bool root = true;
    bool folder = false;
    size_t named = 0;  // entries under a folder with an evidence file's name
    std::string walkErr;
    // Only names and types are needed (a file's size is read with it), so
    // the listing's types do without a system call for every entry.
    platform::WalkOptions listed;
    listed.sizes = false;
    bool ok = platform::walkTree(
        op, listed,
        [&](const platform::WalkEntry& e) {
          if (root) {
            root = false;
            folder = e.type == platform::EntryType::Directory;
            if (folder) return true;
            if (e.type == platform::EntryType::Error) {
              errors->push_back(e.error);
            } else {
              inputs.push_back({machineOfPath(op), op});
            }
            return false;
          }
          if (e.type == platform::EntryType::Error) {
            errors->push_back(e.error);
          } else if (e.type != platform::EntryType::Directory && hasEvidenceExtension(e.path)) {
            ++named;
            if (e.type == platform::EntryType::Other) {
              // A FIFO, socket or device is never opened: reading a FIFO
              // could wait for ever, or take what its writer meant for
              // another reader.
              errors->push_back(faultText({e.path, std::string(platform::kNotRegularFile)}));
            } else {
              inputs.push_back(
                  {machineOfPath(e.path), e.path, e.type == platform::EntryType::Link});
            }
          }
          return true;
        },
        &walkErr);
    if (!ok) errors->push_back(op + ": " + walkErr);
    if (ok && folder && named == 0) errors->push_back(op + ": no evidence files (.json or .csv)");
  }
  return inputs;
}

namespace {

// Says on standard error which inputs were read once for another with the
// same bytes, and which scans a later one of their machine superseded.
void reportScans(const Fleet& fleet) {
  for (const Part& p : fleet.Parts) {
    if (p.SameAs == kNoPart) continue;
    platform::writeStderr("Same input twice: " + p.Path + ": the same bytes as " +
                          fleet.Parts[p.SameAs].Path + "; read once\n");
  }
  for (const auto& [name, m] : fleet.Inv.Machines) {
    const std::string stands =
        m.ScannedAt.empty() ? "its other scan without a time" : "its scan at " + m.ScannedAt;
    for (const cbom::SupersededScan& s : m.Superseded) {
      platform::writeStderr(
          "Superseded scan: " + s.Path + ": " + name +
          (s.ScannedAt.empty() ? ", no scan time" : " scanned at " + s.ScannedAt) + "; " + stands +
          " stands\n");
    }
  }
}

// Says which scans were left out, writes the CBOM, the report and the work
// list of a finished fleet, and the summary line. Returns the exit status.
int writeReports(const Fleet& fleet, const std::string& cbomPath, const std::string& htmlPath,
                 const std::string& worklistPath, size_t bad, size_t threads,
                 const html::StoreHistory* history = nullptr) {
  reportScans(fleet);
  std::string err;
  // With both, the report is made on a thread of its own while the CBOM is
  // written (both only read the fleet); the files are written in order.
  std::string report;
  std::thread making;
  if (!cbomPath.empty() && !htmlPath.empty()) {
    making = std::thread([&] {
      report = html::writeHtml(fleet.Inv, {kProgram, kVersion}, history);
    });
  }
  // The summary line's counts, a walk over the whole inventory, are made
  // beside the CBOM too (unless the run is to use one thread), whose
  // writing waits for its one hash more than for its threads.
  cbom::Summary s;
  std::thread summing;
  if ((threads == 0 ? defaultThreads() : threads) > 1) {
    summing = std::thread([&] { s = cbom::summarize(fleet.Inv); });
  }
  const bool cbomWritten = cbomPath.empty() || writeOutput(cbomPath, fleet, threads, &err);
  if (summing.joinable()) {
    summing.join();
  } else {
    s = cbom::summarize(fleet.Inv);
  }
  if (making.joinable()) making.join();
  if (!cbomWritten ||
      (!htmlPath.empty() &&
       !writeOutput(htmlPath,
                    cbomPath.empty() ? html::writeHtml(fleet.Inv, {kProgram, kVersion}, history)
                                     : std::move(report),
                    &err)) ||
      (!worklistPath.empty() && !writeOutput(worklistPath, writeWorklist(fleet.Inv), &err))) {
    platform::writeStderr("Could not write output: " + err + "\n");
    return 1;
  }
  size_t superseded = 0;
  for (const auto& [name, m] : fleet.Inv.Machines) superseded += m.Superseded.size();
  // "A", "A and B", "A, B and C", in the order they were written.
  std::vector<std::string> outputs;
  for (const std::string* p : {&cbomPath, &htmlPath, &worklistPath}) {
    if (!p->empty()) outputs.push_back(*p);
  }
  std::string written;
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (i > 0) written += i + 1 == outputs.size() ? " and " : ", ";
    written += outputs[i];
  }
  platform::writeStdout(
      "Wrote " + written + ": " + std::to_string(s.Machines) + " machines (" +
      std::to_string(s.MachinesWithGaps) + " with coverage gaps, " +
      std::to_string(s.MachinesCoverageUnknown) + " with coverage unknown), " +
      std::to_string(s.Certificates) + " certificates (" + std::to_string(s.QuantumVulnerable) +
      " quantum-vulnerable, " + std::to_string(s.QuantumResistant) + " quantum-resistant, " +
      std::to_string(s.Unknown) + " unknown), " + std::to_string(s.Endpoints) +
      " TLS endpoints (key exchange: " + std::to_string(s.EndpointsVulnerable) +
      " quantum-vulnerable, " + std::to_string(s.EndpointsResistant) + " quantum-resistant, " +
      std::to_string(s.EndpointsUnknown) + " unknown); skipped inputs: " + std::to_string(bad) +
      "; superseded scans: " + std::to_string(superseded) + "\n");
  return 0;
}

// The run with -db: ingests the inputs, if any, then writes what was asked
// for from the store: the CBOM and report of the fleet at asOf (its latest
// scans when empty), and with since what changed from then. Inputs are
// read on threads (all cores when 0).
int runWithStore(const std::string& dbPath, const std::vector<std::string>& operands,
                 const std::string& cbomPath, const std::string& htmlPath,
                 const std::string& worklistPath, const std::string& asOf, const std::string& since,
                 const std::string& changesPath, bool skipBad, size_t threads) {
  std::vector<std::string> operandErrors;
  std::vector<Input> inputs = gatherInputs(operands, &operandErrors);
  std::unique_ptr<store::Store> db;
  std::string err;
  if (!store::open(dbPath, &db, &err)) {
    platform::writeStderr("Could not open the inventory store: " + err + "\n");
    return 1;
  }
  IngestResult ingested;
  for (const std::string& e : operandErrors) {
    platform::writeStderr("Bad input: " + e + "\n");
    ingested.Skipped.push_back({"", e});
    ++ingested.Bad;
  }
  if (!operands.empty()) {
    if (!ingest(db.get(), inputs, skipBad, &ingested, &err, threads)) {
      platform::writeStderr("Could not ingest: " + err + "\n");
      return 1;
    }
    if (ingested.Bad > 0 && !skipBad) {
      platform::writeStderr("Nothing ingested: " + std::to_string(ingested.Bad) +
                            " bad input(s); -skip-bad leaves them out\n");
      return 1;
    }
    platform::writeStdout("Ingested into " + dbPath + ": " + std::to_string(ingested.Added) +
                          " new scans, " + std::to_string(ingested.Known) +
                          " already held; skipped inputs: " + std::to_string(ingested.Bad) + "\n");
  }
  if (cbomPath.empty() && htmlPath.empty() && worklistPath.empty() && since.empty()) return 0;
  const std::string upTo = asOf.empty() ? "" : " up to " + asOf;
  // One reader for every fleet of the report: each is read once. The
  // trend's months come first, so that their fleets are gone before the
  // report's own is made (or kept, when it is the last month's).
  StoreReader reader;
  reader.Db = db.get();
  html::StoreHistory history;
  Fleet fleet;
  size_t scans = 0;
  if (!(htmlPath.empty() ? loadFleet(&reader, asOf, &fleet, &scans, &err)
                         : loadTrend(&reader, asOf, &history.Trend, &err, &fleet, &scans))) {
    platform::writeStderr("Could not read the inventory store: " + err + "\n");
    return 1;
  }
  if (scans == 0) {
    platform::writeStderr("Nothing written: the inventory store holds no scans" + upTo + "\n");
    return 1;
  }
  fleet.Inv.Skipped = ingested.Skipped;
  if (!since.empty()) {
    Fleet before;
    size_t earlier = 0;
    if (!loadFleet(&reader, since, &before, &earlier, &err)) {
      platform::writeStderr("Could not read the inventory store: " + err + "\n");
      return 1;
    }
    std::vector<Change> changes = fleetChanges(before.Inv, fleet.Inv);
    history.Since = since;
    history.Changes = changes;
    size_t appeared = 0, gone = 0, moved = 0;
    for (const Change& c : changes) {
      (c.What == kAppeared ? appeared : c.What == kGone ? gone : moved) += 1;
    }
    if (!changesPath.empty() && !platform::writeNewFile(changesPath, changesCsv(changes), &err)) {
      platform::writeStderr("Could not write output: " + err + "\n");
      return 1;
    }
    platform::writeStdout("Changes since " + since + upTo + ": " + std::to_string(appeared) +
                          " appeared, " + std::to_string(gone) + " gone, " + std::to_string(moved) +
                          " changed tier" +
                          (changesPath.empty() ? "" : "; written to " + changesPath) + "\n");
  }
  if (cbomPath.empty() && htmlPath.empty() && worklistPath.empty()) return 0;
  return writeReports(fleet, cbomPath, htmlPath, worklistPath, ingested.Bad, threads, &history);
}

}  // namespace

namespace {

// The fleet of the last run that left its fleet to the process's exit.
std::atomic<Fleet*> leftToExit{nullptr};

}  // namespace

int runReport(const std::vector<std::string>& args) { return runReport(args, 0); }

int runReport(const std::vector<std::string>& args, size_t threads) {
  return runReport(args, threads, FleetAtEnd::Free);
}

int runReport(const std::vector<std::string>& args, size_t threads, FleetAtEnd atEnd) {
  certs::initCrypto();
  cli::FlagSet flags;
  flags.program = args.empty() ? kProgram : args[0];
  std::string cbomPath;
  std::string htmlPath;
  std::string worklistPath;
  bool skipBad = false;
  bool version = false;
  cli::addText(&flags, &cbomPath, "cbom", "",
               "Write the CycloneDX 1.7 CBOM of the evidence files to this new local path");
  cli::addText(&flags, &htmlPath, "html", "",
               "Write the post-quantum readiness report (HTML) to this new local path");
  cli::addText(&flags, &worklistPath, "worklist", "",
               "Write the work list (CSV: one row per machine and asset to act on) to this new "
               "local path");
  cli::addYesNo(&flags, &skipBad, "skip-bad", false,
                "Report bad evidence files, leave them out and go on (listed in the CBOM)");
  cli::addYesNo(&flags, &version, "version", false, "Print the version and exit");
  std::string dbPath, asOf, since, changesPath;
  cli::addText(&flags, &dbPath, "db", "",
               "Keep every scan in this inventory store (SQLite file); ingest the inputs, "
               "report from the store");
  cli::addText(&flags, &asOf, "as-of", "",
               "With -db: the fleet as its latest scans up to this date (YYYY-MM-DD)");
  cli::addText(&flags, &since, "since", "",
               "With -db: what changed per machine since this date (YYYY-MM-DD)");
  cli::addText(&flags, &changesPath, "changes", "",
               "With -since: write the changes as CSV to this new local path");
  std::vector<std::string> optionArgs(args.size() > 1 ? args.begin() + 1 : args.end(), args.end());
  cli::ParseResult parsed = cli::parse(flags, optionArgs);
  if (parsed.status == cli::ParseStatus::Help) {
    platform::writeStdout(helpText(flags));
    return 0;
  }
  if (parsed.status == cli::ParseStatus::Error) {
    platform::writeStderr(parsed.error + "\n" + helpText(flags));
    return 2;
  }
  if (version) {
    platform::writeStdout(std::string(kProgram) + " " + kVersion + "\n");
    return 0;
  }
  if (std::string e = storeOptionError(dbPath, asOf, since, changesPath, cbomPath, htmlPath,
                                       worklistPath, !parsed.rest.empty());
      !e.empty()) {
    platform::writeStderr(e + "\n" + helpText(flags));
    return 2;
  }
  if (dbPath.empty() && cbomPath.empty() && htmlPath.empty() && worklistPath.empty()) {
    platform::writeStderr("Nothing to write: -cbom, -html or -worklist is required\n" +
                          helpText(flags));
    return 2;
  }
  if (dbPath.empty() && parsed.rest.empty()) {
    platform::writeStderr("No evidence files given\n" + helpText(flags));
    return 2;
  }
  if (std::string same = cli::sameOutputError({{"cbom", cbomPath},
                                               {"html", htmlPath},
                                               {"worklist", worklistPath},
                                               {"changes", changesPath},
                                               {"db", dbPath}});
      !same.empty()) {
    platform::writeStderr(same + "\n" + cli::usage(flags));
    return 2;
  }
  // An output that could not be created is refused before any input is read.
  for (const std::string* path : {&cbomPath, &htmlPath, &worklistPath, &changesPath}) {
    std::string err;
    if (!path->empty() && !platform::checkNewFile(*path, &err)) {
      platform::writeStderr("Could not write output: " + err + "\n");
      return 1;
    }
  }
  if (!dbPath.empty()) {
    return runWithStore(dbPath, parsed.rest, cbomPath, htmlPath, worklistPath, asOf, since,
                        changesPath, skipBad, threads);
  }

  std::vector<std::string> operandErrors;
  std::vector<Input> inputs = gatherInputs(parsed.rest, &operandErrors);
  auto owned = std::make_unique<Fleet>();
  Fleet& fleet = *owned;
  size_t bad = 0;
  for (const std::string& e : operandErrors) {
    platform::writeStderr("Bad input: " + e + "\n");
    fleet.Inv.Skipped.push_back({"", e});
    ++bad;
  }
  size_t read = 0;
  // Read on every core, added in the inputs' order: the same messages and
  // the same outputs as one input after the other.
  addInputs(inputs, threads, &fleet,
            [&](const Input& input, bool ok, const InputFault& fault, const std::string& note) {
              // A link in a folder that names no regular file (a FIFO, a
              // folder, or nothing) is a bad input like any other.
              if (ok) {
                if (note.empty()) {
                  ++read;
                } else {
                  platform::writeStderr(note + "\n");
                }
                return;
              }
              platform::writeStderr("Bad input: " + faultText(fault) + "\n");
              fleet.Inv.Skipped.push_back({input.Path, fault.What});
              ++bad;
            });
  if (bad > 0 && !skipBad) {
    platform::writeStderr("Nothing written: " + std::to_string(bad) +
                          " bad input(s); -skip-bad leaves them out\n");
    return 1;
  }
  if (read == 0) {
    platform::writeStderr(nothingReadMessage(bad));
    return 1;
  }
  finish(&fleet, partSha256, threads == 0 ? defaultThreads() : threads);
  const int status = writeReports(fleet, cbomPath, htmlPath, worklistPath, bad, threads);
  if (atEnd == FleetAtEnd::LeaveToExit) delete leftToExit.exchange(owned.release());
  return status;
}

}  // namespace report
