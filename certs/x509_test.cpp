/*
 * Feeds whole DER certificates to parseCertificate and checks the returned flag, the Refusal and
 * the fields left in Certificate. The bytes come from two builders: testcerts makes certificates
 * from real keys, and derbuild encodes a Fields whose defaults form a valid certificate. For the
 * second kind a table row holds a small function that changes the Fields, and expectCases builds,
 * parses and compares row by row, starting from fresh objects. Refusal tables cover what is turned
 * away and why; the other tests compare the values kept from accepted certificates, down to the
 * place of the key inside the stored bytes.
 */
#include "certs/x509.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>

#include "certs/der_build_testutil.h"
#include "certs/test_certs.h"

namespace certs {
namespace {

using namespace derbuild;
using namespace std::string_literals;

// The signature algorithm of the default hand-built certificate. Rows that change only the
// parameters reuse it, so that the OID cannot be the cause of a refusal.
constexpr const char* kEcdsaSha256 = "1.2.840.10045.4.3.2";
// Stands in the outer algorithm while the inner one stays at SHA-256, to make the two disagree.
constexpr const char* kEcdsaSha384 = "1.2.840.10045.4.3.3";
constexpr const char* kRsaEncryption = "1.2.840.113549.1.1.1";
// Read as an unknown algorithm with no key type, yet the modulus size of such a key is kept in a
// field of its own, rsaPssModulusBits.
constexpr const char* kRsaPss = "1.2.840.113549.1.1.10";
constexpr const char* kEcPublicKey = "1.2.840.10045.2.1";
constexpr const char* kEd25519 = "1.3.101.112";
constexpr const char* kDsa = "1.2.840.10040.4.1";
// Curve of the key that a hand-built certificate carries when a test sets none.
constexpr const char* kP256 = "1.2.840.10045.3.1.7";
constexpr const char* kP384 = "1.3.132.0.34";
constexpr const char* kCommonName = "2.5.4.3";

// For tests that care about the fields and not the reason. It leaves out the Refusal argument, so
// parseCertificate is also exercised without one.
bool parse(const std::string& der, Certificate* cert) {
  return parseCertificate(asBytes(der), cert);
}

// Why the bytes are refused; Refusal::None when they parse.
Refusal refusal(const std::string& der) {
  Certificate cert;
  // Starts at None so that a parser which refuses without giving a reason is caught by the
  // comparison below.
  Refusal why = Refusal::None;
  bool parsed = parseCertificate(asBytes(der), &cert, &why);
  // The flag and the reason must agree in both directions: false with None, or true with a reason
  // set, fails here whatever the caller goes on to compare.
  EXPECT_EQ(parsed, why == Refusal::None);
  return why;
}

// One change to an otherwise valid certificate, and why the result is
// refused (Refusal::None: it still parses).
struct Case {
  const char* what;
  // Gets a default Fields and edits it in place. It runs before encoding, so the builder works out
  // the enclosing lengths from the changed parts and the change stays the one thing that is off.
  std::function<void(Fields&)> change;
  // Also gives the wanted return value: None means parseCertificate must return true, any other
  // reason means false.
  Refusal want;
};

// Runs a table of one-change certificates. Both checks are EXPECTs tagged with the row's text, so
// a bad row is named and the rows after it still run.
void expectCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    // Made anew for the row. Many changes append to f.extensions, and with a shared Fields those
    // would pile up and turn later rows into duplicates.
    Fields f;
    c.change(f);
    Certificate cert;
    Refusal why = Refusal::None;
    // The builder is called as derbuild::cert because the local variable cert hides the function
    // that the using directive brings in.
    EXPECT_EQ(parseCertificate(asBytes(derbuild::cert(f)), &cert, &why), c.want == Refusal::None)
        << c.what;
    EXPECT_EQ(why, c.want) << c.what;
  }
}

// Builds an RSA SubjectPublicKeyInfo from big-endian magnitudes; unsignedInteger makes them
// positive INTEGERs, so a modulus may begin with 0xc5. The defaults are the exponent 01 00 01,
// which is 65537, and NULL parameters, which the reader demands: rows that leave them out or put
// an OID there are refused. Rows that need a negative or badly encoded number bypass this helper.
std::string rsaSpki(const std::string& modulus, const std::string& exponent = "\x01\x00\x01"s,
                    const std::string& params = null()) {
  return spki(algorithm(kRsaEncryption, params),
              seq({unsignedInteger(modulus), unsignedInteger(exponent)}));
}

// Curve and point are separate arguments so that a row can pair a P-256 point with the OID of
// another curve.
std::string ecSpki(std::string_view curveOid, std::string_view point) {
  return spki(algorithm(kEcPublicKey, oid(curveOid)), point);
}

// An OBJECT IDENTIFIER 1.2.x whose last sub-identifier takes n bytes.
std::string oidWithArc(size_t n) {
  // 0x2a is 1.2 and the n - 1 bytes of 0xff all have the continuation bit, which 0x7f ends. For n
  // = 2 the arc is ff 7f, that is 127 * 128 + 127 = 16383. The first byte is not 0x80, so the
  // encoding is minimal and length alone is under test. n must be at least 1: with 0, n - 1 wraps
  // round to a huge size.
  return tlv(0x06, "\x2a"s + std::string(n - 1, '\xff') + "\x7f");
}

// value is what goes inside extnValue; extension() adds the wrapping. The call appends, so using
// the same OID twice is how rows make duplicates. Rows that need a broken Extension push their own
// SEQUENCE instead.
void withExtension(Fields& f, const char* oidText, const std::string& value,
                   bool critical = false) {
  f.extensions.push_back(extension(oidText, value, critical));
}

// ---------------------------------------------------------------------------
// Certificates made by OpenSSL.

TEST(X509Test, ReadsTheKeyOfEveryGeneratedKind) {
  // X25519 is for key agreement and cannot sign, so its certificate has to be signed by another
  // key. The other kinds sign their own.
  testcerts::Key signer = testcerts::makeKey("Ed25519");
  struct KeyCase {
    const char* kind;
    // Modulus size for RSA, RSA-PSS and DSA, 0 for kinds whose size is fixed by the name or curve.
    // 1025 is there because it is no multiple of 8: the modulus fills 129 bytes, and counting
    // bytes would give 1032.
    int bits;
    const char* curve;
    bool needsSigner;
    // The code and keyType are separate answers: DSA has a code of its own but KeyType::None, and
    // the kinds at the end of the table have neither.
    int code;
    KeyType keyType;
    // Wanted rsaModulusBits. It is 0 for the RSA-PSS row as well, although that key has 2048 bits.
    int rsaBits;
    Curve curveOut;
    const char* keyOid;
    // Empty for keys other than EC. X25519 and Ed25519 name their curve in the algorithm OID and
    // have no parameter for it.
    const char* curveOid;
  } cases[] = {
      {"RSA", 1024, "", false, kAlgorithmRSA, KeyType::RSA, 1024, Curve::None, kRsaEncryption, ""},
      {"RSA", 1025, "", false, kAlgorithmRSA, KeyType::RSA, 1025, Curve::None, kRsaEncryption, ""},
      {"RSA", 2048, "", false, kAlgorithmRSA, KeyType::RSA, 2048, Curve::None, kRsaEncryption, ""},
      {"RSA", 3072, "", false, kAlgorithmRSA, KeyType::RSA, 3072, Curve::None, kRsaEncryption, ""},
      {"RSA", 4096, "", false, kAlgorithmRSA, KeyType::RSA, 4096, Curve::None, kRsaEncryption, ""},
      {"EC", 0, "P-224", false, kAlgorithmECDSA, KeyType::ECDSA, 0, Curve::P224, kEcPublicKey,
       "1.3.132.0.33"},
      {"EC", 0, "P-256", false, kAlgorithmECDSA, KeyType::ECDSA, 0, Curve::P256, kEcPublicKey,
       kP256},
      {"EC", 0, "P-384", false, kAlgorithmECDSA, KeyType::ECDSA, 0, Curve::P384, kEcPublicKey,
       kP384},
      {"EC", 0, "P-521", false, kAlgorithmECDSA, KeyType::ECDSA, 0, Curve::P521, kEcPublicKey,
       "1.3.132.0.35"},
      {"Ed25519", 0, "", false, kAlgorithmEd25519, KeyType::Ed25519, 0, Curve::None, kEd25519, ""},
      {"DSA", 1024, "", false, kAlgorithmDSA, KeyType::None, 0, Curve::None, kDsa, ""},
      // Algorithms the reader does not know: recorded with code 0, no key.
      {"X25519", 0, "", true, kAlgorithmUnknown, KeyType::None, 0, Curve::None, "1.3.101.110", ""},
      {"Ed448", 0, "", false, kAlgorithmUnknown, KeyType::None, 0, Curve::None, "1.3.101.113", ""},
      {"RSA-PSS", 2048, "", false, kAlgorithmUnknown, KeyType::None, 0, Curve::None,
       "1.2.840.113549.1.1.10", ""},
      {"ML-DSA-44", 0, "", false, kAlgorithmUnknown, KeyType::None, 0, Curve::None,
       "2.16.840.1.101.3.4.3.17", ""},
  };
  for (const auto& c : cases) {
    // The ASSERTs below leave the test at the first failure, so the kind, size and curve are put
    // in the trace to tell which key it was.
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.bits) + " " + c.curve);
    testcerts::Key key = testcerts::makeKey(c.kind, c.bits, c.curve);
    testcerts::CertProfile profile;
    profile.ca = true;
    profile.dnsNames = {"example.test", "*.example.test"};
    std::string der = testcerts::makeCert(profile, key, c.needsSigner ? &signer : nullptr);
    Certificate cert;
    ASSERT_TRUE(parse(der, &cert));
    // The certificate keeps its input byte for byte, which the offset of the key info relies on.
    EXPECT_EQ(cert.der, der);
    EXPECT_EQ(cert.commonName, "example.test");
    // 2030-01-01 00:00:00 UTC; notBefore below, 1704067200, is 2024-01-01 00:00:00 UTC.
    EXPECT_EQ(cert.notAfter, 1893456000);
    EXPECT_EQ(cert.algorithmCode, c.code);
    EXPECT_EQ(cert.keyType, c.keyType);
    EXPECT_EQ(cert.rsaModulusBits, c.rsaBits);
    EXPECT_EQ(cert.curve, c.curveOut);
    EXPECT_EQ(cert.publicKeyAlgorithmOid, c.keyOid);
    EXPECT_EQ(cert.namedCurveOid, c.curveOid);
    // The contents octets of the INTEGER, not a number or hex text.
    EXPECT_EQ(cert.serialNumber, "\x01");
    EXPECT_EQ(cert.notBefore, 1704067200);
    // An ASSERT, because the next line indexes the vector and would read past its end if the
    // issuer were empty.
    ASSERT_EQ(cert.issuer.size(), 1u);
    EXPECT_EQ(cert.issuer[0].value, "example.test");
  }
}

