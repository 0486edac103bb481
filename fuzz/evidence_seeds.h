// Shared by the evidence reader seed programs: records as the agent's own
// writers make them (a store certificate, a TLS chain and its endpoint
// record), and their CSV text with its header row. The dates sit at the
// ends of months (a leap day, an April 30th), one digit away from a day
// that does not exist.
#pragma once

#include <string>
#include <vector>

#include "evidence/evidence.h"

namespace fuzzseeds {

inline std::vector<inventory::Asset> assets() {
  std::string fp(64, 'a');
  return {{"Windows Certificate Store", "X.509 certificate", "Not applicable", "RSA-2048",
           "Windows Certificate Store", fp,
           "public-certificate; subject=Root, \"CA\"; not-after=2024-02-29; trust=not-verified"},
          {"127.0.0.1:443", "TLS 1.3", "TLS_AES_128_GCM_SHA256", "ECDSA-P-256",
           "Authorized TLS target", std::string(64, 'b'),
           "public-certificate; subject=leaf; not-after=2030-04-30; trust=not-verified"},
          {"127.0.0.1:443 chain-depth-1", "TLS 1.3", "TLS_AES_128_GCM_SHA256", "0",
           "Authorized TLS target", fp,
           "public-certificate; subject=Root, \"CA\"; not-after=2024-02-29; trust=not-verified"},
          {"127.0.0.1:443", "TLS 1.3", "TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256",
           "Authorized TLS target", "",
           "observed-negotiated-cipher; trust=not-verified; active-probe=explicitly-authorized"}};
}

inline std::string csv(const std::vector<inventory::Asset>& records) {
  std::string text;
  evidence::BufferedWriter w;
  w.sink = [&text](std::string_view d, std::string*) {
    text.append(d);
    return d.size();
  };
  evidence::writeCsv(&w, records);
  // The sink above takes every byte: flushing cannot fail.
  std::string err;
  (void)evidence::flush(&w, &err);
  return text;
}

}  // namespace fuzzseeds
