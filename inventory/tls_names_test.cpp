/*
 * Checks the TLS tables against their lookup functions and against themselves. The first test
 * sends each row's own key through the matching lookup and then tries keys that must miss. The
 * second derives a suite's algorithms from its registry name through partsSpelledBy and compares
 * them with the Parts typed into the table, so a slip in either column shows up.
 */
#include "inventory/tls_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace inventory {
namespace {

TEST(TlsNamesTest, RowsAreFoundByTheirOwnKeysOnly) {
  std::set<uint16_t> ids;
  std::set<std::string_view> names;
  for (const TlsSuite& s : kTlsSuites) {
    SCOPED_TRACE(s.Name);
    // A repeated key would hide the later row, because the lookups stop at the first match.
    EXPECT_TRUE(ids.insert(s.Id).second);
    EXPECT_TRUE(names.insert(s.Name).second);
    EXPECT_EQ(tlsSuiteById(s.Id), &s);
    EXPECT_EQ(tlsSuiteByName(s.Name), &s);
  }
  std::set<std::string_view> groups;
  for (const TlsGroup& g : kTlsGroups) {
    SCOPED_TRACE(g.Name);
    EXPECT_TRUE(groups.insert(g.Name).second);
    EXPECT_EQ(tlsGroupByName(g.Name), &g);
  }
  for (const TlsVersion& v : kTlsVersions) EXPECT_EQ(tlsVersionById(v.Id), &v) << v.Name;

  // Names are the registry's exactly: neither case nor OpenSSL's aliases.
  EXPECT_EQ(tlsSuiteByName("tls_aes_128_gcm_sha256"), nullptr);
  EXPECT_EQ(tlsSuiteByName("ECDHE-RSA-AES128-GCM-SHA256"), nullptr);
  EXPECT_EQ(tlsSuiteByName(""), nullptr);
  EXPECT_EQ(tlsGroupByName("X25519"), nullptr);
  EXPECT_EQ(tlsGroupByName("P-256"), nullptr);
  EXPECT_EQ(tlsGroupByName("ffdhe2048"), nullptr);
  // Includes near misses: 0x1304 follows the last TLS 1.3 row, and 0xC02E lies between the offered
  // 0xC02C and 0xC02F.
  for (uint16_t id : {0x0000, 0x009C, 0x1304, 0xC02E, 0xFFFF})
    EXPECT_EQ(tlsSuiteById(id), nullptr) << id;
  for (uint16_t id : {0x0300, 0x0305, 0x7F1C}) EXPECT_EQ(tlsVersionById(id), nullptr) << id;
}

// The algorithms a suite's registry name spells, read from the name itself:
// TLS_<cipher>_<hash> for TLS 1.3, TLS_ECDHE_<auth>_WITH_<cipher>_<mac> for
// TLS 1.2, where a CBC suite's "SHA" is HMAC-SHA-1.
std::vector<std::string> partsSpelledBy(std::string_view name) {
  const std::pair<std::string_view, std::string_view> ciphers[] = {
      {"AES_128_GCM", "AES-128-GCM"},
      {"AES_256_GCM", "AES-256-GCM"},
      {"AES_128_CBC", "AES-128-CBC"},
      {"AES_256_CBC", "AES-256-CBC"},
      {"CHACHA20_POLY1305", "ChaCha20-Poly1305"},
  };
  const std::pair<std::string_view, std::string_view> hashes[] = {
      {"SHA256", "SHA-256"}, {"SHA384", "SHA-384"}, {"SHA", "HMAC-SHA-1"}};
  const std::pair<std::string_view, std::string_view> auths[] = {{"RSA", "RSA-PKCS1-1.5"},
                                                                 {"ECDSA", "ECDSA"}};
  std::vector<std::string> parts;
  // Failures return a one-entry list with a message that equals no real Parts, so the comparison
  // in the test fails and prints the reason.
  if (!name.starts_with("TLS_")) return {"not a TLS name"};
  name.remove_prefix(4);
  std::string auth;
  if (name.starts_with("ECDHE_")) {
    parts.push_back("ECDH");
    name.remove_prefix(6);
    size_t with = name.find("_WITH_");
    if (with == std::string_view::npos) return {"no _WITH_"};
    for (const auto& [token, part] : auths)
      if (name.substr(0, with) == token) auth = part;
    if (auth.empty()) return {"unknown authentication"};
    // Skips the authentication token and the six characters of "_WITH_": for
    // "RSA_WITH_AES_128_GCM_SHA256", with is 3 and nine characters go, leaving
    // "AES_128_GCM_SHA256".
    name.remove_prefix(with + 6);
  }
  bool found = false;
  for (const auto& [token, part] : ciphers) {
    // The size test must come before the index, which would otherwise read past a name that ends
    // with the cipher.
    if (name.starts_with(token) && name.size() > token.size() && name[token.size()] == '_') {
      parts.push_back(std::string(part));
      name.remove_prefix(token.size() + 1);
      found = true;
      break;
    }
  }
  if (!found) return {"unknown cipher"};
  found = false;
  for (const auto& [token, part] : hashes) {
    // The whole remainder must match, since "SHA" is also a prefix of "SHA256" and "SHA384".
    if (name == token) {
      parts.push_back(std::string(part));
      found = true;
    }
  }
  if (!found) return {"unknown hash"};
  // Read first but appended last, because Parts keeps authentication in its fourth place.
  if (!auth.empty()) parts.push_back(auth);
  return parts;
}

TEST(TlsNamesTest, EverySuitesPartsAreWhatItsNameSpells) {
  for (const TlsSuite& s : kTlsSuites) {
    SCOPED_TRACE(s.Name);
    std::vector<std::string> parts;
    // Empty places are dropped, so a TLS 1.3 row gives two parts, such as "AES-128-GCM" and
    // "SHA-256", as its name does.
    for (std::string_view p : s.Parts)
      if (!p.empty()) parts.push_back(std::string(p));
    EXPECT_EQ(parts, partsSpelledBy(s.Name));
    // A TLS 1.3 suite (0x13xx) is offered by its registry name, a TLS 1.2
    // one by OpenSSL's.
    EXPECT_EQ(s.OpenSslName.empty(), (s.Id >> 8) == 0x13);
  }
}

}  // namespace
}  // namespace inventory