// A certificate read into one that held another, or a refused one, holds
// the new one alone: nothing of the earlier certificate is left over.
TEST(X509Test, CertificateReadAgainHoldsTheNewOneAlone) {
  testcerts::Key signer = testcerts::makeKey("Ed25519");
  // Fills what a certificate can leave behind: two issuer attributes, a long serial, the cA flag,
  // both key identifiers and a common name. The bare profile after it sets almost none of these,
  // so a field that is not cleared shows up when bare follows full.
  testcerts::CertProfile full;
  full.subject = {{"CN", "first.test"}, {"O", "First"}, {"OU", "Unit"}};
  full.issuer = {{"CN", "Issuing CA"}, {"C", "DE"}};
  full.serial = 0x7fffffffL;
  full.ca = true;
  full.dnsNames = {"first.test"};
  full.subjectKeyId = "\x01\x02\x03";
  full.authorityKeyId = "\x04\x05";
  testcerts::CertProfile bare;
  // No CN here: a commonName left from the full profile would still read "first.test".
  bare.subject = {{"O", "No common name"}};
  Fields broken;
  // A negative serial is refused with BadSerialNumber. Placed between two good certificates, it
  // checks that a read that stopped part of the way does not disturb the next one.
  broken.serial = integer(-1);
  // The order matters more than the contents. Key kinds change from row to row, so an RSA size is
  // followed by an EC key, a curve by a key without one, and a known algorithm by an unknown one.
  // Reordering the rows could hide a field that is not reset.
  const std::vector<std::string> ders = {
      testcerts::makeCert(full, testcerts::rsaKey(2048)),
      testcerts::makeCert(bare, testcerts::ecKey("P-384")),
      testcerts::makeCert(full, testcerts::ecKey("P-256")),
      derbuild::cert(broken),
      testcerts::makeCert(bare, testcerts::makeKey("X25519"), &signer),
      testcerts::makeCert(full, testcerts::makeKey("Ed25519")),
      testcerts::makeCert(bare, testcerts::makeKey("DSA", 1024)),
      testcerts::makeCert(bare, testcerts::rsaKey(2048)),
  };
  // Declared outside the loop on purpose: it carries the state of the previous round, while fresh
  // below starts empty.
  Certificate reused;
  for (size_t i = 0; i < ders.size(); ++i) {
    SCOPED_TRACE(i);
    Certificate fresh;
    bool ok = parse(ders[i], &fresh);
    EXPECT_EQ(parse(ders[i], &reused), ok);
    // After a refusal only the return values are compared. What the object holds then is not
    // pinned down, so callers should not read it.
    if (ok) {
      // The check reaches as far as the equality operator of Certificate does; a new field has to
      // take part in it to be covered here.
      EXPECT_TRUE(reused == fresh);
    }
  }
}

// The cA flag and both key identifiers are kept as the extensions give
// them; without the extensions they are false and empty.
TEST(X509Test, KeepsCaFlagAndKeyIdentifiers) {
  testcerts::CertProfile ca;
  ca.ca = true;
  // The length is given because the first byte is zero: built from the bare literal, the string
  // would be empty. The leading zero must survive, since an identifier is plain bytes and not a
  // number.
  ca.subjectKeyId = std::string("\x00\xaa\x01", 3);
  ca.authorityKeyId = "\x7f\x10";
  Certificate cert;
  ASSERT_TRUE(parse(testcerts::makeCert(ca, testcerts::ecKey("P-256")), &cert));
  EXPECT_TRUE(cert.basicConstraintsCa);
  EXPECT_EQ(cert.subjectKeyId, std::string("\x00\xaa\x01", 3));
  EXPECT_EQ(cert.authorityKeyId, "\x7f\x10");
  // Parses into the same object on purpose, so false and the empty strings have to come from a
  // reset and not from the initial values.
  ASSERT_TRUE(parse(testcerts::makeCert({}, testcerts::ecKey("P-256")), &cert));
  EXPECT_FALSE(cert.basicConstraintsCa);
  EXPECT_EQ(cert.subjectKeyId, "");
  EXPECT_EQ(cert.authorityKeyId, "");
}

// An unknown key algorithm is accepted and recorded with code 0, but an EC key on a curve outside
// the four is refused outright.
TEST(X509Test, RefusesEllipticCurveKeysOffTheFourNamedCurves) {
  // Both curves have 256-bit fields as P-256 does, so the length of the point cannot tell them
  // apart from it.
  testcerts::Key k1 = testcerts::makeKey("EC", 0, "secp256k1");
  testcerts::Key brainpool = testcerts::makeKey("EC", 0, "brainpoolP256r1");
  for (const testcerts::Key* key : {&k1, &brainpool}) {
    EXPECT_EQ(refusal(testcerts::makeCert({}, *key)), Refusal::BadPublicKey);
  }
}

TEST(X509Test, KeepsSubjectAttributesInOrderAndTakesTheLastCommonName) {
  testcerts::CertProfile profile;
  // Two CNs with another attribute between them. The list must keep both in place, at positions 2
  // and 4, while commonName takes the later one. The L value holds a two-byte UTF-8 character to
  // show that it passes through unchanged.
  profile.subject = {
      {"C", "US"},   {"O", "Acme"},         {"CN", "first"}, {"OU", "a"}, {"CN", "second.example"},
      {"DC", "com"}, {"L", "Z\xc3\xbcrich"}};
  profile.issuer = {{"CN", "Issuer CA"}};
  Certificate cert;
  ASSERT_TRUE(parse(testcerts::makeCert(profile, testcerts::ecKey("P-256")), &cert));
  // Types come out as dotted OIDs, not as the short names the profile uses.
  std::vector<NameAttribute> want = {
      {"2.5.4.6", "US"},
      {"2.5.4.10", "Acme"},
      {"2.5.4.3", "first"},
      {"2.5.4.11", "a"},
      {"2.5.4.3", "second.example"},
      {"0.9.2342.19200300.100.1.25", "com"},
      {"2.5.4.7", "Z\xc3\xbcrich"},
  };
  ASSERT_EQ(cert.subject.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(cert.subject[i].oid, want[i].oid) << i;
    EXPECT_EQ(cert.subject[i].value, want[i].value) << i;
  }
  EXPECT_EQ(cert.commonName, "second.example");
}

// No other attribute takes the place of a missing common name: the O value stays in the subject
// list and commonName is empty.
TEST(X509Test, SubjectWithoutCommonNameLeavesItEmpty) {
  testcerts::CertProfile profile;
  profile.subject = {{"O", "Example"}, {"C", "US"}};
  Certificate cert;
  ASSERT_TRUE(parse(testcerts::makeCert(profile, testcerts::ecKey("P-256")), &cert));
  EXPECT_EQ(cert.commonName, "");
  EXPECT_EQ(cert.subject.size(), 2u);
}

