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
  std::string json = evidence::encodeJson(out), csv = fuzzseeds::csv(assets);
  std::ofstream(dir + "/seed.json", std::ios::binary) << json;
  std::ofstream(dir + "/seed.csv", std::ios::binary) << csv;
  // As a Windows tool may save them: a byte-order mark and CR LF line ends.
  auto copied = [](const std::string& text) {
    std::string out = "\xef\xbb\xbf";
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  std::ofstream(dir + "/seed-copied.json", std::ios::binary) << copied(json);
  std::ofstream(dir + "/seed-copied.csv", std::ios::binary) << copied(csv);
  return 0;
}
