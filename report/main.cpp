// korvanel-report: turns the evidence files of a fleet into one CycloneDX
// 1.7 CBOM.
#include "platform/console.h"
#include "report/run.h"

int main(int argc, char** argv) {
  platform::initConsole();
  return report::runReport(platform::commandLine(argc, argv));
}