// ---------------------------------------------------------------------------
// Hand-built certificates, one fault each.

TEST(X509Test, HandBuiltDefaultCertificateParses) {
  // The baseline for the tables further down. If the defaults stopped parsing, a row that wants a
  // refusal could pass for a reason that has nothing to do with its change.
  Fields f;
  Certificate cert;
  ASSERT_TRUE(parse(derbuild::cert(f), &cert));
  EXPECT_EQ(cert.commonName, "example.test");
  EXPECT_EQ(cert.notAfter, 1893456000);
  EXPECT_EQ(cert.algorithmCode, kAlgorithmECDSA);
  EXPECT_EQ(cert.curve, Curve::P256);
}

// The facts kept for a certificate beyond what its record shows, each read
// from a hand-built certificate that changes one field.
TEST(X509Test, KeepsSerialIssuerValidityAndAlgorithmIdentifiers) {
  struct FactCase {
    const char* what;
    std::function<void(Fields&)> change;
    // The ASSERTs inside these functions return from the function alone, so a failed one skips the
    // rest of that check and the loop carries on.
    std::function<void(const Certificate&)> check;
  } cases[] = {
      {"defaults", [](Fields&) {},
       [](const Certificate& c) {
         EXPECT_EQ(c.serialNumber, "\x01");
         ASSERT_EQ(c.issuer.size(), 1u);
         EXPECT_EQ(c.issuer[0].oid, kCommonName);
         EXPECT_EQ(c.issuer[0].value, "Test Issuer");
         EXPECT_EQ(c.notBefore, 1704067200);
         EXPECT_EQ(c.notAfter, 1893456000);
         EXPECT_EQ(c.signatureAlgorithmOid, kEcdsaSha256);
         EXPECT_EQ(c.publicKeyAlgorithmOid, kEcPublicKey);
         EXPECT_EQ(c.namedCurveOid, kP256);
         // The size fields belong to RSA keys; for the default EC key this stays 0.
         EXPECT_EQ(c.rsaModulusBits, 0);
       }},
      {"serial keeps its sign byte", [](Fields& f) { f.serial = "\x02\x03\x00\x80\x7f"s; },
       [](const Certificate& c) { EXPECT_EQ(c.serialNumber, "\x00\x80\x7f"s); }},
      {"serial zero", [](Fields& f) { f.serial = integer(0); },
       [](const Certificate& c) { EXPECT_EQ(c.serialNumber, "\x00"s); }},
      {"issuer attributes decoded in order",
       [](Fields& f) {
         // Three string types in one name. The BMPString holds two bytes per character, so 00 41
         // 00 63 decodes to the two letters "Ac"; the UTF-8 value ends in a three-byte euro sign.
         f.issuer = name({{"2.5.4.6", printable("US")},
                          {"2.5.4.10", tlv(0x1e, "\0A\0c"s)},
                          {kCommonName, utf8("CA \xe2\x82\xac")}});
       },
       [](const Certificate& c) {
         ASSERT_EQ(c.issuer.size(), 3u);
         EXPECT_EQ(c.issuer[0].oid, "2.5.4.6");
         EXPECT_EQ(c.issuer[1].value, "Ac");
         EXPECT_EQ(c.issuer[2].value, "CA \xe2\x82\xac");
         EXPECT_EQ(c.commonName, "example.test");  // the subject's, not the issuer's
       }},
      {"issuer attribute of a type too long to write is left out",
       [](Fields& f) {
         // In the subject an arc over 64 bytes is refused. Here the attribute is dropped, and the
         // CN that follows moves up to index 0.
         f.issuer = seq({set({seq({oidWithArc(4096), utf8("a")})}),
                         set({seq({oid(kCommonName), utf8("CA")})})});
       },
       [](const Certificate& c) {
         ASSERT_EQ(c.issuer.size(), 1u);
         EXPECT_EQ(c.issuer[0].value, "CA");
       }},
      {"empty RDN between attributes adds none",
       [](Fields& f) {
         // The empty SET in the middle must leave no blank entry behind, so the list has two
         // elements and "US" is at index 1.
         f.subject = seq({set({seq({oid("2.5.4.10"), utf8("Example")})}), set({}),
                          set({seq({oid("2.5.4.6"), printable("US")})})});
       },
       [](const Certificate& c) {
         ASSERT_EQ(c.subject.size(), 2u);
         EXPECT_EQ(c.subject[0].value, "Example");
         EXPECT_EQ(c.subject[1].value, "US");
       }},
      {"notBefore with a zone offset, to the second",
       [](Fields& f) {
         // 00:30:59 two hours ahead of UTC is 22:30:59 on 31 December 2023: 1704067200 + 1859 -
         // 7200 = 1704061859. The odd second shows that seconds are kept.
         f.validity = seq({utcTime("240101003059+0200"), utcTime("300101000000Z")});
       },
       [](const Certificate& c) { EXPECT_EQ(c.notBefore, 1704061859); }},
      {"notBefore as GeneralizedTime before 1970",
       [](Fields& f) {
         // One second before the epoch gives -1. Times are signed, and -1 is an ordinary value
         // that must not be used as a mark for failure.
         f.validity = seq({generalizedTime("19691231235959Z"), utcTime("300101000000Z")});
       },
       [](const Certificate& c) { EXPECT_EQ(c.notBefore, -1); }},
      {"signature algorithm with parameters",
       [](Fields& f) { f.signature = algorithm("1.2.840.113549.1.1.11", null()); },
       [](const Certificate& c) { EXPECT_EQ(c.signatureAlgorithmOid, "1.2.840.113549.1.1.11"); }},
      {"signature algorithm too long to write",
       [](Fields& f) { f.signature = seq({oidWithArc(4096)}); },
       [](const Certificate& c) { EXPECT_EQ(c.signatureAlgorithmOid, ""); }},
      {"RSA key",
       [](Fields& f) { f.subjectPublicKeyInfo = rsaSpki("\x01"s + std::string(255, '\xc5')); },
       [](const Certificate& c) {
         EXPECT_EQ(c.publicKeyAlgorithmOid, kRsaEncryption);
         // A 0x01 byte and 255 full ones: 1 + 255 * 8 = 2041 bits. The leading zero bits of the
         // first byte do not count.
         EXPECT_EQ(c.rsaModulusBits, 2041);
         EXPECT_EQ(c.namedCurveOid, "");
       }},
      // An RSA-PSS key is of no type the reader knows, but its size is kept.
      {"RSA-PSS key",
       [](Fields& f) {
         f.subjectPublicKeyInfo =
             spki(algorithm(kRsaPss), seq({unsignedInteger("\x01"s + std::string(255, '\xc5')),
                                           unsignedInteger("\x01\x00\x01"s)}));
       },
       [](const Certificate& c) {
         EXPECT_EQ(c.publicKeyAlgorithmOid, kRsaPss);
         EXPECT_EQ(c.algorithmCode, kAlgorithmUnknown);
         EXPECT_EQ(c.keyType, KeyType::None);
         // The plain RSA size stays 0 so that code looking at it does not take this key for an RSA
         // one; the size is in rsaPssModulusBits alone.
         EXPECT_EQ(c.rsaModulusBits, 0);
         EXPECT_EQ(c.rsaPssModulusBits, 2041);
       }},
      {"RSA-PSS key that is no RSAPublicKey",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm(kRsaPss), seq({integer(5)})); },
       [](const Certificate& c) {
         // The SEQUENCE holds one INTEGER where a modulus and an exponent belong. Under plain RSA
         // that would be BadPublicKey; as the algorithm counts as unknown, the certificate parses
         // and the size is left at 0.
         EXPECT_EQ(c.publicKeyAlgorithmOid, kRsaPss);
         EXPECT_EQ(c.rsaPssModulusBits, 0);
       }},
      {"P-384 key",
       [](Fields& f) { f.subjectPublicKeyInfo = derbuild::spkiOf(testcerts::ecKey("P-384")); },
       [](const Certificate& c) { EXPECT_EQ(c.namedCurveOid, kP384); }},
      {"Ed25519 key",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm(kEd25519), std::string(32, 'k')); },
       [](const Certificate& c) {
         EXPECT_EQ(c.publicKeyAlgorithmOid, kEd25519);
         EXPECT_EQ(c.namedCurveOid, "");
       }},
      {"unknown key algorithm",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm("1.2.3.4"), "\x01"); },
       [](const Certificate& c) { EXPECT_EQ(c.publicKeyAlgorithmOid, "1.2.3.4"); }},
      {"unknown key algorithm too long to write",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(seq({oidWithArc(100)}), "\x01"); },
       [](const Certificate& c) { EXPECT_EQ(c.publicKeyAlgorithmOid, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fields f;
    c.change(f);
    Certificate cert;
    ASSERT_TRUE(parse(derbuild::cert(f), &cert));
    c.check(cert);
    // The key's whole element, found again inside the certificate's bytes
    // (a P-256 key where the case gives none).
    Bytes info = publicKeyInfo(cert);
    ASSERT_FALSE(info.empty());
    // Empty means that the builder put in its default key, whose bytes the test does not hold and
    // so cannot compare.
    if (!f.subjectPublicKeyInfo.empty()) {
      EXPECT_EQ(std::string(info.begin(), info.end()), f.subjectPublicKeyInfo);
    }
    // Compares addresses, not contents: publicKeyInfo returns a view into cert.der, starting at
    // the stored offset. The view is good only while cert lives and its der is unchanged.
    EXPECT_EQ(info.data(), asBytes(cert.der).data() + cert.publicKeyInfoOffset);
  }
}

