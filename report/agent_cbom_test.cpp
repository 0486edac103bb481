#include "report/agent_cbom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cbom/classify.h"
#include "cbom/writer.h"
#include "report/evidence_reader.h"

namespace report {
namespace {

// A CBOM as the agent writes it: one machine, one certificate with its
// validity to the second.
std::string agentCbom(const std::string& scannedAt, const std::string& notBefore,
                      const std::string& notAfter) {
  cbom::Inventory inv;
  cbom::AlgorithmInfo rsa = cbom::classifyKey("RSA-2048");
  inv.Algorithms[cbom::algorithmRef(rsa)] = rsa;
  inv.Machines["HOST01"] = cbom::Machine{"HOST01", scannedAt, "linux/amd64", "", ""};
  const std::string fp(64, 'a');
  cbom::Certificate& c = inv.Certificates[fp];
  c.Fingerprint = fp;
  c.Subject = "CN=a";
  c.NotBefore = notBefore;
  c.NotAfter = notAfter;
  c.NotAfterDate = notAfter.substr(0, 10);
  c.KeyAlgorithmRef = cbom::algorithmRef(rsa);
  c.Occurrences.push_back({cbom::internText(&inv, "HOST01"),
                           cbom::internText(&inv, "Selected certificate directory: a.pem"),
                           cbom::internText(&inv, "Selected certificate directory")});
  return cbom::writeCbom(inv, {"Korvanel Local Agent", "0.1.0"});
}

bool read(const std::string& text, AgentCbom* out, std::string* err) {
  std::string padded = text + std::string(kReadPadding, ' ');
  return readAgentCbom(std::string_view(padded.data(), text.size()), padded.size(), out, err);
}

TEST(AgentCbomReader, TimesMustBeRealMoments) {
  const std::string good = "2024-02-29T12:00:00Z";
  struct Case {
    const char* time;
    bool real;
  } cases[] = {
      {"2024-02-29T12:00:00Z", true},  {"2025-02-29T12:00:00Z", false},
      {"2025-02-30T00:00:00Z", false}, {"2025-04-31T00:00:00Z", false},
      {"2100-02-29T00:00:00Z", false}, {"2000-02-29T23:59:59Z", true},
      {"2025-01-01T24:00:00Z", false}, {"2016-12-31T23:59:60Z", false},
      {"2025-01-01", false},           {"2025-01-01T00:00:00+01:00", false},
      {"0000-01-01T00:00:00Z", true},  {"9999-12-31T23:59:59Z", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    struct Place {
      std::string text;
      const char* fault;
    } places[] = {
        {agentCbom(c.time, good, good), "metadata.properties: korvanel:machine:scannedAt"},
        {agentCbom(good, c.time, good), ".notValidBefore: not a time"},
        {agentCbom(good, good, c.time), ".notValidAfter: not a time"},
    };
    for (const Place& p : places) {
      AgentCbom run;
      std::string err;
      ASSERT_EQ(read(p.text, &run, &err), c.real) << p.fault << ": " << err;
      if (c.real) {
        ASSERT_EQ(run.Inv.Certificates.size(), 1u);
        const cbom::Certificate& cert = run.Inv.Certificates.begin()->second;
        std::vector<std::string> read = {cert.NotBefore, cert.NotAfter,
                                         run.Inv.Machines.begin()->second.ScannedAt};
        std::vector<std::string> written = {c.time, good, good};
        std::sort(read.begin(), read.end());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(read, written);
      } else {
        EXPECT_NE(err.find(p.fault), std::string::npos) << err;
      }
    }
  }
}

}  // namespace
}  // namespace report
