// Korvanel Local Agent: parses the options, runs the enabled collectors in
// their fixed order, sorts the records, writes the evidence file and reports.
#include <string>
#include <vector>

#include "platform/console.h"

int main(int argc, char** argv) {
  platform::initConsole();
  std::vector<std::string> args = platform::commandLine(argc, argv);
  (void)args;
  platform::writeStdout("Korvanel Local Agent 0.1.0\n");
  return 0;
}