TEST(X509Test, NotAfterIsConvertedToUtc) {
  // The two-digit years of UTCTime turn at 50: "49" is read as 2049 and "50" as 1950, which gives
  // a negative epoch. The "4912312359Z" row has no seconds and counts them as 0, hence 60 less
  // than the start of 2050. In the last row 12:00 at +1200 is midnight UTC on a leap day.
  struct TimeCase {
    std::string notAfter;
    int64_t epoch;
  } cases[] = {
      // Half past midnight on 1 January, two hours ahead of UTC: still the
      // previous year in UTC.
      {utcTime("240101003000+0200"), 1704061800},
      {utcTime("231231233000-0100"), 1704069000},
      {utcTime("4912312359Z"), 2524607940},
      {utcTime("500101000000Z"), -631152000},
      {generalizedTime("20500101000000Z"), 2524608000},
      {generalizedTime("20240229120000+1200"), 1709164800},
  };
  for (const auto& c : cases) {
    Fields f;
    // notBefore is fixed at 2020, yet the row whose notAfter falls in 1950 must parse: the order
    // of the two times is not checked by the reader.
    f.validity = seq({utcTime("200101000000Z"), c.notAfter});
    Certificate cert;
    ASSERT_TRUE(parse(derbuild::cert(f), &cert)) << c.notAfter;
    EXPECT_EQ(cert.notAfter, c.epoch) << c.notAfter;
  }
}

TEST(X509Test, DecodesNameStringTypes) {
  // How far each type is converted differs. TeletexString (0x14) is passed on as it is, so the
  // decoded text need not be UTF-8. BMPString becomes UTF-8, loses a terminating 00 00, and has a
  // lone surrogate replaced by U+FFFD. The first row shows that '*' and '&' are let through in a
  // PrintableString although they are outside its character set.
  struct StringCase {
    std::string value;
    std::string decoded;
  } cases[] = {
      {printable("Acme *&"), "Acme *&"},
      {utf8("\xe2\x82\xac"), "\xe2\x82\xac"},
      {ia5("a@b"), "a@b"},
      {tlv(0x12, "12 34"), "12 34"},
      {tlv(0x14, "caf\xe9"), "caf\xe9"},
      {tlv(0x1e, "\0h\0i\0\0"s), "hi"},
      {tlv(0x1e, "\xd8\x00\0x"s), "\xef\xbf\xbdx"},  // lone surrogate
  };
  for (const auto& c : cases) {
    Fields f;
    // The same value is used for an organization and a common name, so that the attribute list and
    // the separate commonName are both seen to hold the decoded text.
    f.subject = name({{"2.5.4.10", c.value}, {kCommonName, c.value}});
    Certificate cert;
    ASSERT_TRUE(parse(derbuild::cert(f), &cert)) << c.decoded;
    ASSERT_EQ(cert.subject.size(), 2u);
    EXPECT_EQ(cert.subject[0].value, c.decoded);
    EXPECT_EQ(cert.commonName, c.decoded);
  }
}

TEST(X509Test, AppliesDerFramingRules) {
  // The reason reported follows from where the bad framing sits: inside the serial it is
  // BadSerialNumber, in the validity BadValidity, after signatureValue Malformed, and after the
  // whole certificate TrailingData. The parameter rows show the depth of the check: a BMPString of
  // one byte passes as not interpreted, but NULL with contents or a constructed OCTET STRING does
  // not.
  const Case cases[] = {
      {"nothing changed", [](Fields&) {}, Refusal::None},
      {"byte after the certificate", [](Fields& f) { f.trailing = "\n"; }, Refusal::TrailingData},
      {"zero byte after the certificate", [](Fields& f) { f.trailing = "\0"s; },
       Refusal::TrailingData},
      {"element after signatureValue", [](Fields& f) { f.signatureValue += null(); },
       Refusal::Malformed},
      {"element after the TBS fields", [](Fields& f) { f.subjectUniqueId = null(); },
       Refusal::Malformed},
      {"non-minimal length", [](Fields& f) { f.serial = "\x02\x81\x01\x05"s; },
       Refusal::BadSerialNumber},
      {"indefinite length",
       [](Fields& f) {
         // 0x80 as length means that the contents run up to 00 00. BER allows this form and DER
         // does not, so the row is refused although both times are good.
         f.validity = "\x30\x80"s + utcTime("240101000000Z") + utcTime("300101000000Z") + "\0\0"s;
       },
       Refusal::BadValidity},
      {"high tag number in parameters",
       [](Fields& f) { f.signature = algorithm(kEcdsaSha256, "\x1f\x01z"); },
       Refusal::BadSignatureAlgorithm},
      {"other parameters are not interpreted",
       [](Fields& f) { f.signature = algorithm(kEcdsaSha256, "\x1e\x01z"); }, Refusal::None},
      {"two parameters", [](Fields& f) { f.signature = algorithm(kEcdsaSha256, null() + null()); },
       Refusal::BadSignatureAlgorithm},
      {"end-of-contents as parameters",
       [](Fields& f) { f.signature = algorithm(kEcdsaSha256, "\0\0"s); },
       Refusal::BadSignatureAlgorithm},
      {"BOOLEAN of six bytes as key parameters",
       [](Fields& f) {
         // A BOOLEAN has exactly one contents byte. The key algorithm here is not one the reader
         // knows, so the row shows that parameters are checked for such algorithms too.
         f.subjectPublicKeyInfo =
             spki(algorithm("1.2.840.10045.2", tlv(0x01, "\x05\x2b\x81\x04\x00\x22")), "\x01");
       },
       Refusal::BadPublicKey},
      {"NULL with contents as parameters",
       [](Fields& f) { f.signature = algorithm(kEcdsaSha256, tlv(0x05, "\0"s)); },
       Refusal::BadSignatureAlgorithm},
      {"constructed OCTET STRING as parameters",
       [](Fields& f) { f.signature = algorithm(kEcdsaSha256, tlv(0x24, octets("a"))); },
       Refusal::BadSignatureAlgorithm},
      {"otherName value with a non-minimal INTEGER",
       [](Fields& f) {
         // The INTEGER 00 01 has a needless leading zero. It lies three levels down, in the [0] of
         // an otherName, and must still make the extension fail.
         withExtension(f, "2.5.29.17",
                       seq({ctx(0, oid("1.2.3.4") + ctx(0, tlv(0x02, "\x00\x01"s)))}));
       },
       Refusal::BadExtension},
      {"signatureValue with padding bits set",
       [](Fields& f) { f.signatureValue = bitString("\x01", 1); }, Refusal::BadSignatureValue},
      {"signatureValue as OCTET STRING", [](Fields& f) { f.signatureValue = octets("ab"); },
       Refusal::BadSignatureValue},
  };
  expectCases(cases);

  // Truncations of a valid certificate never parse: the outer SEQUENCE
  // is cut short.
  std::string der = derbuild::cert(Fields());
  // Starts at n = 0, the empty input, and stops before the full length, which would parse.
  for (size_t n = 0; n < der.size(); ++n)
    EXPECT_EQ(refusal(der.substr(0, n)), Refusal::Malformed) << n;
}

