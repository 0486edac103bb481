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
                      const std::string& notAfter, const std::string& role = "",
                      const std::string& machine = "HOST01") {
  cbom::Inventory inv;
  cbom::AlgorithmInfo rsa = cbom::classifyKey("RSA-2048");
  inv.Algorithms[cbom::algorithmRef(rsa)] = rsa;
  inv.Machines[machine] = cbom::Machine{machine, scannedAt, "linux/amd64", "", ""};
  const std::string fp(64, 'a');
  cbom::Certificate& c = inv.Certificates[fp];
  c.Fingerprint = fp;
  c.Subject = "CN=a";
  c.NotBefore = notBefore;
  c.NotAfter = notAfter;
  c.NotAfterDate = notAfter.substr(0, 10);
  c.KeyAlgorithmRef = cbom::algorithmRef(rsa);
  c.Role = role;
  c.Occurrences.push_back({cbom::internText(&inv, machine),
                           cbom::internText(&inv, "Selected certificate directory: a.pem"),
                           cbom::internText(&inv, "Selected certificate directory")});
  return cbom::writeCbom(inv, {"Korvanel Local Agent", "0.1.0"});
}

bool read(const std::string& text, AgentCbom* out, std::string* err) {
  std::string padded = text + std::string(kReadPadding, ' ');
  return readAgentCbom(std::string_view(padded.data(), text.size()), padded.size(), out, err);
}

// Each role the agent writes reads back as written; a CBOM without the
// property (an earlier agent's) gives an unknown role; a word that is no
// role, or two roles, are refused.
TEST(AgentCbomReader, CertificateRoleRoundTrip) {
  const std::string t = "2024-02-29T12:00:00Z";
  for (std::string_view role : {cbom::kRoleTrustAnchor, cbom::kRoleIntermediateCa,
                                cbom::kRoleEndEntity, std::string_view()}) {
    SCOPED_TRACE(role);
    AgentCbom run;
    std::string err;
    ASSERT_TRUE(read(agentCbom(t, t, t, std::string(role)), &run, &err)) << err;
    ASSERT_EQ(run.Inv.Certificates.size(), 1u);
    EXPECT_EQ(run.Inv.Certificates.begin()->second.Role, role);
  }
  const std::string anchor = agentCbom(t, t, t, std::string(cbom::kRoleTrustAnchor));
  const std::string property =
      "{\"name\":\"korvanel:certificate:role\",\"value\":\"trust-anchor\"}";
  ASSERT_NE(anchor.find(property), std::string::npos) << anchor;
  struct Case {
    const char* what;
    std::string replacement;
  } cases[] = {
      {"not a role", "{\"name\":\"korvanel:certificate:role\",\"value\":\"root\"}"},
      {"two roles", property + "," + property},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = anchor;
    text.replace(text.find(property), property.size(), c.replacement);
    AgentCbom run;
    std::string err;
    EXPECT_FALSE(read(text, &run, &err));
    EXPECT_NE(err.find("not one certificate role"), std::string::npos) << err;
  }
}

// The same certificate from an agent that recorded its role and one that
// did not keeps the role, whichever is added first.
TEST(AgentCbomReader, CertificateRoleMergesInAnyOrder) {
  const std::string t = "2024-02-29T12:00:00Z";
  AgentCbom known, unknown;
  std::string err;
  ASSERT_TRUE(read(agentCbom(t, t, t, std::string(cbom::kRoleEndEntity), "A"), &known, &err))
      << err;
  ASSERT_TRUE(read(agentCbom(t, t, t, "", "B"), &unknown, &err)) << err;
  for (bool knownFirst : {true, false}) {
    SCOPED_TRACE(knownFirst);
    Fleet fleet;
    addAgentCbom(&fleet, knownFirst ? "A" : "B", knownFirst ? known : unknown);
    addAgentCbom(&fleet, knownFirst ? "B" : "A", knownFirst ? unknown : known);
    finish(&fleet);
    ASSERT_EQ(fleet.Inv.Certificates.size(), 1u);
    EXPECT_EQ(fleet.Inv.Certificates.begin()->second.Role, cbom::kRoleEndEntity);
    EXPECT_EQ(fleet.Inv.Certificates.begin()->second.Occurrences.size(), 2u);
  }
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
        {agentCbom(c.time, good, good), ".properties: korvanel:machine:scannedAt is not a time"},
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
