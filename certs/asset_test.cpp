/*
 * Checks the strings and records made from certificates, from single helpers up to whole inventory
 * entries. The first tests feed tables of values straight to the naming, date and digest
 * functions, so a failure there points at one function. The later ones mostly call certAsset and
 * read the result back from the inventory's asset list, first with a certificate filled in by
 * hand, then with generated DER passed through parseCertificate. Tests that record into an
 * inventory make a new one per case, because equal records merge and would upset the expected
 * sizes and positions.
 */
#include "certs/asset.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "certs/der_build_testutil.h"
#include "certs/test_certs.h"
#include "certs/x509.h"

namespace certs {
namespace {

// Attribute types are matched by their full dotted text. The nine from here to kC have short names
// in the output.
constexpr const char* kSerial = "2.5.4.5";
constexpr const char* kCN = "2.5.4.3";
constexpr const char* kOU = "2.5.4.11";
constexpr const char* kO = "2.5.4.10";
constexpr const char* kPostalCode = "2.5.4.17";
constexpr const char* kStreet = "2.5.4.9";
constexpr const char* kL = "2.5.4.7";
constexpr const char* kST = "2.5.4.8";
constexpr const char* kC = "2.5.4.6";
// This type and kEmail have no short name in the output, so their values appear as the dotted type
// followed by =# and hex.
constexpr const char* kDC = "0.9.2342.19200300.100.1.25";
constexpr const char* kEmail = "1.2.840.113549.1.9.1";

// The key type decides first: RSA with 4096 bits gives "RSA-4096" even when the algorithm code is
// unknown. ECDSA without a curve drops out of both switches and takes its name from the code, and
// a code with no name is printed in decimal, so 7 gives "7" and -3 gives "-3". The "0" case also
// pins the numeric value of kAlgorithmUnknown, which would show up in records if it changed.
TEST(AlgorithmTest, NamesKeyThenFallsBackToAlgorithmCode) {
  struct Case {
    KeyType key;
    int bits;
    Curve curve;
    int code;
    std::string want;
  } cases[] = {
      {KeyType::RSA, 2048, Curve::None, kAlgorithmRSA, "RSA-2048"},
      {KeyType::RSA, 2047, Curve::None, kAlgorithmRSA, "RSA-2047"},
      {KeyType::RSA, 4096, Curve::None, kAlgorithmUnknown, "RSA-4096"},
      {KeyType::ECDSA, 0, Curve::P224, kAlgorithmECDSA, "ECDSA-P-224"},
      {KeyType::ECDSA, 0, Curve::P256, kAlgorithmECDSA, "ECDSA-P-256"},
      {KeyType::ECDSA, 0, Curve::P384, kAlgorithmECDSA, "ECDSA-P-384"},
      {KeyType::ECDSA, 0, Curve::P521, kAlgorithmECDSA, "ECDSA-P-521"},
      {KeyType::ECDSA, 0, Curve::None, kAlgorithmECDSA, "ECDSA"},
      {KeyType::Ed25519, 0, Curve::None, kAlgorithmEd25519, "Ed25519"},
      {KeyType::None, 0, Curve::None, kAlgorithmRSA, "RSA"},
      {KeyType::None, 0, Curve::None, kAlgorithmDSA, "DSA"},
      {KeyType::None, 0, Curve::None, kAlgorithmECDSA, "ECDSA"},
      {KeyType::None, 0, Curve::None, kAlgorithmEd25519, "Ed25519"},
      {KeyType::None, 0, Curve::None, kAlgorithmUnknown, "0"},
      {KeyType::None, 0, Curve::None, 7, "7"},
      {KeyType::None, 0, Curve::None, -3, "-3"},
  };
  for (const auto& c : cases) {
    Certificate cert;
    cert.keyType = c.key;
    cert.rsaModulusBits = c.bits;
    cert.curve = c.curve;
    cert.algorithmCode = c.code;
    EXPECT_EQ(algorithm(cert), c.want);
  }
}

// Output order comes from the name table, not from the certificate, so C,O and O,C give the same
// string. Values of one grouped type are joined by + and the groups by commas. In the first case
// "com" becomes 1303636f6d: tag 13, length 03, then the three bytes in hex. "x@y" gets tag 0c
// instead, because @ is not a PrintableString character.
TEST(DistinguishedNameTest, GroupsInFixedOrderWithEscaping) {
  struct Case {
    std::vector<NameAttribute> subject;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{kC, "US"}, {kO, "Acme"}, {kOU, "a"}, {kOU, "b"}, {kDC, "com"}},
       "OU=a+OU=b,O=Acme,C=US,0.9.2342.19200300.100.1.25=#1303636f6d"},
      {{{kO, "Example"}, {kC, "US"}}, "O=Example,C=US"},
      {{{kC, "US"}, {kO, "Example"}}, "O=Example,C=US"},
      // Every named type, given in reverse of the written order.
      {{{kC, "c"},
        {kST, "st"},
        {kL, "l"},
        {kStreet, "street"},
        {kPostalCode, "pc"},
        {kO, "o"},
        {kOU, "ou"},
        {kCN, "cn"},
        {kSerial, "sn"}},
       "SERIALNUMBER=sn,CN=cn,OU=ou,O=o,POSTALCODE=pc,STREET=street,L=l,ST=st,C=c"},
      // Values of one type stay in certificate order even when other types
      // come between them.
      {{{kO, "o1"}, {kC, "c1"}, {kO, "o2"}, {kC, "c2"}, {kO, "o3"}}, "O=o1+O=o2+O=o3,C=c1+C=c2"},
      // Serial number and common name: only the last one counts, and only
      // when it is non-empty.
      {{{kSerial, "1"}, {kSerial, "2"}, {kO, "o"}}, "SERIALNUMBER=2,O=o"},
      {{{kSerial, "1"}, {kSerial, ""}, {kO, "o"}}, "O=o"},
      {{{kCN, "first"}, {kCN, "last"}}, "CN=last"},
      {{{kCN, "first"}, {kCN, ""}, {kC, "US"}}, "C=US"},
      // An empty value of a grouped type still shows the attribute.
      {{{kO, ""}}, "O="},
      {{{kOU, ""}, {kOU, "x"}, {kC, ""}}, "OU=+OU=x,C="},
      // Other types: one group each, last one first, after the named ones.
      {{{kDC, "a"}, {kEmail, "x@y"}, {kO, "o"}, {kDC, "b"}},
       "O=o,0.9.2342.19200300.100.1.25=#130162,1.2.840.113549.1.9.1=#0c03784079,"
       "0.9.2342.19200300.100.1.25=#130161"},
      // Types close to named ones are not named.
      {{{"2.5.4.65", "p"}, {"2.5.4.3.1", "q"}, {"2.5.4", "r"}},
       "2.5.4=#130172,2.5.4.3.1=#130171,2.5.4.65=#130170"},
  };
  // Only the types and values are passed in, so these cases need no Certificate and no parser.
  for (const auto& c : cases) EXPECT_EQ(distinguishedName(c.subject), c.want);
}