TEST(X509Test, ChecksVersionSerialAndSignatureAlgorithm) {
  // The encoded version is one less than its name: 0 is v1, 2 is v3, and 3 is refused. In the
  // serial rows the top bit is the sign. 00 80 is good because without the zero the number would
  // be negative; in 00 01 the zero is redundant; 80 01 is negative. The outer algorithm must match
  // the inner one including its parameters, so an added NULL is enough to refuse it.
  const Case cases[] = {
      {"explicit v1", [](Fields& f) { f.version = ctx(0, integer(0)); }, Refusal::None},
      {"v1 left out", [](Fields& f) { f.version = ""; }, Refusal::None},
      {"v2", [](Fields& f) { f.version = ctx(0, integer(1)); }, Refusal::None},
      {"version 3 (v4)", [](Fields& f) { f.version = ctx(0, integer(3)); }, Refusal::BadVersion},
      {"version -1", [](Fields& f) { f.version = ctx(0, integer(-1)); }, Refusal::BadVersion},
      {"version non-minimal", [](Fields& f) { f.version = ctx(0, "\x02\x02\x00\x02"s); },
       Refusal::BadVersion},
      {"version not EXPLICIT", [](Fields& f) { f.version = ctxPrim(0, "\x02"); },
       Refusal::BadVersion},
      {"version with extra element", [](Fields& f) { f.version = ctx(0, integer(2) + integer(2)); },
       Refusal::BadVersion},
      {"serial zero", [](Fields& f) { f.serial = integer(0); }, Refusal::None},
      {"serial 20 bytes", [](Fields& f) { f.serial = unsignedInteger(std::string(20, '\x7f')); },
       Refusal::None},
      {"serial with top bit and sign byte", [](Fields& f) { f.serial = "\x02\x02\x00\x80"s; },
       Refusal::None},
      {"negative serial", [](Fields& f) { f.serial = integer(-1); }, Refusal::BadSerialNumber},
      {"negative serial, several bytes", [](Fields& f) { f.serial = "\x02\x02\x80\x01"s; },
       Refusal::BadSerialNumber},
      {"serial with redundant zero", [](Fields& f) { f.serial = "\x02\x02\x00\x01"s; },
       Refusal::BadSerialNumber},
      {"empty serial", [](Fields& f) { f.serial = tlv(0x02, ""); }, Refusal::BadSerialNumber},
      {"outer algorithm differs", [](Fields& f) { f.outerSignature = algorithm(kEcdsaSha384); },
       Refusal::BadSignatureAlgorithm},
      {"outer algorithm adds NULL parameters",
       [](Fields& f) { f.outerSignature = algorithm(kEcdsaSha256, null()); },
       Refusal::BadSignatureAlgorithm},
      {"both algorithms with the same parameters",
       [](Fields& f) {
         // Counterpart to the row above it: parameters are no obstacle as long as both places have
         // the same ones.
         f.signature = algorithm("1.2.840.113549.1.1.11", null());
         f.outerSignature = f.signature;
       },
       Refusal::None},
      {"algorithm without OID", [](Fields& f) { f.signature = seq({null()}); },
       Refusal::BadSignatureAlgorithm},
  };
  expectCases(cases);
}

TEST(X509Test, ChecksNamesAndValidity) {
  const Case cases[] = {
      {"empty subject", [](Fields& f) { f.subject = seq({}); }, Refusal::None},
      {"several attributes in one RDN",
       [](Fields& f) {
         // Both attributes share one SET, where the other rows give each attribute a SET of its
         // own.
         f.subject = seq(
             {set({seq({oid("2.5.4.10"), utf8("O")}), seq({oid(kCommonName), utf8("multi")})})});
       },
       Refusal::None},
      // An empty RDN SET is not allowed by the syntax, but accepted.
      {"empty RDN", [](Fields& f) { f.subject = seq({set({})}); }, Refusal::None},
      {"empty RDN in the issuer", [](Fields& f) { f.issuer = seq({set({})}); }, Refusal::None},
      {"RDN holding an empty SEQUENCE", [](Fields& f) { f.subject = seq({set({seq({})})}); },
       Refusal::BadName},
      {"RDN as SEQUENCE",
       [](Fields& f) {
         f.subject = seq({seq({seq({oid(kCommonName), utf8("x")})})});
       },
       Refusal::BadName},
      {"attribute without value",
       [](Fields& f) { f.subject = seq({set({seq({oid(kCommonName)})})}); }, Refusal::BadName},
      {"attribute with two values",
       [](Fields& f) {
         f.subject = seq({set({seq({oid(kCommonName), utf8("a"), utf8("b")})})});
       },
       Refusal::BadName},
      {"PrintableString with @",
       [](Fields& f) {
         // '@' is refused here, so the leniency about '*' and '&' does not extend to it.
         f.subject = name({{kCommonName, printable("a@b")}});
       },
       Refusal::BadName},
      {"PrintableString with _ in issuer",
       [](Fields& f) {
         // Issuer strings are checked as strictly as those of the subject, even though an
         // attribute type that is too long is forgiven there.
         f.issuer = name({{kCommonName, printable("a_b")}});
       },
       Refusal::BadName},
      {"invalid UTF-8",
       [](Fields& f) {
         // 0xc3 opens a two-byte character, and '(' is not a continuation byte.
         f.subject = name({{kCommonName, utf8("\xc3(")}});
       },
       Refusal::BadName},
      {"UTF-8 surrogate",
       [](Fields& f) {
         // ed b0 80 would decode to U+DC00, half of a surrogate pair, which UTF-8 may not encode.
         // A lone surrogate in a BMPString is replaced instead of refused, so the two types differ
         // here.
         f.subject = name({{kCommonName, utf8("\xed\xb0\x80")}});
       },
       Refusal::BadName},
      {"IA5String with 8-bit byte",
       [](Fields& f) {
         f.subject = name({{kCommonName, ia5("caf\xe9")}});
       },
       Refusal::BadName},
      {"NumericString with letter",
       [](Fields& f) {
         f.subject = name({{kCommonName, tlv(0x12, "1a")}});
       },
       Refusal::BadName},
      {"odd-length BMPString",
       [](Fields& f) {
         f.subject = name({{kCommonName, tlv(0x1e, "\0a\0"s)}});
       },
       Refusal::BadName},
      {"UniversalString",
       [](Fields& f) {
         // The contents are one well-formed four-byte character; it is the string type itself that
         // is not accepted.
         f.subject = name({{kCommonName, tlv(0x1c, "\0\0\0a"s)}});
       },
       Refusal::BadName},
      {"OCTET STRING value",
       [](Fields& f) {
         f.subject = name({{kCommonName, octets("a")}});
       },
       Refusal::BadName},
      {"INTEGER value",
       [](Fields& f) {
         f.subject = name({{kCommonName, integer(5)}});
       },
       Refusal::BadName},
      {"bad OID in name",
       [](Fields& f) {
         // Three headers of two bytes each (SEQUENCE, SET, SEQUENCE) put the OID at offset 6,
         // where it takes five bytes: 06 03 55 04 03. The replacement is five bytes long too, so
         // the lengths around it stay right. Its second arc begins with 0x80, a padding byte that
         // a minimal encoding does not have.
         f.subject = name({{"2.5.4.3", utf8("a")}}).replace(6, 5, "\x06\x03\x2a\x80\x01");
       },
       Refusal::BadName},
      // Subject attribute types are written out in decimal, so the length
      // of their sub-identifiers is bounded; elsewhere it is not.
      {"subject attribute type with a 64-byte arc",
       [](Fields& f) {
         // The longest arc that is still written out: 64 bytes of seven bits, 448 bits in all. The
         // next row goes one byte further.
         f.subject = seq({set({seq({oidWithArc(64), utf8("a")})})});
       },
       Refusal::None},
      {"subject attribute type with a 65-byte arc",
       [](Fields& f) {
         f.subject = seq({set({seq({oidWithArc(65), utf8("a")})})});
       },
       Refusal::BadName},
      {"subject attribute type with a 1 MiB arc",
       [](Fields& f) {
         // Written in decimal this arc would have some 2.2 million digits, so the length has to be
         // looked at before any conversion.
         f.subject = seq({set({seq({oidWithArc(1 << 20), utf8("a")})})});
       },
       Refusal::BadName},
      {"issuer attribute type with a long arc",
       [](Fields& f) {
         f.issuer = seq({set({seq({oidWithArc(4096), utf8("a")})})});
       },
       Refusal::None},
      {"extension with a long arc",
       [](Fields& f) {
         // Extension OIDs are compared as bytes and not turned into text, so the bound does not
         // apply.
         f.extensions.push_back(seq({oidWithArc(4096), octets("a")}));
       },
       Refusal::None},
      {"GeneralizedTime validity",
       [](Fields& f) {
         f.validity = seq({generalizedTime("20240101000000Z"), generalizedTime("20500101000000Z")});
       },
       Refusal::None},
      {"notBefore +0000",
       [](Fields& f) {
         // Other rows show that offsets are accepted; an offset of zero is not and has to be
         // written as Z.
         f.validity = seq({utcTime("240101000000+0000"), utcTime("300101000000Z")});
       },
       Refusal::BadValidity},
      {"notAfter 31 June",
       [](Fields& f) {
         f.validity = seq({utcTime("240101000000Z"), utcTime("300631000000Z")});
       },
       Refusal::BadValidity},
      {"notAfter 29 February of a common year",
       [](Fields& f) {
         // The year 29 is 2029, which has no 29 February. The day is checked against the month and
         // the year, not against 31.
         f.validity = seq({utcTime("240101000000Z"), utcTime("290229000000Z")});
       },
       Refusal::BadValidity},
      {"notAfter with a fraction",
       [](Fields& f) {
         f.validity = seq({utcTime("240101000000Z"), generalizedTime("20300101000000.5Z")});
       },
       Refusal::BadValidity},
      {"notAfter carried past 9999-12-31 by its offset",
       [](Fields& f) {
         // One hour behind UTC makes this 00:59:59 on 1 January of year 10000. The range has to be
         // checked after the offset is applied, since the written year is still 9999. The next
         // row, an hour earlier, ends at exactly 23:59:59 on the last day and is good.
         f.validity = seq({utcTime("240101000000Z"), generalizedTime("99991231235959-0100")});
       },
       Refusal::BadValidity},
      {"notAfter on the last second of 9999 after its offset",
       [](Fields& f) {
         f.validity = seq({utcTime("240101000000Z"), generalizedTime("99991231225959-0100")});
       },
       Refusal::None},
      {"notBefore carried before year 0000 by its offset",
       [](Fields& f) {
         // The mirror case at the lower end: a minute ahead of UTC moves midnight of 1 January
         // 0000 into the year before.
         f.validity = seq({generalizedTime("00000101000000+0001"), utcTime("300101000000Z")});
       },
       Refusal::BadValidity},
      {"notAfter without zone",
       [](Fields& f) {
         f.validity = seq({utcTime("240101000000Z"), utcTime("300101000000")});
       },
       Refusal::BadValidity},
      {"notAfter as OCTET STRING",
       [](Fields& f) {
         f.validity = seq({utcTime("240101000000Z"), octets("300101000000Z")});
       },
       Refusal::BadValidity},
      {"validity without notAfter", [](Fields& f) { f.validity = seq({utcTime("240101000000Z")}); },
       Refusal::BadValidity},
      {"validity with a third time",
       [](Fields& f) {
         f.validity =
             seq({utcTime("240101000000Z"), utcTime("300101000000Z"), utcTime("300101000000Z")});
       },
       Refusal::BadValidity},
  };
  expectCases(cases);
}

