#include "report/agent_cbom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "cbom/classify.h"
#include "cbom/writer.h"
#include "platform/test_fs.h"
#include "report/evidence_reader.h"
#include "report/fleet.h"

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

// text with the first from replaced by to; a test fails where there is none.
std::string edited(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "no " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A CBOM that the agent wrote before machines were components of their own
// (its facts flat in the metadata, occurrences located by the machine's
// name), kept as it was written: two certificate files and a target that
// did not answer.
std::string earlierCbom() {
  return testfs::readFile(testfs::buildTreePath(
      std::string(KORVANEL_SOURCE_DIR) + "/report/testdata/agent-cbom-earlier-form.cdx.json"));
}

// An agent CBOM of the earlier form reads to the same inventory as the one
// the writer makes of it now, in which the machine is a device component
// that carries its facts and that the occurrences name; written again, that
// inventory gives the same bytes.
TEST(AgentCbomReader, EarlierAndCurrentFormReadAlike) {
  const std::string before = earlierCbom();
  ASSERT_NE(before.find("{\"name\":\"korvanel:machine\",\"value\":\"HOST01\"}"), std::string::npos);
  AgentCbom earlier, current;
  std::string err;
  ASSERT_TRUE(read(before, &earlier, &err)) << err;
  const std::string now = cbom::writeCbom(earlier.Inv, {"Korvanel Local Agent", "0.1.0"});
  EXPECT_EQ(now.find("\"korvanel:machine\""), std::string::npos) << now;
  EXPECT_NE(now.find("{\"type\":\"device\",\"bom-ref\":\"machine/HOST01\",\"name\":\"HOST01\","
                     "\"properties\":[{\"name\":\"korvanel:machine:scannedAt\""),
            std::string::npos)
      << now;
  ASSERT_TRUE(read(now, &current, &err)) << err;
  EXPECT_EQ(cbom::writeCbom(current.Inv, {"Korvanel Local Agent", "0.1.0"}), now);

  EXPECT_EQ(earlier.Machine, "HOST01");
  EXPECT_EQ(current.Machine, earlier.Machine);
  ASSERT_EQ(earlier.Inv.Machines.size(), 1u);
  ASSERT_EQ(current.Inv.Machines.size(), 1u);
  const cbom::Machine& a = earlier.Inv.Machines.begin()->second;
  const cbom::Machine& b = current.Inv.Machines.begin()->second;
  EXPECT_EQ(a.ScannedAt, "2026-12-21T08:44:01Z");
  EXPECT_EQ(a.Platform, "linux/amd64");
  EXPECT_EQ(a.Hostname, "vm");
  EXPECT_EQ(a.EvidenceSha256.size(), 64u);
  EXPECT_TRUE(a.WarningsKnown);
  ASSERT_EQ(a.Warnings.size(), 1u);
  EXPECT_TRUE(a.Warnings[0].starts_with("TLS endpoint unavailable: 127.0.0.1:1 ("));
  EXPECT_EQ(std::tie(a.Name, a.ScannedAt, a.Platform, a.Hostname, a.EvidenceSha256, a.WarningsKnown,
                     a.Warnings),
            std::tie(b.Name, b.ScannedAt, b.Platform, b.Hostname, b.EvidenceSha256, b.WarningsKnown,
                     b.Warnings));

  EXPECT_EQ(earlier.Inv.Algorithms, current.Inv.Algorithms);
  ASSERT_EQ(earlier.Inv.Certificates.size(), 2u);
  ASSERT_EQ(current.Inv.Certificates.size(), 2u);
  for (const auto& [fp, x] : earlier.Inv.Certificates) {
    SCOPED_TRACE(fp);
    const cbom::Certificate& y = current.Inv.Certificates.at(fp);
    EXPECT_EQ(std::tie(x.Subject, x.SubjectName, x.Issuer, x.NotBefore, x.NotAfter,
                       x.KeyAlgorithmRef, x.SignatureAlgorithmRef, x.PublicKeySha256, x.Role),
              std::tie(y.Subject, y.SubjectName, y.Issuer, y.NotBefore, y.NotAfter,
                       y.KeyAlgorithmRef, y.SignatureAlgorithmRef, y.PublicKeySha256, y.Role));
    ASSERT_EQ(x.Occurrences.size(), 1u);
    ASSERT_EQ(y.Occurrences.size(), 1u);
    for (auto [inv, o] :
         {std::pair{&earlier.Inv, x.Occurrences[0]}, std::pair{&current.Inv, y.Occurrences[0]}}) {
      EXPECT_EQ(inv->Texts[o.Machine], "HOST01");
      EXPECT_TRUE(inv->Texts[o.Service].starts_with("Selected certificate directory: "));
      EXPECT_EQ(inv->Texts[o.Source], "Selected certificate directory");
    }
    EXPECT_EQ(earlier.Inv.Texts[x.Occurrences[0].Service],
              current.Inv.Texts[y.Occurrences[0].Service]);
  }
}

// The machine of a CBOM of the current form is its one device component,
// named as its bom-ref says, whose facts hold together and which every
// occurrence names; anything else is refused with the place and the fault.
TEST(AgentCbomReader, TheMachineIsOneDeviceTheOccurrencesName) {
  AgentCbom earlier;
  std::string err;
  ASSERT_TRUE(read(earlierCbom(), &earlier, &err)) << err;
  // And a TLS endpoint of the machine, which its occurrence locates there.
  cbom::Endpoint endpoint{
      "HOST01",         "127.0.0.1:8443",     "1.3", "TLS_AES_128_GCM_SHA256", {},
      "X25519MLKEM768", "rsa_pss_rsae_sha256"};
  for (const cbom::AlgorithmInfo& a : cbom::endpointAlgorithms(endpoint)) {
    earlier.Inv.Algorithms[cbom::algorithmRef(a)] = a;
  }
  earlier.Inv.Endpoints[cbom::endpointKey(endpoint)] = endpoint;
  const std::string now = cbom::writeCbom(earlier.Inv, {"Korvanel Local Agent", "0.1.0"});
  {
    AgentCbom whole;
    ASSERT_TRUE(read(now, &whole, &err)) << err;
    EXPECT_EQ(whole.Inv.Endpoints.size(), 1u);
  }
  const std::string device = "{\"type\":\"device\",\"bom-ref\":\"machine/HOST01\",";
  struct Case {
    const char* what;
    std::string text;
    const char* fault;
  } cases[] = {
      {"no device",
       edited(now, device, "{\"type\":\"application\",\"bom-ref\":\"machine/HOST01\","),
       "components: no machine (a device component)"},
      {"two devices",
       edited(now, device,
              "{\"type\":\"device\",\"bom-ref\":\"machine/HOST02\",\"name\":\"HOST02\"}," + device),
       "a second machine; an agent's CBOM has one"},
      {"bom-ref and name apart",
       edited(now, "\"name\":\"HOST01\",\"properties\"", "\"name\":\"HOST02\",\"properties\""),
       ": bom-ref does not match the machine's name"},
      {"an endpoint seen elsewhere",
       edited(now, "\"occurrences\":[{\"location\":\"machine/HOST01\"}]",
              "\"occurrences\":[{\"location\":\"machine/HOST02\"}]"),
       ".evidence.occurrences[0]: not an occurrence on the document's machine"},
      {"an occurrence located by name alone",
       edited(now, "\"location\":\"machine/HOST01\"", "\"location\":\"HOST01\""),
       "not an occurrence on the document's machine"},
      {"warnings miscounted",
       edited(now, "\"korvanel:machine:warningCount\",\"value\":\"1\"",
              "\"korvanel:machine:warningCount\",\"value\":\"2\""),
       ".properties: korvanel:machine:warningCount does not count the korvanel:machine:warning"},
      {"a scan time that is none",
       edited(now, "\"korvanel:machine:scannedAt\",\"value\":\"2026-12-21T08:44:01Z\"",
              "\"korvanel:machine:scannedAt\",\"value\":\"2026-12-21\""),
       ".properties: korvanel:machine:scannedAt is not a time"},
      // The earlier form's name in the metadata makes it that form, whose
      // occurrences are located by the name.
      {"the earlier form's name beside the device",
       edited(now, "\"tools\":",
              "\"properties\":[{\"name\":\"korvanel:machine\",\"value\":\"HOST01\"}],\"tools\":"),
       "not an occurrence on the document's machine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AgentCbom run;
    EXPECT_FALSE(read(c.text, &run, &err));
    EXPECT_NE(err.find(c.fault), std::string::npos) << err;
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
