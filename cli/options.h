// The agent's command-line options.
#pragma once

#include <string>

#include "cli/flags.h"

namespace cli {

// The evidence file's path when -out is not given; korvanel-report names a
// machine whose file still has this name by the folder that holds it.
inline constexpr char kDefaultOut[] = "korvanel-evidence.json";

struct Options {
  std::string Out;
  std::string Format;
  std::string PemDir;
  std::string Targets;
  std::string Cbom;  // empty: no CBOM
  bool Authorized = false;
  bool SystemStore = true;
  bool Version = false;
};

// Declares the agent's options on set, bound to the fields of *options,
// and sets those fields to their defaults.
void declareOptions(FlagSet* set, Options* options);

}  // namespace cli