TEST(X509Test, ChecksUniqueIdentifiersAndExtensionsAgainstTheVersion) {
  const Case cases[] = {
      {"unique IDs in v3",
       [](Fields& f) {
         // These are BIT STRINGs under an implicit tag, so the first contents byte is the number
         // of unused bits, 00 here, and 0xab is the data. In the padding row, 01 01 declares one
         // unused bit and then sets it.
         f.issuerUniqueId = ctxPrim(1, "\x00\xab"s);
         f.subjectUniqueId = ctxPrim(2, "\x00\xcd"s);
       },
       Refusal::None},
      {"subject unique ID in v2",
       [](Fields& f) {
         f.version = ctx(0, integer(1));
         f.subjectUniqueId = ctxPrim(2, "\x00\xcd"s);
       },
       Refusal::None},
      {"issuer unique ID in v1",
       [](Fields& f) {
         // An empty version leaves the field out, which means v1. Unique identifiers need v2 or
         // later and extensions need v3, so both are reported as BadVersion and not as errors of
         // the field.
         f.version = "";
         f.issuerUniqueId = ctxPrim(1, "\x00\xab"s);
       },
       Refusal::BadVersion},
      {"unique ID with padding bits set",
       [](Fields& f) { f.issuerUniqueId = ctxPrim(1, "\x01\x01"); }, Refusal::BadUniqueIdentifier},
      {"unique IDs out of order",
       [](Fields& f) {
         // Each identifier is well formed by itself; [2] standing before [1] is the one thing
         // wrong.
         f.issuerUniqueId = ctxPrim(2, "\x00\xcd"s);
         f.subjectUniqueId = ctxPrim(1, "\x00\xab"s);
       },
       Refusal::Malformed},
      {"extensions in v3", [](Fields& f) { withExtension(f, "1.2.3.4", "anything"); },
       Refusal::None},
      {"extensions in v2",
       [](Fields& f) {
         f.version = ctx(0, integer(1));
         withExtension(f, "1.2.3.4", "anything");
       },
       Refusal::BadVersion},
      {"extensions in v1",
       [](Fields& f) {
         f.version = "";
         withExtension(f, "1.2.3.4", "anything");
       },
       Refusal::BadVersion},
  };
  expectCases(cases);

  // An empty Extensions SEQUENCE is read (in v3 only); two of them, [3]
  // holding something else, or an empty SEQUENCE with trailing bytes or a
  // bad length are not.
  struct {
    // The complete [3] element with its tag, so that a row can put two SEQUENCEs or a wrong type
    // inside it.
    std::string ext;
    std::string version;
    Refusal want;
  } raw[] = {
      {ctx(3, seq({})), ctx(0, integer(2)), Refusal::None},
      {ctx(3, seq({})), ctx(0, integer(1)), Refusal::BadVersion},
      {ctx(3, seq({})), "", Refusal::BadVersion},
      {ctx(3, seq({extension("1.2.3", "a")}) + seq({})), ctx(0, integer(2)), Refusal::BadExtension},
      {ctx(3, seq({}) + seq({})), ctx(0, integer(2)), Refusal::BadExtension},
      {ctx(3, seq({}) + "\0"s), ctx(0, integer(2)), Refusal::BadExtension},
      {ctx(3, "\x30\x01"s), ctx(0, integer(2)), Refusal::BadExtension},
      {ctx(3, set({})), ctx(0, integer(2)), Refusal::BadExtension},
      {ctx(3, null()), ctx(0, integer(2)), Refusal::BadExtension},
  };
  for (const auto& c : raw) {
    Fields f;
    f.version = c.version;
    // Goes around f.extensions, which would be encoded as one proper SEQUENCE.
    f.extensionsRaw = c.ext;
    // PrintToString escapes the bytes. Streaming them raw would put zero and control characters
    // into the message.
    EXPECT_EQ(refusal(derbuild::cert(f)), c.want)
        << testing::PrintToString(c.ext) << " " << testing::PrintToString(c.version);
  }
}

// 16256 extensions in one certificate: the search for duplicates has to find a pair at any
// distance and stay quick enough for a list of this size.
TEST(X509Test, FindsDuplicatesAmongManyExtensions) {
  // Distinct 1.3.x extensions, x taking two bytes.
  std::vector<std::string> many;
  // 128 to 16383 are the values that take exactly two base-128 digits. A smaller one would get a
  // leading 0x80 and be refused as a non-minimal OID.
  for (int i = 128; i < 16384; ++i) {
    // 0x2b is 1.3. For i = 200 the high part is 200 >> 7 = 1, giving 0x81 with the continuation
    // bit, and the low part is 200 & 0x7f = 72 = 0x48, so the OID 1.3.200 is 2b 81 48.
    std::string id = {'\x2b', char(0x80 | (i >> 7)), char(i & 0x7f)};
    many.push_back(seq({tlv(0x06, id), octets("")}));
  }
  struct {
    const char* what;
    size_t first, second;  // positions of two copies of one extension
    Refusal want;
  } cases[] = {
      {"no duplicate", 0, 0, Refusal::None},
      {"first and last", 0, many.size() - 1, Refusal::DuplicateExtension},
      {"neighbours in the middle", 5000, 5001, Refusal::DuplicateExtension},
      {"last and first", many.size() - 1, 0, Refusal::DuplicateExtension},
  };
  for (const auto& c : cases) {
    Fields f;
    f.extensions = many;
    // Overwrites one entry with a copy of another and keeps the count the same. Equal positions
    // stand for the case without a duplicate.
    if (c.first != c.second) f.extensions[c.second] = many[c.first];
    EXPECT_EQ(refusal(derbuild::cert(f)), c.want) << c.what;
  }
}

