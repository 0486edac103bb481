// Seeds for the evidence reader fuzz targets: documents as the agent's own
// writers make them, JSON and CSV.
#include <fstream>
#include <string>
#include <vector>

#include "evidence/evidence.h"
#include "evidence_seeds.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  std::vector<inventory::Asset> assets = fuzzseeds::assets();
  evidence::Output out{"Korvanel Local Agent", "0.1.0", "2028-02-29T23:59:59Z",
                       "windows/amd64",        assets,  std::vector<std::string>{"a warning"}};
  std::ofstream(dir + "/seed.json", std::ios::binary) << evidence::encodeJson(out);
  std::ofstream(dir + "/seed.csv", std::ios::binary) << fuzzseeds::csv(assets);
  return 0;
}
