// korvanel-report's operands and option values as typed: arbitrary
// arguments (the input cut at NUL bytes). A NAME=PATH operand splits into
// a name without a path separator and the path, losing nothing; any other
// operand names a machine without a separator; and a -as-of or -since
// date is taken exactly when it is a day of the calendar written as the
// report writes dates.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cbom_check.h"
#include "inventory/utc_time.h"
#include "report/run.h"
#include "report/store_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  for (const std::string& arg : args) {
    report::Input input;
    if (report::namedInput(arg, &input)) {
      fuzzcheck::check(input.Named && !input.Machine.empty() &&
                       input.Machine.find_first_of("/\\") == std::string::npos &&
                       input.Machine + "=" + input.Path == arg);
    } else {
      const std::string machine = report::machineOfPath(arg);
      fuzzcheck::check(machine.find_first_of("/\\") == std::string::npos);
      // A file's machine has a name whenever its path ends in a name.
      fuzzcheck::check(machine.empty() == (arg.empty() || arg.back() == '/' || arg.back() == '\\'));
    }
    inventory::CivilTime t;
    const bool date = report::isCalendarDate(arg);
    fuzzcheck::check(date == (arg.size() == 10 && inventory::parseUtcDate(arg, &t)));
    if (date) {
      fuzzcheck::check(inventory::utcDate(inventory::unixFromCivil(t)) == arg);
    }
  }
  return 0;
}
