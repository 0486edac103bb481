// Seeds for the CSV reader fuzz target: rows as the agent's own writer
// makes them, without the header the target puts before its input.
#include <fstream>
#include <string>

#include "evidence_seeds.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  std::string csv = fuzzseeds::csv(fuzzseeds::assets());
  std::ofstream(dir + "/seed.csv", std::ios::binary) << csv.substr(csv.find('\n') + 1);
  return 0;
}
