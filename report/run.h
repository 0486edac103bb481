// The korvanel-report command: options, inputs, the CBOM and the summary.
#pragma once

#include <string>
#include <vector>

#include "report/evidence_reader.h"
#include "report/fleet.h"

namespace report {

inline constexpr char kProgram[] = "korvanel-report";
inline constexpr char kVersion[] = "0.1.0";

// One input: a file to read, and the machine it speaks for.
struct Input {
  std::string Machine;
  std::string Path;
  bool Link = false;   // found as a symbolic link in a folder
  bool Named = false;  // named NAME=PATH (an agent CBOM otherwise names its machine)
};

// The machine of a file: its base name without the last extension; where
// that is the agent's default name (korvanel-evidence, any extension) the
// name of the folder that holds the file, a relative path taken from the
// current directory.
std::string machineOfPath(const std::string& path);

// Turns the operands into inputs: NAME=PATH (NAME non-empty and without a
// path separator), a folder (every .json and .csv file under it, in walk
// order, links never descended), or a file. Problems with an operand (a
// folder that cannot be listed, or that holds no .json or .csv file, and
// a FIFO, socket or device with such a name in a folder, never opened)
// are added to *errors.
std::vector<Input> gatherInputs(const std::vector<std::string>& operands,
                                std::vector<std::string>* errors);

// Reads one input and adds it to the fleet; buffer is reused from one call
// to the next. Returns false with *err ("<path>: <place>: <what>") on a bad
// input, which then adds nothing. A CBOM korvanel-report wrote is passed
// over: true, nothing added, and *note says so (when note is given).
bool addInput(const Input& input, Reader* reader, std::string* buffer, Fleet* fleet,
              std::string* err, std::string* note = nullptr);

// Runs the program on its arguments (the program name first); writes to
// standard output and error. Returns the exit status: 0 done, 1 a bad
// input or a failed write, 2 an option error.
int runReport(const std::vector<std::string>& args);

}  // namespace report