// The Extension around each value, and how a value's check reaches the
// certificate; the values themselves are tested in x509_extensions_test.cpp.
TEST(X509Test, ChecksExtensionSyntax) {
  const Case cases[] = {
      {"critical TRUE",
       [](Fields& f) { withExtension(f, "2.5.29.15", bitString("\x86", 1), true); }, Refusal::None},
      // An encoded DEFAULT FALSE is not DER, but accepted.
      {"critical FALSE written out",
       [](Fields& f) {
         // Built by hand so that the FALSE is actually present in the bytes.
         f.extensions.push_back(
             seq({oid("2.5.29.15"), boolean(false), octets(bitString("\x86", 1))}));
       },
       Refusal::None},
      {"critical FALSE written out on an unknown extension",
       [](Fields& f) {
         f.extensions.push_back(seq({oid("1.2.3.4"), boolean(false), octets("")}));
       },
       Refusal::None},
      {"critical after the value",
       [](Fields& f) {
         f.extensions.push_back(seq({oid("1.2.3.4"), octets(""), boolean(true)}));
       },
       Refusal::BadExtension},
      {"critical not 0xFF",
       [](Fields& f) {
         // BER takes any nonzero byte as TRUE, DER only 0xff. The value itself is a good keyUsage,
         // so the flag is what fails.
         f.extensions.push_back(
             seq({oid("2.5.29.15"), tlv(0x01, "\x01"), octets(bitString("\x86", 1))}));
       },
       Refusal::BadExtension},
      {"duplicate extension",
       [](Fields& f) {
         withExtension(f, "2.5.29.14", octets("id"));
         withExtension(f, "2.5.29.14", octets("id"));
       },
       Refusal::DuplicateExtension},
      {"duplicate unknown extension",
       [](Fields& f) {
         // The copies are kept apart by another extension and have different values, so neither
         // neighbourhood nor equal contents can be what finds them: the OID alone decides.
         withExtension(f, "1.2.3.4", "a");
         withExtension(f, "1.2.3.5", "b");
         withExtension(f, "1.2.3.4", "c");
       },
       Refusal::DuplicateExtension},
      {"duplicate uninterpreted extension",
       [](Fields& f) {
         // Extensions whose values are left alone still count when duplicates are looked for.
         withExtension(f, "2.5.29.18", seq({}));
         withExtension(f, "2.5.29.18", seq({}));
       },
       Refusal::DuplicateExtension},
      {"extension without value", [](Fields& f) { f.extensions.push_back(seq({oid("1.2.3.4")})); },
       Refusal::BadExtension},
      {"extension with trailing element",
       [](Fields& f) {
         f.extensions.push_back(seq({oid("1.2.3.4"), octets("a"), null()}));
       },
       Refusal::BadExtension},
      {"extension value as BIT STRING",
       [](Fields& f) {
         f.extensions.push_back(seq({oid("1.2.3.4"), bitString("a")}));
       },
       Refusal::BadExtension},
      {"uninterpreted extension, value not an OCTET STRING",
       [](Fields& f) {
         // Not interpreting a value does not excuse the Extension around it: extnValue must be an
         // OCTET STRING for this OID as well, and the critical flag in the next row must be proper
         // DER.
         f.extensions.push_back(seq({oid("2.5.29.18"), seq({})}));
       },
       Refusal::BadExtension},
      {"uninterpreted extension, critical not 0xFF",
       [](Fields& f) {
         f.extensions.push_back(seq({oid("2.5.29.33"), tlv(0x01, "\x01"), octets("")}));
       },
       Refusal::BadExtension},
      {"uninterpreted extension with a malformed value",
       [](Fields& f) { withExtension(f, "2.5.29.18", seq({})); }, Refusal::None},
      {"unknown extension with any value", [](Fields& f) { withExtension(f, "1.2.3.4", "\xff"); },
       Refusal::None},
      {"malformed value of a checked extension",
       [](Fields& f) { withExtension(f, "2.5.29.17", seq({ctxPrim(9, "x")})); },
       Refusal::BadExtension},
      // Empty lists inside the checked extensions, as certificates still in
      // use hold them, all in one certificate.
      {"empty lists inside extensions",
       [](Fields& f) {
         withExtension(f, "2.5.29.17", seq({}));
         withExtension(f, "2.5.29.37", seq({}));
         withExtension(f, "2.5.29.32", seq({seq({oid("1.2.3"), seq({})})}));
         withExtension(f, "2.5.29.31", seq({}));
         withExtension(f, "1.3.6.1.5.5.7.1.1", seq({}));
       },
       Refusal::None},
      {"empty certificate policies", [](Fields& f) { withExtension(f, "2.5.29.32", seq({})); },
       Refusal::None},
      {"empty list with a trailing byte inside an extension",
       [](Fields& f) { withExtension(f, "2.5.29.37", seq({}) + "\0"s); }, Refusal::BadExtension},
      {"checked extension after a good one",
       [](Fields& f) {
         // The first extension is good, so the refusal shows that checking goes on past it to the
         // negative path length.
         withExtension(f, "2.5.29.14", octets("id"));
         withExtension(f, "2.5.29.19", seq({integer(-1)}));
       },
       Refusal::BadExtension},
  };
  expectCases(cases);
}

