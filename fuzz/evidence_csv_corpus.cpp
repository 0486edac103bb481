// Seeds for the CSV reader fuzz target: rows as the agent's own writer
// makes them, without the header the target puts before its input.
#include <fstream>
#include <string>

#include "evidence_seeds.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  std::string csv = fuzzseeds::csv(fuzzseeds::assets());
  std::string rows = csv.substr(csv.find('\n') + 1);
  std::ofstream(dir + "/seed.csv", std::ios::binary) << rows;
  // The same rows with CR LF line ends, which a first byte CR asks for.
  std::string crlf = "\r";
  for (char c : rows) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::ofstream(dir + "/seed-crlf.csv", std::ios::binary) << crlf;
  return 0;
}