// The position of a blank or # matters as well as the character. Of three blanks the first and
// last are escaped and the middle one is not, while a single blank is both first and last yet gets
// just one backslash. A # is escaped at the first byte only, so "#a#" becomes \#a#.
TEST(DistinguishedNameTest, EscapesNamedValues) {
  struct Case {
    std::string value, want;
  } cases[] = {
      {"a,b", "a\\,b"},
      {"a+b", "a\\+b"},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"<a>", "\\<a\\>"},
      {"a;b", "a\\;b"},
      {",+\"\\<>;", "\\,\\+\\\"\\\\\\<\\>\\;"},
      {" a b ", "\\ a b\\ "},
      {" ", "\\ "},
      {"  ", "\\ \\ "},
      {"   ", "\\  \\ "},
      {"#a#", "\\#a#"},
      {"a#", "a#"},
      {"# ", "\\#\\ "},
      // Nothing else: "=", control bytes, tabs and non-ASCII stay as they are.
      {"a=b", "a=b"},
      {"\ta\t", "\ta\t"},
      {"\x01\n", "\x01\n"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    // O and SERIALNUMBER are written by separate loops, one keeping all values and one only the
    // last, so both are run to show that they escape alike. An empty value could not be in this
    // table, since O would give "O=" and SERIALNUMBER nothing.
    EXPECT_EQ(distinguishedName({{kO, c.value}}), "O=" + c.want) << c.value;
    EXPECT_EQ(distinguishedName({{kSerial, c.value}}), "SERIALNUMBER=" + c.want) << c.value;
  }
}

