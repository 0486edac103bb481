// Parses arbitrary argument lists (the input cut at NUL bytes) with the
// agent's options and checks that what is left over is a tail of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "cli/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  cli::FlagSet set;
  set.program = "agent";
  cli::Options options;
  cli::declareOptions(&set, &options);
  cli::ParseResult r = cli::parse(set, args);
  if (r.status == cli::ParseStatus::Ok) {
    if (r.rest.size() > args.size()) std::abort();
    for (size_t i = 0; i < r.rest.size(); ++i) {
      if (r.rest[i] != args[args.size() - r.rest.size() + i]) std::abort();
    }
  } else if (r.status == cli::ParseStatus::Error) {
    // The message quotes the argument as typed, line breaks included.
    if (r.error.empty()) std::abort();
  }
  cli::usage(set);
  return 0;
}
