#include "certs/rfc4514.h"

#include <gtest/gtest.h>

#include "certs/der_build_testutil.h"
#include "certs/test_certs.h"
#include "certs/x509.h"

namespace certs {
namespace {

using namespace derbuild;

std::string atv(std::string_view oidText, std::string_view value) {
  return seq({oid(oidText), value});
}

std::string nameText(const std::string& rdnSequenceContents) {
  std::string out = "unset";
  EXPECT_TRUE(rfc4514Name(asBytes(rdnSequenceContents), &out));
  return out;
}

// The RDNs as the certificate holds them, last first, none grouped by type
// and none dropped; multi-valued ones joined by "+".
TEST(Rfc4514, EveryRdnInTheRfcsOrder) {
  struct Case {
    const char* what;
    std::string rdns;
    const char* want;
  };
  const Case cases[] = {
      {"one of each",
       set({atv("2.5.4.6", printable("US"))}) + set({atv("2.5.4.10", utf8("Ex"))}) +
           set({atv("2.5.4.3", utf8("leaf"))}),
       "CN=leaf,O=Ex,C=US"},
      {"two OUs are two RDNs",
       set({atv("2.5.4.11", utf8("A"))}) + set({atv("2.5.4.11", utf8("B"))}), "OU=B,OU=A"},
      {"two CNs are both kept",
       set({atv("2.5.4.3", utf8("one"))}) + set({atv("2.5.4.3", utf8("two"))}), "CN=two,CN=one"},
      {"a multi-valued RDN",
       set({atv("2.5.4.11", utf8("A")), atv("2.5.4.3", utf8("x"))}) +
           set({atv("0.9.2342.19200300.100.1.25", ia5("test"))}),
       "DC=test,OU=A+CN=x"},
      {"special characters escaped",
       set({atv("2.5.4.3", utf8(" a,b+c\"d\\e<f>g;h "))}) + set({atv("2.5.4.10", utf8("#x"))}),
       "O=\\#x,CN=\\ a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h\\ "},
      {"a type without a short name as hex", set({atv("1.2.840.113549.1.9.1", ia5("a@b"))}),
       "1.2.840.113549.1.9.1=#1603614062"},
      {"T61String as Latin-1", set({atv("2.5.4.3", tlv(0x14, "caf\xe9"))}), "CN=caf\xc3\xa9"},
      {"an empty SET adds nothing", set({}) + set({atv("2.5.4.3", utf8("x"))}), "CN=x"},
      {"an empty name", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(nameText(c.rdns), c.want);
  }
  std::string out;
  for (const std::string& bad :
       {std::string("\x31\x05", 2), seq({}), set({seq({oid("2.5.4.3"), utf8("x"), utf8("y")})})}) {
    EXPECT_FALSE(rfc4514Name(asBytes(bad), &out));
  }
}

// A self-signed certificate's subject and issuer are the same text.
TEST(Rfc4514, NamesOfACertificate) {
  testcerts::CertProfile profile;
  profile.subject = {{"C", "US"}, {"O", "Example"}, {"CN", "root"}};
  profile.issuer = profile.subject;
  std::string der = testcerts::makeCert(profile, testcerts::ecKey("P-256"));
  std::string subject, issuer;
  ASSERT_TRUE(certificateNames(asBytes(der), &subject, &issuer));
  EXPECT_EQ(subject, "CN=root,O=Example,C=US");
  EXPECT_EQ(issuer, subject);
  EXPECT_FALSE(certificateNames(asBytes(der.substr(0, 40)), &subject, &issuer));
}

}  // namespace
}  // namespace certs