TEST(X509Test, ChecksPublicKeys) {
  // A modulus of 2049 bits: 0x01 followed by 256 bytes.
  static const std::string kModulus2049 = "\x01"s + std::string(256, '\xc5');
  // 0xc5 has its top bit set, so 256 bytes are exactly 2048 bits. The strings are static because
  // the row functions capture nothing and could not use ordinary locals.
  static const std::string kModulus2048 = std::string(256, '\xc5');
  // Uncompressed form, 65 bytes: 0x04, then X in bytes 1 to 32 and Y in bytes 33 to 64. The rows
  // below cut it up by these positions.
  static const std::string kPoint = p256Point();
  const Case cases[] = {
      {"RSA", [](Fields& f) { f.subjectPublicKeyInfo = rsaSpki(kModulus2048); }, Refusal::None},
      {"RSA exponent of 63 bits",
       [](Fields& f) {
         // 7f followed by seven ff is 2^63 - 1, the largest exponent accepted. Eight ff bytes need
         // a 64th bit and are refused in the next row.
         f.subjectPublicKeyInfo = rsaSpki(kModulus2048, "\x7f" + std::string(7, '\xff'));
       },
       Refusal::None},
      {"RSA exponent of 64 bits",
       [](Fields& f) { f.subjectPublicKeyInfo = rsaSpki(kModulus2048, std::string(8, '\xff')); },
       Refusal::BadPublicKey},
      {"RSA exponent of 65 bits",
       [](Fields& f) {
         f.subjectPublicKeyInfo = rsaSpki(kModulus2048, "\x01"s + std::string(8, '\0'));
       },
       Refusal::BadPublicKey},
      {"RSA without parameters",
       [](Fields& f) { f.subjectPublicKeyInfo = rsaSpki(kModulus2048, "\x01\x00\x01"s, ""); },
       Refusal::BadPublicKey},
      {"RSA with OID parameters",
       [](Fields& f) {
         f.subjectPublicKeyInfo = rsaSpki(kModulus2048, "\x01\x00\x01"s, oid("1.2.3"));
       },
       Refusal::BadPublicKey},
      {"RSA negative modulus",
       [](Fields& f) {
         // tlv writes the bytes as they are, without the zero byte that keeps the number positive,
         // so the top bit of 0xc5 makes it negative.
         f.subjectPublicKeyInfo = spki(algorithm(kRsaEncryption, null()),
                                       seq({tlv(0x02, kModulus2048), unsignedInteger("\x03")}));
       },
       Refusal::BadPublicKey},
      {"RSA zero modulus",
       [](Fields& f) {
         f.subjectPublicKeyInfo =
             spki(algorithm(kRsaEncryption, null()), seq({integer(0), integer(3)}));
       },
       Refusal::BadPublicKey},
      {"RSA zero exponent",
       [](Fields& f) {
         f.subjectPublicKeyInfo = spki(algorithm(kRsaEncryption, null()),
                                       seq({unsignedInteger(kModulus2048), integer(0)}));
       },
       Refusal::BadPublicKey},
      {"RSA negative exponent",
       [](Fields& f) {
         f.subjectPublicKeyInfo = spki(algorithm(kRsaEncryption, null()),
                                       seq({unsignedInteger(kModulus2048), integer(-3)}));
       },
       Refusal::BadPublicKey},
      {"RSA modulus non-minimal",
       [](Fields& f) {
         // One zero is needed in front of 0xc5 as sign byte; the second is redundant.
         f.subjectPublicKeyInfo = spki(algorithm(kRsaEncryption, null()),
                                       seq({tlv(0x02, "\0\0"s + kModulus2048), integer(3)}));
       },
       Refusal::BadPublicKey},
      {"RSA key with extra element",
       [](Fields& f) {
         f.subjectPublicKeyInfo =
             spki(algorithm(kRsaEncryption, null()),
                  seq({unsignedInteger(kModulus2048), integer(3), integer(3)}));
       },
       Refusal::BadPublicKey},
      {"RSA key with trailing byte",
       [](Fields& f) {
         f.subjectPublicKeyInfo = spki(algorithm(kRsaEncryption, null()),
                                       seq({unsignedInteger(kModulus2048), integer(3)}) + "\0"s);
       },
       Refusal::BadPublicKey},
      {"RSA key BIT STRING with unused bits",
       [](Fields& f) {
         // The exponent is 4 so that the last byte, 0000 0100, ends in two zero bits. The padding
         // is therefore correct, and the refusal comes from the key not being a whole number of
         // bytes.
         f.subjectPublicKeyInfo = spki(algorithm(kRsaEncryption, null()),
                                       seq({unsignedInteger(kModulus2048), integer(4)}), 2);
       },
       Refusal::BadPublicKey},
      {"SubjectPublicKeyInfo with extra element",
       [](Fields& f) {
         f.subjectPublicKeyInfo =
             seq({algorithm(kRsaEncryption, null()),
                  bitString(seq({unsignedInteger(kModulus2048), integer(3)})), null()});
       },
       Refusal::BadPublicKey},

      {"EC P-256", [](Fields& f) { f.subjectPublicKeyInfo = ecSpki(kP256, kPoint); },
       Refusal::None},
      {"EC point on another curve's OID",
       [](Fields& f) { f.subjectPublicKeyInfo = ecSpki(kP384, kPoint); }, Refusal::BadPublicKey},
      {"EC point off the curve",
       [](Fields& f) {
         std::string p = kPoint;
         // Changes Y by one and leaves the length, the prefix and X intact, so the point can be
         // turned away only by the curve equation.
         p.back() ^= 1;
         f.subjectPublicKeyInfo = ecSpki(kP256, p);
       },
       Refusal::BadPublicKey},
      {"EC compressed point",
       [](Fields& f) {
         // The same valid point written as X and the parity of Y: 0x02 for even, 0x03 for odd. The
         // form is refused, not the point.
         std::string p = char(0x02 | (kPoint.back() & 1)) + kPoint.substr(1, 32);
         f.subjectPublicKeyInfo = ecSpki(kP256, p);
       },
       Refusal::BadPublicKey},
      {"EC hybrid point",
       [](Fields& f) {
         std::string p = kPoint;
         // The hybrid form carries both coordinates and the parity in the prefix, 0x06 or 0x07.
         // The parity is set correctly, so again it is the form that is refused.
         p[0] = char(0x06 | (kPoint.back() & 1));
         f.subjectPublicKeyInfo = ecSpki(kP256, p);
       },
       Refusal::BadPublicKey},
      {"EC point at infinity", [](Fields& f) { f.subjectPublicKeyInfo = ecSpki(kP256, "\0"s); },
       Refusal::BadPublicKey},
      {"EC point with extra byte",
       [](Fields& f) { f.subjectPublicKeyInfo = ecSpki(kP256, kPoint + "\0"s); },
       Refusal::BadPublicKey},
      {"EC coordinate not reduced",
       [](Fields& f) {
         // X = p, the field prime of P-256: never a valid coordinate.
         std::string p = "\x04\xff\xff\xff\xff\x00\x00\x00\x01"s + std::string(12, '\0') +
                         std::string(12, '\xff') + kPoint.substr(33);
         // 1 + 8 + 12 + 12 bytes and the 32 of Y make 65, so the length is right and the size of X
         // is what must be noticed.
         f.subjectPublicKeyInfo = ecSpki(kP256, p);
       },
       Refusal::BadPublicKey},
      {"EC secp256k1", [](Fields& f) { f.subjectPublicKeyInfo = ecSpki("1.3.132.0.10", kPoint); },
       Refusal::BadPublicKey},
      {"EC explicit parameters",
       [](Fields& f) {
         // The parameters are a SEQUENCE describing a field instead of the OID of a named curve.
         f.subjectPublicKeyInfo =
             spki(algorithm(kEcPublicKey,
                            seq({integer(1), seq({oid("1.2.840.10045.1.1"), integer(7)})})),
                  kPoint);
       },
       Refusal::BadPublicKey},
      {"EC implicit curve (NULL)",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm(kEcPublicKey, null()), kPoint); },
       Refusal::BadPublicKey},
      {"EC without parameters",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm(kEcPublicKey), kPoint); },
       Refusal::BadPublicKey},

      {"Ed25519",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm(kEd25519), std::string(32, 'k')); },
       Refusal::None},
      {"Ed25519 with NULL parameters",
       [](Fields& f) {
         // The opposite of RSA: there NULL is required, here the parameters must be absent.
         f.subjectPublicKeyInfo = spki(algorithm(kEd25519, null()), std::string(32, 'k'));
       },
       Refusal::BadPublicKey},
      {"Ed25519 of 31 bytes",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm(kEd25519), std::string(31, 'k')); },
       Refusal::BadPublicKey},
      {"Ed25519 of 33 bytes",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm(kEd25519), std::string(33, 'k')); },
       Refusal::BadPublicKey},

      {"DSA",
       [](Fields& f) {
         // A tiny but genuine group: 4 has order 11 modulo 23, and 4^8 mod 23 = 9. That it is
         // accepted shows that no minimum size is set for DSA numbers.
         f.subjectPublicKeyInfo =
             spki(algorithm(kDsa, seq({integer(23), integer(11), integer(4)})), integer(9));
       },
       Refusal::None},
      {"DSA with parameters inherited",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm(kDsa), integer(9)); },
       Refusal::None},
      {"DSA negative y",
       [](Fields& f) {
         f.subjectPublicKeyInfo =
             spki(algorithm(kDsa, seq({integer(23), integer(11), integer(4)})), integer(-9));
       },
       Refusal::BadPublicKey},
      {"DSA zero y", [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm(kDsa), integer(0)); },
       Refusal::BadPublicKey},
      {"DSA y not an INTEGER",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm(kDsa), octets("\x09")); },
       Refusal::BadPublicKey},
      {"DSA NULL parameters",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm(kDsa, null()), integer(9)); },
       Refusal::BadPublicKey},
      {"DSA negative g",
       [](Fields& f) {
         f.subjectPublicKeyInfo =
             spki(algorithm(kDsa, seq({integer(23), integer(11), integer(-4)})), integer(9));
       },
       Refusal::BadPublicKey},
      {"DSA parameters missing g",
       [](Fields& f) {
         // Parameters may be left out altogether, as the inherited case shows, but when present
         // they need all three numbers.
         f.subjectPublicKeyInfo =
             spki(algorithm(kDsa, seq({integer(23), integer(11)})), integer(9));
       },
       Refusal::BadPublicKey},

      {"unknown algorithm with any key",
       [](Fields& f) {
         // ff 01 is no valid structure, which does not matter when the algorithm is unknown. The
         // BIT STRING around it is still checked: with four unused bits 0xf0 is good, and 0xf1
         // sets one of them and is refused.
         f.subjectPublicKeyInfo = spki(algorithm("1.2.3.4", utf8("p")), "\xff\x01");
       },
       Refusal::None},
      {"unknown algorithm, key with unused bits",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm("1.2.3.4"), "\xf0", 4); },
       Refusal::None},
      {"unknown algorithm, key with unused bits set",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm("1.2.3.4"), "\xf1", 4); },
       Refusal::BadPublicKey},
      {"EC key BIT STRING with unused bits",
       [](Fields& f) {
         // The extra zero byte supplies the unused bit, so the padding is correct and the point
         // before it is unharmed; a key must nevertheless fill whole bytes. The Ed25519 and DSA
         // rows below do the same.
         f.subjectPublicKeyInfo = spki(algorithm(kEcPublicKey, oid(kP256)), kPoint + "\0"s, 1);
       },
       Refusal::BadPublicKey},
      {"Ed25519 key BIT STRING with unused bits",
       [](Fields& f) {
         f.subjectPublicKeyInfo = spki(algorithm(kEd25519), std::string(32, 'k') + "\0"s, 1);
       },
       Refusal::BadPublicKey},
      {"DSA key BIT STRING with unused bits",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(algorithm(kDsa), integer(9) + "\0"s, 1); },
       Refusal::BadPublicKey},
      {"algorithm OID malformed",
       [](Fields& f) { f.subjectPublicKeyInfo = spki(tlv(0x30, "\x06\x01\x80"), "\x01"); },
       Refusal::BadPublicKey},
  };
  expectCases(cases);

  // The figures of accepted keys.
  Fields f;
  f.subjectPublicKeyInfo = rsaSpki(kModulus2049);
  Certificate cert;
  ASSERT_TRUE(parse(derbuild::cert(f), &cert));
  EXPECT_EQ(cert.keyType, KeyType::RSA);
  // 0x01 and 256 further bytes: 1 + 256 * 8 = 2049.
  EXPECT_EQ(cert.rsaModulusBits, 2049);
  // f and cert are used again, so the key type RSA from the parse above has to give way to None
  // here.
  f.subjectPublicKeyInfo = spki(algorithm(kDsa), integer(9));
  ASSERT_TRUE(parse(derbuild::cert(f), &cert));
  EXPECT_EQ(cert.algorithmCode, kAlgorithmDSA);
  EXPECT_EQ(cert.keyType, KeyType::None);
  f.subjectPublicKeyInfo = spki(algorithm("1.2.3.4"), "\x01");
  ASSERT_TRUE(parse(derbuild::cert(f), &cert));
  EXPECT_EQ(cert.algorithmCode, kAlgorithmUnknown);
  EXPECT_EQ(cert.keyType, KeyType::None);
}

}  // namespace
}  // namespace certs
