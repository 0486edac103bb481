// korvanel-report: turns the evidence files of a fleet into one CycloneDX
// 1.7 CBOM.
#include "platform/console.h"
#include "report/run.h"

int main(int argc, char** argv) {
  platform::initConsole();
  // The process ends right after: its exit takes back the fleet's memory
  // whole, faster than freeing it piece by piece.
  return report::runReport(platform::commandLine(argc, argv), 0, report::FleetAtEnd::LeaveToExit);
}
