// The syntax checks of extension values, each row one value given straight
// to parseExtensionValue; the Extension around it and its place in the
// certificate are tested with the certificate (x509_test.cpp).
#include "certs/x509_extensions.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "certs/der_build_testutil.h"

namespace certs::internal {
namespace {

using namespace derbuild;
using namespace std::string_literals;

// Attribute type for the rows that need a well-formed Name or RelativeDistinguishedName: the
// directoryName of a subjectAltName, the name relative to the CRL issuer in a distribution point,
// and the issuer in an authorityKeyIdentifier. These rows look at acceptance alone, so the text
// beside it ("dir", "x", "CA") is arbitrary.
constexpr const char* kCommonName = "2.5.4.3";

// The contents octets of a dotted OID (short enough for a one-byte length).
std::string oidContents(std::string_view dotted) { return oid(dotted).substr(2); }

TEST(X509ExtensionsTest, ChecksTheValuesOfTheExtensionsItReads) {
  // Rows for one extension stand together and often differ in a single byte or element, so that a
  // failure points at one rule. The iPAddress rows show it: a subjectAltName takes 4 or 16 bytes,
  // while nameConstraints takes 8 or 32, an address followed by its mask. The value 0a 00 00 00 ff
  // 00 00 00 is therefore good as a subtree of nameConstraints and refused as a subject name.
  // Empty lists differ too: an empty subjectAltName is read, an empty nameConstraints is not.
  struct Case {
    // Printed when the row fails. The loop sets no other trace, so this text is what identifies
    // the row and should stay distinct.
    const char* what;
    const char* oid;
    // The bytes inside extnValue, without the OCTET STRING around them. Literals holding zero
    // bytes need the s suffix: "\x7f\0\0\x01"s is a four-byte address, while the plain literal
    // would be cut at its first zero and leave one byte. For a BIT STRING the second argument is
    // the count of unused bits: 0x86 is 1000 0110, so with one unused bit the padding is zero and
    // the value is good; 0x87 sets that bit and is refused.
    std::string value;
    bool ok;
  } cases[] = {
      {"unknown extension with any value", "1.2.3.4", "\xff", true},
      {"unknown extension under id-ce", "2.5.29.99", "\xff", true},
      // keyUsage
      {"keyUsage", "2.5.29.15", bitString("\x86", 1), true},
      {"keyUsage padding bit set", "2.5.29.15", bitString("\x87", 1), false},
      {"keyUsage as OCTET STRING", "2.5.29.15", octets("\x86"), false},
      {"keyUsage trailing byte", "2.5.29.15", bitString("\x86", 1) + "\0"s, false},
      // basicConstraints
      {"basicConstraints empty", "2.5.29.19", seq({}), true},
      {"basicConstraints CA", "2.5.29.19", seq({boolean(true), integer(0)}), true},
      {"basicConstraints pathLen only", "2.5.29.19", seq({integer(3)}), true},
      {"basicConstraints cA FALSE written out", "2.5.29.19", seq({boolean(false)}), true},
      {"basicConstraints cA FALSE written out, with pathLen", "2.5.29.19",
       seq({boolean(false), integer(0)}), true},
      {"basicConstraints cA not 0x00 or 0xFF", "2.5.29.19", seq({tlv(0x01, "\x01")}), false},
      {"basicConstraints negative pathLen", "2.5.29.19", seq({boolean(true), integer(-1)}), false},
      {"basicConstraints fields swapped", "2.5.29.19", seq({integer(0), boolean(true)}), false},
      {"basicConstraints not a SEQUENCE", "2.5.29.19", boolean(true), false},
      {"basicConstraints trailing element", "2.5.29.19", seq({boolean(true), integer(0), null()}),
       false},
      {"basicConstraints truncated", "2.5.29.19", seq({boolean(true)}).substr(0, 4), false},
      // subjectAltName
      {"SAN of every kind", "2.5.29.17",
       seq({ctx(0, oid("1.3.6.1.4.1.311.20.2.3") + ctx(0, utf8("upn"))),
            ctxPrim(1, "a@example.test"), ctxPrim(2, "example.test"), ctx(3, seq({})),
            ctx(4, name({{kCommonName, utf8("dir")}})),
            ctx(5, ctx(0, utf8("assigner")) + ctx(1, utf8("party"))),
            ctxPrim(6, "https://example.test/"), ctxPrim(7, "\x7f\0\0\x01"s),
            ctxPrim(8, "\x2a\x03")}),
       true},
      // An empty list, which only a SIZE (1..MAX) constraint forbids, is
      // read; trailing bytes, a wrong tag or a bad length around it are not.
      {"SAN empty", "2.5.29.17", seq({}), true},
      {"SAN empty, trailing byte", "2.5.29.17", seq({}) + "\0"s, false},
      {"SAN empty, as a SET", "2.5.29.17", set({}), false},
      {"SAN empty, length past the end", "2.5.29.17", "\x30\x01"s, false},
      {"SAN empty, long-form length", "2.5.29.17", "\x30\x81\x00"s, false},
      {"SAN dNSName 8-bit", "2.5.29.17", seq({ctxPrim(2, "caf\xc3\xa9.test")}), false},
      {"SAN rfc822Name 8-bit", "2.5.29.17", seq({ctxPrim(1, "\xff@x")}), false},
      {"SAN unknown choice [9]", "2.5.29.17", seq({ctxPrim(9, "x")}), false},
      {"SAN dNSName constructed", "2.5.29.17", seq({ctx(2, ia5("x"))}), false},
      {"SAN otherName without [0]", "2.5.29.17", seq({ctx(0, oid("1.2.3"))}), false},
      {"SAN otherName value not EXPLICIT", "2.5.29.17",
       seq({ctx(0, oid("1.2.3") + ctxPrim(0, "x"))}), false},
      {"SAN otherName with empty value", "2.5.29.17", seq({ctx(0, oid("1.2.3") + ctx(0, ""))}),
       false},
      {"SAN otherName with two values", "2.5.29.17",
       seq({ctx(0, oid("1.2.3") + ctx(0, utf8("a") + utf8("b")))}), false},
      {"SAN directoryName not a Name", "2.5.29.17", seq({ctx(4, null())}), false},
      {"SAN directoryName with empty RDN", "2.5.29.17", seq({ctx(4, seq({set({})}))}), true},
      {"SAN iPAddress IPv6", "2.5.29.17", seq({ctxPrim(7, std::string(16, '\1'))}), true},
      {"SAN iPAddress empty", "2.5.29.17", seq({ctxPrim(7, "")}), false},
      {"SAN iPAddress of 3 bytes", "2.5.29.17", seq({ctxPrim(7, "\x7f\0\0"s)}), false},
      {"SAN iPAddress of 5 bytes", "2.5.29.17", seq({ctxPrim(7, "\x7f\0\0\x01\0"s)}), false},
      {"SAN iPAddress with a mask (8 bytes)", "2.5.29.17",
       seq({ctxPrim(7, "\x0a\0\0\0\xff\0\0\0"s)}), false},
      {"SAN iPAddress of 15 bytes", "2.5.29.17", seq({ctxPrim(7, std::string(15, '\1'))}), false},
      {"SAN iPAddress of 17 bytes", "2.5.29.17", seq({ctxPrim(7, std::string(17, '\1'))}), false},
      {"SAN ediPartyName without partyName", "2.5.29.17", seq({ctx(5, ctx(0, utf8("a")))}), false},
      {"SAN ediPartyName with empty nameAssigner", "2.5.29.17",
       seq({ctx(5, ctx(0, "") + ctx(1, utf8("party")))}), false},
      {"SAN registeredID bad OID", "2.5.29.17", seq({ctxPrim(8, "\x2a\x80\x01")}), false},
      {"SAN trailing bytes", "2.5.29.17", seq({ctxPrim(2, "x")}) + "\0"s, false},
      // nameConstraints
      {"nameConstraints", "2.5.29.30",
       seq({ctx(0, seq({ctxPrim(2, "example.test")})),
            ctx(1, seq({ctxPrim(7, "\x0a\0\0\0\xff\0\0\0"s), ctxPrim(1, "\x01")}))}),
       true},
      {"nameConstraints IPv6 with mask", "2.5.29.30",
       seq({ctx(0, seq({ctxPrim(7, std::string(32, '\1'))}))}), true},
      {"nameConstraints iPAddress without mask (4 bytes)", "2.5.29.30",
       seq({ctx(0, seq({ctxPrim(7, "\x0a\0\0\0"s)}))}), false},
      {"nameConstraints iPAddress without mask (16 bytes)", "2.5.29.30",
       seq({ctx(1, seq({ctxPrim(7, std::string(16, '\1'))}))}), false},
      {"nameConstraints iPAddress of 9 bytes", "2.5.29.30",
       seq({ctx(0, seq({ctxPrim(7, std::string(9, '\1'))}))}), false},
      {"nameConstraints iPAddress of 33 bytes", "2.5.29.30",
       seq({ctx(0, seq({ctxPrim(7, std::string(33, '\1'))}))}), false},
      {"nameConstraints empty", "2.5.29.30", seq({}), false},
      {"nameConstraints empty subtrees", "2.5.29.30", seq({ctx(0, "")}), false},
      {"nameConstraints minimum 0 written out", "2.5.29.30",
       seq({ctx(0, seq({ctxPrim(2, "x"), ctxPrim(0, "\x00"s)}))}), false},
      {"nameConstraints negative maximum", "2.5.29.30",
       seq({ctx(1, seq({ctxPrim(2, "x"), ctxPrim(1, "\xff")}))}), false},
      // cRLDistributionPoints
      {"CRL distribution point", "2.5.29.31",
       seq({seq({ctx(0, ctx(0, ctxPrim(6, "http://127.0.0.1/crl")))}),
            seq({ctx(0, ctx(1, seq({oid(kCommonName), utf8("x")}))), ctxPrim(1, "\x05\xa0"),
                 ctx(2, ctxPrim(2, "ca.test"))})}),
       true},
      {"CRL distribution points empty", "2.5.29.31", seq({}), true},
      {"CRL distribution points empty, trailing byte", "2.5.29.31", seq({}) + "\0"s, false},
      {"CRL distribution points empty, as a SET", "2.5.29.31", set({}), false},
      {"CRL distribution point with empty fullName", "2.5.29.31", seq({seq({ctx(0, ctx(0, ""))})}),
       true},
      {"CRL distribution point with empty cRLIssuer", "2.5.29.31",
       seq({seq({ctx(0, ctx(0, ctxPrim(6, "u"))), ctx(2, "")})}), true},
      {"CRL distribution point fullName, length past the end", "2.5.29.31",
       seq({seq({ctx(0, "\xa0\x01"s)})}), false},
      {"CRL distribution point empty", "2.5.29.31", seq({seq({})}), false},
      {"CRL distribution point reasons only", "2.5.29.31", seq({seq({ctxPrim(1, "\x05\xa0")})}),
       false},
      {"CRL distribution point name not EXPLICIT", "2.5.29.31",
       seq({seq({ctx(0, ctxPrim(6, "http://127.0.0.1/"))})}), false},
      {"CRL reasons padding bit set", "2.5.29.31",
       seq({seq({ctx(0, ctx(0, ctxPrim(6, "u"))), ctxPrim(1, "\x05\xa1")})}), false},
      // authorityKeyIdentifier and subjectKeyIdentifier
      {"AKI key identifier", "2.5.29.35", seq({ctxPrim(0, "keyid")}), true},
      {"AKI with empty issuer names", "2.5.29.35", seq({ctx(1, ""), ctxPrim(2, "\x05")}), true},
      {"AKI issuer and serial", "2.5.29.35",
       seq({ctx(1, ctx(4, name({{kCommonName, utf8("CA")}}))), ctxPrim(2, "\x05")}), true},
      {"AKI serial non-minimal", "2.5.29.35", seq({ctxPrim(2, "\x00\x05"s)}), false},
      {"AKI fields out of order", "2.5.29.35", seq({ctxPrim(2, "\x05"), ctxPrim(0, "keyid")}),
       false},
      {"AKI key identifier constructed", "2.5.29.35", seq({ctx(0, octets("keyid"))}), false},
      {"SKI", "2.5.29.14", octets("keyid"), true},
      {"SKI as BIT STRING", "2.5.29.14", bitString("keyid"), false},
      // extKeyUsage
      {"EKU", "2.5.29.37", seq({oid("1.3.6.1.5.5.7.3.1"), oid("1.3.6.1.5.5.7.3.2")}), true},
      {"EKU empty", "2.5.29.37", seq({}), true},
      {"EKU empty, trailing byte", "2.5.29.37", seq({}) + "\0"s, false},
      {"EKU empty, as a SET", "2.5.29.37", set({}), false},
      {"EKU empty, length past the end", "2.5.29.37", "\x30\x02\x06"s, false},
      {"EKU with a string", "2.5.29.37", seq({oid("1.3.6.1.5.5.7.3.1"), utf8("x")}), false},
      // certificatePolicies
      {"certificate policies", "2.5.29.32",
       seq({seq({oid("2.23.140.1.2.1")}),
            seq({oid("1.3.6.1.4.1.1"),
                 seq({seq({oid("1.3.6.1.5.5.7.2.1"), ia5("http://127.0.0.1/")}),
                      seq({oid("1.3.6.1.5.5.7.2.2"), seq({utf8("notice")})})})})}),
       true},
      {"certificate policies empty", "2.5.29.32", seq({}), true},
      {"certificate policies empty, trailing byte", "2.5.29.32", seq({}) + "\0"s, false},
      {"certificate policies empty, as a SET", "2.5.29.32", set({}), false},
      {"policy with empty qualifiers", "2.5.29.32", seq({seq({oid("1.2.3"), seq({})})}), true},
      {"policy with empty qualifiers, as a SET", "2.5.29.32", seq({seq({oid("1.2.3"), set({})})}),
       false},
      {"policy with empty qualifiers, then an element", "2.5.29.32",
       seq({seq({oid("1.2.3"), seq({}), null()})}), false},
      {"policy qualifiers, length past the end", "2.5.29.32",
       seq({seq({oid("1.2.3"), "\x30\x01"s})}), false},
      {"policy qualifier without value", "2.5.29.32",
       seq({seq({oid("1.2.3"), seq({seq({oid("1.2.4")})})})}), false},
      {"policy without OID", "2.5.29.32", seq({seq({})}), false},
      // authorityInfoAccess
      {"AIA", "1.3.6.1.5.5.7.1.1",
       seq({seq({oid("1.3.6.1.5.5.7.48.1"), ctxPrim(6, "http://127.0.0.1/")})}), true},
      {"AIA empty", "1.3.6.1.5.5.7.1.1", seq({}), true},
      {"AIA empty, trailing byte", "1.3.6.1.5.5.7.1.1", seq({}) + "\0"s, false},
      {"AIA empty, as a SET", "1.3.6.1.5.5.7.1.1", set({}), false},
      {"AIA empty, length past the end", "1.3.6.1.5.5.7.1.1", "\x30\x01"s, false},
      {"AIA without location", "1.3.6.1.5.5.7.1.1", seq({seq({oid("1.3.6.1.5.5.7.48.1")})}), false},
      {"AIA location of unknown choice", "1.3.6.1.5.5.7.1.1",
       seq({seq({oid("1.3.6.1.5.5.7.48.1"), ia5("http://127.0.0.1/")})}), false},
      {"AIA iPAddress of any length (not a subject name)", "1.3.6.1.5.5.7.1.1",
       seq({seq({oid("1.3.6.1.5.5.7.48.1"), ctxPrim(7, "\x7f\0\0")})}), true},
      // Extensions whose value is not interpreted take any value.
      {"IAN", "2.5.29.18", seq({ctxPrim(2, "ca.test")}), true},
      {"IAN empty", "2.5.29.18", seq({}), true},
      {"IAN not DER", "2.5.29.18", "\x30\x80\0\0"s, true},
      {"SIA without location", "1.3.6.1.5.5.7.1.11", seq({seq({oid("1.3.6.1.5.5.7.48.5")})}), true},
      {"policy mappings empty", "2.5.29.33", seq({}), true},
      {"policy mapping with one OID", "2.5.29.33", seq({seq({oid("1.2.3")})}), true},
      {"policy constraints negative", "2.5.29.36", seq({ctxPrim(0, "\x80")}), true},
      {"inhibitAnyPolicy negative", "2.5.29.54", integer(-1), true},
      {"inhibitAnyPolicy as OCTET STRING", "2.5.29.54", octets("\x01"), true},
  };
  // A failed EXPECT does not leave the loop, so the rest of the table still runs after a bad row.
  for (const Case& c : cases) {
    const std::string id = oidContents(c.oid);
    // The Certificate argument keeps its default of nullptr, so the verdict has to come out right
    // without a place to store the cA flag or the key identifiers. A check that wrote to the
    // certificate without testing the pointer would crash here.
    EXPECT_EQ(parseExtensionValue(asBytes(id), asBytes(c.value)), c.ok) << c.what;
  }
}

}  // namespace
}  // namespace certs::internal