// The tag depends on the whole value: one character outside the PrintableString set turns 13 into
// 0c. An empty value has no such character and stays printable, giving 1300. The long printable
// case has 18 characters, hence length 12 in hex. Backslash escapes are not applied here, so "a;"
// is encoded as its two bytes, 613b.
TEST(DistinguishedNameTest, OtherTypesAreFreshDerStrings) {
  struct Case {
    std::string value, want;
  } cases[] = {
      {"", "1300"},
      {"az AZ09'()+,-./:=?", "1312617a20415a30392728292b2c2d2e2f3a3d3f"},
      // Not PrintableString characters, escapes of named values not applied.
      {"a*", "0c02612a"},
      {"a&", "0c026126"},
      {"a@", "0c026140"},
      {"a_", "0c02615f"},
      {"a;", "0c02613b"},
      {"\"", "0c0122"},
      {"\t", "0c0109"},
      {"\xc3\xa9", "0c02c3a9"},
      {" #", "0c022023"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(distinguishedName({{"1.2.3", c.value}}), "1.2.3=#" + c.want) << c.value;

  // Lengths of 128 and more take the long form, in as few bytes as needed.
  struct LengthCase {
    // Number of content bytes. Up to 127 it is the length byte itself; above that, the low bits of
    // the first byte count the length bytes that follow, so 256 is written 82 01 00.
    size_t length;
    std::string header;
  } lengths[] = {
      {127, "137f"}, {128, "138180"}, {255, "1381ff"}, {256, "13820100"}, {65536, "1383010000"},
  };
  for (const auto& c : lengths) {
    std::string want = "1.2.3=#" + c.header;
    // Each content byte 'a' is 61 in hex, so the expected text grows by two digits per byte.
    for (size_t i = 0; i < c.length; ++i) want += "61";
    EXPECT_EQ(distinguishedName({{"1.2.3", std::string(c.length, 'a')}}), want) << c.length;
  }
}

// A non-empty commonName is returned bare, without "CN=" and without escaping, and the subject is
// then not looked at. The limit applies to the finished string: with 200 bytes of 'o', the prefix
// "O=" takes two of the 140 and leaves 138.
TEST(SubjectNameTest, CommonNameElseDistinguishedNameCutTo140Bytes) {
  struct Case {
    std::string commonName;
    std::vector<NameAttribute> subject;
    std::string want;
  } cases[] = {
      {"example.test", {{kO, "o"}, {kCN, "example.test"}}, "example.test"},
      {"", {{kC, "US"}, {kO, "Example"}}, "O=Example,C=US"},
      {"", {}, ""},
      {std::string(200, 'x'), {}, std::string(140, 'x')},
      {std::string(140, 'x'), {}, std::string(140, 'x')},
      // The cut counts bytes and may split a character.
      {std::string(139, 'x') + "\xc3\xa9", {}, std::string(139, 'x') + "\xc3"},
      {"", {{kO, std::string(200, 'o')}}, "O=" + std::string(138, 'o')},
      // Escapes count towards the limit.
      {"",
       {{kO, std::string(100, ',')}},
       "O=" +
           [] {
             // Each comma takes two bytes once escaped, so 69 of the 100 fit: 2 + 69 * 2 = 140.
             // The cut happens to fall between two escapes here.
             std::string s;
             for (int i = 0; i < 69; ++i) s += "\\,";
             return s;
           }()},
  };
  for (const auto& c : cases) {
    Certificate cert;
    cert.commonName = c.commonName;
    cert.subject = c.subject;
    EXPECT_EQ(subjectName(cert), c.want);
  }
}

// Times before 1970 must round down to the day they fall in, not towards zero: -1 and -86400 are
// both in 1969-12-31, and -86401 is in the day before. Year 0 exists in this calendar, so one
// second before 0000-01-01 is -0001-12-31. After 9999 the year simply grows to five digits.
TEST(ExpiryDateTest, WritesUtcCalendarDate) {
  struct Case {
    int64_t seconds;
    std::string want;
  } cases[] = {
      {0, "1970-01-01"},
      {86399, "1970-01-01"},
      {86400, "1970-01-02"},
      {-1, "1969-12-31"},
      {-86400, "1969-12-31"},
      {-86401, "1969-12-30"},
      {951782400, "2000-02-29"},   // 2000 is a leap year
      {4107456000, "2100-02-28"},  // 2100 is not
      {4107542400, "2100-03-01"},
      {1893450600, "2029-12-31"},  // 2030-01-01T00:30+02:00
      {-631152000, "1950-01-01"},
      {2524607999, "2049-12-31"},
      {-62135596800, "0001-01-01"},
      {-62167219200, "0000-01-01"},
      {-30610224000, "1000-01-01"},
      {-30610224001, "0999-12-31"},
      {253402300799, "9999-12-31"},
      {253402300800, "10000-01-01"},
      {-62167219201, "-0001-12-31"},
  };
  for (const auto& c : cases) EXPECT_EQ(expiryDate(c.seconds), c.want) << c.seconds;
  // The ends of the range do not overflow.
  EXPECT_FALSE(expiryDate(INT64_MAX).empty());
  // The smallest value lies hundreds of billions of years before 1970, so the year must be
  // negative. An overflow that wrapped round could lose the minus sign.
  EXPECT_EQ(expiryDate(INT64_MIN).substr(0, 1), "-");
}

// The expected values are the well-known SHA-256 digests of the empty string and of "abc". Digest
// contexts are kept for reuse, so running two inputs in a row also checks that the first leaves
// nothing behind in the second.
TEST(Sha256HexTest, LowerCaseHexOfDigest) {
  struct Case {
    std::string_view data;
    std::string_view want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    // Starts non-empty to show that the digest replaces the old text and is not appended to it.
    std::string hex = "stale";
    ASSERT_TRUE(sha256Hex(c.data, &hex)) << c.data;
    EXPECT_EQ(hex, c.want) << c.data;
  }
}

// A certificate filled in without the parser. Its der is just "abc", which is enough because
// certAsset only hashes and stores those bytes, and it makes the fingerprint a known digest. The
// other fields are independent of der, so a test can change one without re-encoding anything.
Certificate fakeCert() {
  Certificate cert;
  cert.der = "abc";
  cert.commonName = "example.test";
  // Kept in step with commonName by hand. subjectName reads commonName first, so a test that wants
  // the distinguished name must clear that field as well as change the subject.
  cert.subject = {{kCN, "example.test"}};
  // 22:30 UTC on 2029-12-31, close enough to midnight that a date taken in a zone ahead of UTC
  // would show the next day.
  cert.notAfter = 1893450600;
  cert.algorithmCode = kAlgorithmECDSA;
  cert.keyType = KeyType::ECDSA;
  cert.curve = Curve::P256;
  return cert;
}

TEST(CertAssetTest, BuildsRecordFromCertificate) {
  inventory::RunInventory inv;
  certAsset(inv, fakeCert(), "svc", "Selected certificate directory", "X.509 certificate",
            "Not applicable");
  // Stops the test before the list is dereferenced, as it holds no value until something has been
  // recorded.
  ASSERT_TRUE(inv.assets.has_value());
  ASSERT_EQ(inv.assets->size(), 1u);
  const inventory::Asset& a = (*inv.assets)[0];
  EXPECT_EQ(a.Service, "svc");
  EXPECT_EQ(a.Protocol, "X.509 certificate");
  EXPECT_EQ(a.Suite, "Not applicable");
  EXPECT_EQ(a.Algorithm, "ECDSA-P-256");
  EXPECT_EQ(a.Source, "Selected certificate directory");
  EXPECT_EQ(a.Fingerprint, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(a.Evidence,
            "public-certificate; subject=example.test; not-after=2029-12-31; trust=not-verified");
}

// The subject name serves twice: certAsset copies it into the evidence text and only then moves it
// into Service. Moving it first would leave the evidence without a dependable name. The name is
// not escaped again for the evidence, so its own "=" and "," appear as they are.
TEST(CertAssetTest, EmptyServiceBecomesSubjectName) {
  inventory::RunInventory inv;
  Certificate cert = fakeCert();
  cert.commonName = "";
  cert.subject = {{kC, "US"}, {kO, "Example"}};
  certAsset(inv, cert, "", "Authorized TLS target", "TLS 1.3", "TLS_AES_128_GCM_SHA256");
  ASSERT_EQ(inv.assets->size(), 1u);
  EXPECT_EQ((*inv.assets)[0].Service, "O=Example,C=US");
  EXPECT_EQ((*inv.assets)[0].Evidence,
            "public-certificate; subject=O=Example,C=US; not-after=2029-12-31; "
            "trust=not-verified");
}

// Four calls leave three records. The second differs from the first only in its source and is
// merged into it, with the earlier source kept; a different protocol or service makes a record of
// its own. The records stay in the order in which they were first added.
TEST(CertAssetTest, SameCertificateAndPlaceIsOneRecord) {
  inventory::RunInventory inv;
  Certificate cert = fakeCert();
  certAsset(inv, cert, "svc", "first", "X.509 certificate", "Not applicable");
  certAsset(inv, cert, "svc", "second", "X.509 certificate", "Not applicable");
  certAsset(inv, cert, "svc", "first", "TLS 1.2", "Not applicable");
  certAsset(inv, cert, "other", "first", "X.509 certificate", "Not applicable");
  ASSERT_EQ(inv.assets->size(), 3u);
  EXPECT_EQ((*inv.assets)[0].Source, "first");
  EXPECT_EQ((*inv.assets)[1].Protocol, "TLS 1.2");
  EXPECT_EQ((*inv.assets)[2].Service, "other");
}

// Through the parser: what the record shows for certificates made by OpenSSL.
TEST(CertAssetTest, RecordsGeneratedCertificates) {
  struct Case {
    testcerts::Key key;
    std::string algorithm;
  } cases[] = {
      {testcerts::rsaKey(2048), "RSA-2048"},
      {testcerts::ecKey("P-384"), "ECDSA-P-384"},
      {testcerts::makeKey("Ed25519"), "Ed25519"},
  };
  for (const auto& c : cases) {
    testcerts::CertProfile profile;
    profile.notAfter = 1893450600;  // 2030-01-01T00:30+02:00
    std::string der = testcerts::makeCert(profile, c.key);
    Certificate cert;
    ASSERT_TRUE(parseCertificate(asBytes(der), &cert)) << c.algorithm;
    inventory::RunInventory inv;
    certAsset(inv, cert, "svc", "src", "X.509 certificate", "Not applicable");
    ASSERT_TRUE(inv.assets.has_value());
    ASSERT_EQ(inv.assets->size(), 1u);
    const inventory::Asset& a = (*inv.assets)[0];
    EXPECT_EQ(a.Algorithm, c.algorithm);
    // The fingerprint covers the complete DER encoding as generated, not a form rebuilt from the
    // parsed fields.
    EXPECT_EQ(a.Fingerprint, testcerts::sha256Hex(der));
    EXPECT_EQ(a.Evidence,
              "public-certificate; subject=example.test; not-after=2029-12-31; "
              "trust=not-verified");
  }
}

// A copy of the certificate whose not-after is the given time text (UTCTime
// or GeneralizedTime, zone offsets allowed), signed again with key.
std::string withNotAfter(const std::string& der, const testcerts::Key& key, const char* time) {
  // d2i_X509 moves the pointer it is given past the bytes it has read, so it gets a separate
  // variable.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  ASN1_TIME* t = ASN1_TIME_new();
  std::string out;
  // Any failing step skips the rest and leaves out empty, which is how the caller learns of it.
  // The set1 call copies the time, so t still has to be freed below. Signing comes last because
  // the signature covers the not-after field; X509_sign returns the signature's length, or 0 on
  // failure.
  if (x && t && ASN1_TIME_set_string(t, time) && X509_set1_notAfter(x, t) &&
      X509_sign(x, static_cast<EVP_PKEY*>(key.pkey.get()), EVP_sha256()) > 0) {
    // A null pointer makes i2d_X509 allocate the buffer itself, which then has to be released with
    // OPENSSL_free. Freeing is harmless if the call failed and the pointer is still null.
    unsigned char* encoded = nullptr;
    int len = i2d_X509(x, &encoded);
    if (len > 0) out.assign(reinterpret_cast<char*>(encoded), static_cast<size_t>(len));
    OPENSSL_free(encoded);
  }
  // Both free functions accept null, so they run on every path, even when decoding or allocation
  // failed.
  ASN1_TIME_free(t);
  X509_free(x);
  return out;
}

// Times with twelve digits before the zone are UTCTime, where year 30 means 2030; those with
// fourteen are GeneralizedTime, which is needed for 2050 and later and for year 1. The zone offset
// can move the date either way: 00:30 at +0200 is 22:30 the day before, and 23:00 at -0100 is
// midnight at the start of the next day.
TEST(CertAssetTest, NotAfterIsWrittenAsUtcDate) {
  struct Case {
    const char* time;
    std::string date;
  } cases[] = {
      {"300101003000+0200", "2029-12-31"},  // half past midnight, two hours ahead
      {"300101003000Z", "2030-01-01"},       {"291231230000-0100", "2030-01-01"},
      {"20500101003000+0200", "2049-12-31"}, {"99991231235959Z", "9999-12-31"},
      {"00010101000000Z", "0001-01-01"},
  };
  const testcerts::Key& key = testcerts::ecKey("P-256");
  // Made once and shared; withNotAfter decodes its own copy for each case, so no change carries
  // over to the next.
  std::string base = testcerts::makeCert(testcerts::CertProfile(), key);
  for (const auto& c : cases) {
    std::string der = withNotAfter(base, key, c.time);
    ASSERT_FALSE(der.empty()) << c.time;
    Certificate cert;
    ASSERT_TRUE(parseCertificate(asBytes(der), &cert)) << c.time;
    inventory::RunInventory inv;
    certAsset(inv, cert, "svc", "src", "X.509 certificate", "Not applicable");
    ASSERT_TRUE(inv.assets.has_value()) << c.time;
    EXPECT_EQ((*inv.assets)[0].Evidence, "public-certificate; subject=example.test; not-after=" +
                                             c.date + "; trust=not-verified")
        << c.time;
  }
}

// The parsed subject has to give the same strings as the hand-made lists above. Since
// distinguishedName sees only the type and value, the DC value is always encoded afresh with tag
// 13 here, whatever string type the certificate used for it.
TEST(CertAssetTest, GeneratedSubjectWithoutCommonName) {
  const std::vector<std::pair<std::string, std::string>> subjects[] = {
      {{"O", "Example"}, {"C", "US"}},
      {{"C", "US"}, {"O", "Example"}},
  };
  for (const auto& subject : subjects) {
    testcerts::CertProfile profile;
    profile.subject = subject;
    std::string der = testcerts::makeCert(profile, testcerts::ecKey("P-256"));
    Certificate cert;
    ASSERT_TRUE(parseCertificate(asBytes(der), &cert));
    EXPECT_EQ(subjectName(cert), "O=Example,C=US");
  }
  testcerts::CertProfile profile;
  profile.subject = {{"C", "US"}, {"O", "Acme"}, {"OU", "a"}, {"OU", "b"}, {"DC", "com"}};
  std::string der = testcerts::makeCert(profile, testcerts::ecKey("P-256"));
  Certificate cert;
  ASSERT_TRUE(parseCertificate(asBytes(der), &cert));
  EXPECT_EQ(subjectName(cert), "OU=a+OU=b,O=Acme,C=US,0.9.2342.19200300.100.1.25=#1303636f6d");
}

TEST(CertAssetTest, EmptyRdnAddsNothingToTheSubjectName) {
  using namespace derbuild;
  // Built from raw DER pieces so that empty sets can stand before, between and after the two real
  // attributes. They must neither make the parser refuse the certificate nor leave stray
  // separators in the name.
  Fields f;
  f.subject = seq({set({}), set({seq({oid("2.5.4.6"), printable("US")})}), set({}),
                   set({seq({oid("2.5.4.10"), utf8("Example")})}), set({})});
  Certificate cert;
  ASSERT_TRUE(parseCertificate(asBytes(derbuild::cert(f)), &cert));
  EXPECT_EQ(subjectName(cert), "O=Example,C=US");
}

TEST(CertAssetTest, IssuerNameIsTheWholeDistinguishedName) {
  testcerts::CertProfile profile;
  // Longer than the 140 bytes a subject name is cut to.
  const std::string cn(60, 'c'), o(60, 'o');
  // The full string comes to 170 bytes: 63 for CN, 63 for O with its comma, 5 for C and 39 for the
  // last type. A cut at 140 would fall inside that last group.
  profile.issuer = {{"C", "US"}, {"O", o}, {"CN", cn}, {"DC", "com"}};
  std::string der = testcerts::makeCert(profile, testcerts::ecKey("P-256"));
  Certificate cert;
  ASSERT_TRUE(parseCertificate(asBytes(der), &cert));
  EXPECT_EQ(issuerName(cert),
            "CN=" + cn + ",O=" + o + ",C=US,0.9.2342.19200300.100.1.25=#1303636f6d");
  // The subject keeps the profile's default, which shows that the long issuer has not been taken
  // for it.
  EXPECT_EQ(subjectName(cert), "example.test");
}

}  // namespace
}  // namespace certs
