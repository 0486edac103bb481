// The korvanel-report command: options, inputs, the CBOM and the summary.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/version.h"
#include "platform/read_file.h"
#include "report/agent_cbom.h"
#include "report/evidence_reader.h"
#include "report/fleet.h"

namespace report {

inline constexpr char kProgram[] = "korvanel-report";
inline constexpr const char* kVersion = inventory::kReleaseVersion;

// One input: a file to read, and the machine it speaks for.
struct Input {
  std::string Machine;
  std::string Path;
  bool Link = false;   // found as a symbolic link in a folder
  bool Named = false;  // named NAME=PATH (an agent CBOM otherwise names its machine)
};

// Why an input is bad: what is wrong with the file at Path, or, where Path
// is empty, a message that names the file itself (the system's "open
// <path>: ...").
struct InputFault {
  std::string Path;
  std::string What;
};

// "<path>: <what>", or What alone where Path is empty.
std::string faultText(const InputFault& fault);

// The note for an input that is a CBOM this program wrote, passed over.
std::string ownCbomNote(const std::string& path);

// The fault of a read that failed, from what readFileCapped said: the path
// and kNotRegularFile for NotRegular, else the system's message, which names
// the path itself.
InputFault readFault(const std::string& path, platform::ReadFailure why, std::string err);

// The machine of a file: its base name without the last extension; where
// that is the agent's default name (korvanel-evidence, any extension) the
// name of the folder that holds the file, a relative path taken from the
// current directory.
std::string machineOfPath(const std::string& path);

// The part an input of size bytes becomes: its path, machine and naming.
Part partOf(const Input& input, uint64_t size);

// An operand NAME=PATH (NAME non-empty and without a path separator, so
// that a path holding "=" stays a path) as its input, named; false for any
// other operand.
bool namedInput(const std::string& operand, Input* out);

// The machine an agent CBOM speaks for: the operator's NAME, else the host
// name the agent recorded, else the name it gave (its evidence file's base
// name), where that is the default one the folder that holds the CBOM.
std::string cbomMachine(const Input& input, const cbom::Machine& scan);

// Turns the operands into inputs: NAME=PATH (NAME non-empty and without a
// path separator), a folder (every .json and .csv file under it, in walk
// order, links never descended), or a file. Problems with an operand (a
// folder that cannot be listed, or that holds no .json or .csv file, and
// a FIFO, socket or device with such a name in a folder, never opened)
// are added to *errors.
std::vector<Input> gatherInputs(const std::vector<std::string>& operands,
                                std::vector<std::string>* errors);

// Reads one input and adds it to the fleet; buffer is reused from one call
// to the next. Returns false with *err (faultText: "<path>: <place>:
// <what>") on a bad input, which then adds nothing. A CBOM korvanel-report wrote is passed
// over: true, nothing added, and *note says so (when note is given).
[[nodiscard]] bool addInput(const Input& input, Reader* reader, std::string* buffer, Fleet* fleet,
                            std::string* err, std::string* note = nullptr);

// One input read and checked, not yet added to a fleet: what a worker makes
// of a file on its own. Its texts point into the buffer and the reader it
// was read with, which must be kept unchanged until it is added.
enum class ReadKind {
  Unread,    // not read (or larger than 64 MiB): Fault
  Own,       // a CBOM korvanel-report wrote, passed over
  Bad,       // read, not evidence: Fault; Size and ContentHash as for the others
  Cbom,      // an agent CBOM: Cbom
  Evidence,  // an evidence file: Doc
};

struct ReadInput {
  ReadKind Kind = ReadKind::Unread;
  InputFault Fault;  // Unread and Bad: why
  size_t Size = 0;
  size_t ContentHash = 0;  // a quick key of the bytes (Part::ContentHash)
  Document Doc;
  AgentCbom Cbom;
};

// Reads and checks one input into *out, touching nothing shared: many may
// run at once, each with its own reader and buffer (reused from one call
// to the next).
void readInput(const Input& input, Reader* reader, std::string* buffer, ReadInput* out);

// Adds an input readInput made of buffer's bytes to the fleet, as addInput
// does, with *fault saying why a bad input is bad. With rolled, the input
// is the one of rolled's id (reserveIds), whose records rollUp added when
// rolled says so.
[[nodiscard]] bool addReadInput(const Input& input, std::string_view buffer, const ReadInput& read,
                                Fleet* fleet, InputFault* fault, std::string* note,
                                RolledUp* rolled = nullptr);

// Told, in the inputs' order, how each input went: added (ok, note empty),
// passed over (ok, note), or bad (fault), as addInput says.
using InputDone = std::function<void(const Input& input, bool ok, const InputFault& fault,
                                     const std::string& note)>;

// Adds every input to the fleet as addInput one after the other would, with
// the same outcome: read and checked on threads threads (0: one per core),
// at most eight per thread in memory at once, and added to the fleet and
// told to done on the calling thread in the inputs' order.
void addInputs(const std::vector<Input>& inputs, size_t threads, Fleet* fleet,
               const InputDone& done);

// Runs the program on its arguments (the program name first); writes to
// standard output and error. Returns the exit status: 0 done, 1 a bad
// input or a failed write, 2 an option error.
int runReport(const std::vector<std::string>& args);
// The same, reading on threads threads (0: one per core).
int runReport(const std::vector<std::string>& args, size_t threads);

// What a plain run (without -db) does with its fleet at the end: frees it
// before runReport returns, or leaves it for the process's exit to take
// back whole, for a program that ends right after (freeing the millions of
// allocations of a large fleet one by one takes a tenth of a second and
// more). A fleet left stays reachable from a global, so that it is no leak;
// the next run's takes its place, and the one before is freed then.
enum class FleetAtEnd { Free, LeaveToExit };
int runReport(const std::vector<std::string>& args, size_t threads, FleetAtEnd atEnd);

}  // namespace report
