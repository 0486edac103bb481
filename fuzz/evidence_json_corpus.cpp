// Seeds for the evidence reader fuzz targets: documents as the agent's own
// writers make them, JSON and CSV.
#include <fstream>
#include <string>
#include <vector>

#include "evidence/evidence.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string dir = argv[1];
  std::string fp(64, 'a');
  std::vector<inventory::Asset> assets = {
      {"Windows Certificate Store", "X.509 certificate", "Not applicable", "RSA-2048",
       "Windows Certificate Store", fp,
       "public-certificate; subject=Root, \"CA\"; not-after=2031-05-06; trust=not-verified"},
      {"127.0.0.1:443", "TLS 1.3", "TLS_AES_128_GCM_SHA256", "ECDSA-P-256", "Authorized TLS target",
       std::string(64, 'b'),
       "public-certificate; subject=leaf; not-after=2030-01-01; trust=not-verified"},
      {"127.0.0.1:443 chain-depth-1", "TLS 1.3", "TLS_AES_128_GCM_SHA256", "0",
       "Authorized TLS target", fp,
       "public-certificate; subject=Root, \"CA\"; not-after=2031-05-06; trust=not-verified"},
      {"127.0.0.1:443", "TLS 1.3", "TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256",
       "Authorized TLS target", "",
       "observed-negotiated-cipher; trust=not-verified; active-probe=explicitly-authorized"}};
  evidence::Output out{"Korvanel Local Agent", "0.1.0", "2026-12-20T10:11:12Z",
                       "windows/amd64",        assets,  std::vector<std::string>{"a warning"}};
  std::ofstream(dir + "/seed.json", std::ios::binary) << evidence::encodeJson(out);
  std::string csv;
  evidence::BufferedWriter w;
  w.sink = [&csv](std::string_view d, std::string*) {
    csv.append(d);
    return d.size();
  };
  evidence::writeCsv(&w, assets);
  std::string err;
  evidence::flush(&w, &err);
  std::ofstream(dir + "/seed.csv", std::ios::binary) << csv;
  return 0;
}
