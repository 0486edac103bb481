/*
 * Feeds the evidence readers both documents written by the agent's own encoders and deliberately
 * damaged ones, and checks the resulting Document or the error text. Small builders make one
 * inventory::Asset per kind of record, json and csv encode them, and read hands the bytes to
 * readEvidence with the padding it requires. Accepting tests compare fields across the two
 * formats, at the size bounds and after line-end changes. Refusing tests edit a good document in
 * one spot and state the place and fault expected. Each test keeps a single Reader for its reads,
 * so parser state carried from one input to the next is exercised too. Texts needed after a
 * further read through that Reader have to be copied first.
 */
#include "report/evidence_reader.h"

#include <gtest/gtest.h>

#include "certs/blob.h"
#include "certs/test_certs.h"
#include "evidence/evidence.h"
#include "inventory/evidence_text.h"

namespace report {
namespace {

// Both fingerprints are exactly 64 lower-case hex digits, the one form a certificate record may
// carry; the second is 63 times b and then c. Tests that need a bad fingerprint search for this
// text in the encoded document and replace it.
const std::string kFp(64, 'a');
const std::string kFp2 = std::string(63, 'b') + "c";

// Fields follow the order of the evidence columns: service, protocol, suite, algorithm, source,
// fingerprint, evidence. A store record must repeat its source as its service. The subject goes
// into the evidence text unescaped, so a test can place separators, quotes or line breaks in it.
// The fixed date 2031-05-06 is searched for and asserted elsewhere, so changing it here means
// changing those tests as well.
inventory::Asset storeCert(std::string subject, std::string fp = kFp,
                           std::string algorithm = "RSA-2048") {
  return {"Windows Certificate Store",
          "X.509 certificate",
          "Not applicable",
          algorithm,
          "Windows Certificate Store",
          fp,
          "public-certificate; subject=" + subject + "; not-after=2031-05-06; trust=not-verified"};
}

// The service is the target, with " chain-depth-N" after it for a further certificate of the
// chain. It has the same source as an endpoint record; the fingerprint that is present makes it a
// certificate record.
inventory::Asset tlsCert(std::string service, std::string fp) {
  return {service,
          "TLS 1.3",
          "TLS_AES_128_GCM_SHA256",
          "ECDSA-P-256",
          "Authorized TLS target",
          fp,
          "public-certificate; subject=example.test; not-after=2030-01-01; trust=not-verified"};
}

// An endpoint record has an empty fingerprint and must name its suite a second time as its
// algorithm; a differing algorithm is refused as a fault of its own.
inventory::Asset endpoint(std::string target) {
  return {target,
          "TLS 1.3",
          "TLS_AES_128_GCM_SHA256",
          "TLS_AES_128_GCM_SHA256",
          "Authorized TLS target",
          "",
          "observed-negotiated-cipher; trust=not-verified; active-probe=explicitly-authorized"};
}

// The version, scan time and platform are constants because the damage tests look for these exact
// texts in the output to replace them or to compute byte offsets. An empty optional for assets or
// warnings stands for a run that has none, which is distinct from an empty list.
std::string json(evidence::AssetList assets, evidence::WarningList warnings) {
  evidence::Output out{"Korvanel Local Agent", "0.1.0",           "2026-12-20T10:11:12Z",
                       "windows/amd64",        std::move(assets), std::move(warnings)};
  return evidence::encodeJson(out);
}

// With no warnings given, the document ends in "]}" and a line feed. The tests that splice a
// "warnings" key in after the assets depend on that ending.
std::string json(std::vector<inventory::Asset> assets) {
  return json(std::move(assets), std::nullopt);
}

// Runs the agent's CSV writer into a string. The sink reports the full size of each piece as
// taken, and the flush has to come before the return, since bytes still held by the buffered
// writer would otherwise be absent from the result.
std::string csv(const std::vector<inventory::Asset>& assets) {
  std::string out;
  evidence::BufferedWriter w;
  w.sink = [&out](std::string_view d, std::string*) {
    out.append(d);
    return d.size();
  };
  evidence::writeCsv(&w, assets);
  std::string err;
  EXPECT_TRUE(evidence::flush(&w, &err)) << err;
  return out;
}

// Result of one read together with the bytes it was read from. It is passed around by pointer so
// that data keeps its address while the views in doc refer to it; copying or moving a Read would
// risk views into the wrong string.
struct Read {
  bool ok = false;
  std::string err;
  Document doc;
  std::string data;  // keeps the bytes the records point into
};

// Reads bytes as the program does: followed by padding of a value that must
// not matter.
std::unique_ptr<Read> read(Reader* reader, const std::string& bytes) {
  auto r = std::make_unique<Read>();
  // The padding is quote characters, the value most likely to show if the parser took padding for
  // content, since a quote could close a text that the real input leaves open.
  r->data = bytes + std::string(kReadPadding, '"');
  // The view covers the real bytes alone, while the padded size is that of the whole buffer. Both
  // refer to r->data and not to the argument, which is often a temporary that is gone once this
  // call returns.
  r->ok = readEvidence(reader, std::string_view(r->data.data(), bytes.size()), r->data.size(),
                       &r->doc, &r->err);
  return r;
}

// Covers one record of each TLS and store kind. The store subject itself contains ";
// not-after=1999-01-01", so the reader must split the evidence text at the last such marker: the
// subject keeps the false date, and NotAfterDate is 2031-05-06.
TEST(EvidenceReader, ReadsTheAgentsJson) {
  Reader reader;
  auto r =
      read(&reader,
           json({{storeCert("Root CA; not-after=1999-01-01 <&>"), tlsCert("127.0.0.1:443", kFp2),
                  tlsCert("127.0.0.1:443 chain-depth-1", kFp), endpoint("127.0.0.1:443")}},
                std::vector<std::string>{"TLS endpoint unavailable: x"}));
  ASSERT_TRUE(r->ok) << r->err;
  EXPECT_FALSE(r->doc.Csv);
  EXPECT_EQ(r->doc.ScannedAt, "2026-12-20T10:11:12Z");
  EXPECT_EQ(r->doc.Platform, "windows/amd64");
  ASSERT_EQ(r->doc.Records.size(), 4u);
  EXPECT_EQ(r->doc.Records[0].Subject, "Root CA; not-after=1999-01-01 <&>");
  EXPECT_EQ(r->doc.Records[0].NotAfterDate, "2031-05-06");
  EXPECT_EQ(r->doc.Records[0].Algorithm, "RSA-2048");
  EXPECT_EQ(r->doc.Records[2].Service, "127.0.0.1:443 chain-depth-1");
  EXPECT_EQ(r->doc.Records[3].Fingerprint, "");
  EXPECT_EQ(r->doc.Records[3].Suite, "TLS_AES_128_GCM_SHA256");

  // A run without assets or warnings is still valid evidence and reads as a document with no
  // records, not as a fault.
  auto none = read(&reader, json(std::nullopt, std::nullopt));
  ASSERT_TRUE(none->ok) << none->err;
  EXPECT_TRUE(none->doc.Records.empty());
}

TEST(EvidenceReader, CsvAndJsonOfOneRunReadAlike) {
  // The agent's CSV keeps a subject cut inside a character as it is; its
  // JSON writes each such byte as U+FFFD. Both read as U+FFFD.
  std::vector<inventory::Asset> assets = {
      storeCert("O=Example,C=US \"quoted\"\nline", kFp),
      storeCert("cut \xe2\x82", kFp2),
      {"Selected certificate directory:  leading blank, \"quoted\".pem", "X.509 certificate",
       "Not applicable", "0", "Selected certificate directory", kFp,
       "public-certificate; subject=x; not-after=2030-02-03; trust=not-verified"},
      endpoint("[::1]:8443")};
  Reader reader;
  auto j = read(&reader, json(assets));
  ASSERT_TRUE(j->ok) << j->err;
  // The nine texts are copied into strings here because the CSV read below goes through the same
  // reader, after which the views in the JSON document are no longer valid.
  std::vector<std::vector<std::string>> fromJson;
  for (const Record& r : j->doc.Records) {
    fromJson.push_back({std::string(r.Service), std::string(r.Protocol), std::string(r.Suite),
                        std::string(r.Algorithm), std::string(r.Source), std::string(r.Fingerprint),
                        std::string(r.Evidence), std::string(r.Subject),
                        std::string(r.NotAfterDate)});
  }
  auto c = read(&reader, csv(assets));
  ASSERT_TRUE(c->ok) << c->err;
  EXPECT_TRUE(c->doc.Csv);
  EXPECT_EQ(c->doc.ScannedAt, "");
  std::vector<std::vector<std::string>> fromCsv;
  for (const Record& r : c->doc.Records) {
    fromCsv.push_back({std::string(r.Service), std::string(r.Protocol), std::string(r.Suite),
                       std::string(r.Algorithm), std::string(r.Source), std::string(r.Fingerprint),
                       std::string(r.Evidence), std::string(r.Subject),
                       std::string(r.NotAfterDate)});
  }
  EXPECT_EQ(fromCsv, fromJson);
  // Without this count, two readers that both returned nothing would pass the comparison above.
  ASSERT_EQ(fromCsv.size(), 4u);
  EXPECT_EQ(fromCsv[0][7], "O=Example,C=US \"quoted\"\nline");
  // The subject ends in two bytes of a three-byte character. Each becomes its own U+FFFD, so two
  // bytes of input become six here, and the CSV reader has to make that substitution itself to
  // agree with the JSON.
  EXPECT_EQ(fromCsv[1][7], "cut \xef\xbf\xbd\xef\xbf\xbd");

  // A table without assets is the header row alone, and that is accepted.
  auto empty = read(&reader, csv({}));
  ASSERT_TRUE(empty->ok) << empty->err;
  EXPECT_TRUE(empty->doc.Records.empty());
}

// A directory record's service is its source, a colon, a blank and the file name. An empty name
// yields the prefix alone, which the bounds test uses as a refused case.
inventory::Asset dirCert(std::string fileName, std::string fp = kFp) {
  return {"Selected certificate directory: " + fileName,
          "X.509 certificate",
          "Not applicable",
          "ECDSA-P-256",
          "Selected certificate directory",
          fp,
          "public-certificate; subject=s; not-after=2031-05-06; trust=not-verified"};
}

// An endpoint's algorithm has to equal its suite, so it is changed along with it; otherwise a
// suite case would be refused for the mismatch and never reach the length check. A certificate
// keeps its key algorithm.
inventory::Asset withSuite(inventory::Asset a, std::string suite) {
  a.Suite = suite;
  if (a.Fingerprint.empty()) a.Algorithm = suite;
  return a;
}

inventory::Asset withAlgorithm(inventory::Asset a, std::string algorithm) {
  a.Algorithm = std::move(algorithm);
  return a;
}

// Each field is bounded by what the agent can put there; a bound counts the
// bytes the agent held, so that a U+FFFD its JSON writer wrote for a byte
// that was not UTF-8 counts as that one byte.
TEST(EvidenceReader, BoundsEachFieldByWhatTheAgentCanWrite) {
  const std::string fffd = "\xef\xbf\xbd";
  // 140 bytes of 0xff come out of the JSON writer as 140 U+FFFD, 420 bytes in all, yet must count
  // as 140 and be accepted. 141 U+FFFD must be refused. Together they show that the bound counts
  // the agent's bytes and not those in the file.
  std::string invalid140;
  for (int i = 0; i < 140; ++i) invalid140 += "\xff";
  std::string fffd141;
  for (int i = 0; i < 141; ++i) fffd141 += fffd;
  // Four bytes short of the limit, so that ":443" lands exactly on it and ":4430" is one byte
  // over. A valid chain suffix is not counted towards the target. A suffix with six digits or a
  // leading zero is not taken as a chain position, so it stays part of the target and pushes it
  // over the bound; that is why those cases expect the fault about length.
  const std::string target(inventory::kMaxTargetBytes - 4, 'h');
  struct Case {
    const char* name;
    inventory::Asset asset;
    std::string fault;  // "" when accepted
  };
  const std::string longSubject = "subject longer than the agent's 140 bytes";
  const std::string longTarget = "target longer than a line of the targets file (65535 bytes)";
  const std::string notKey = "algorithm is not a key algorithm the agent names";
  // Bounds are tested in pairs, one value at the limit and one just past it. The file name limit
  // of 765 bytes is 255 characters of three bytes. The 20 MiB subject is well below the 64 MiB
  // limit on the file, so the subject check must be what refuses it. An RSA size has one to nine
  // digits and no leading zero.
  std::vector<Case> cases = {
      {"subject at the bound", storeCert(std::string(140, 's')), ""},
      {"subject of 140 bytes that are not UTF-8", storeCert(invalid140), ""},
      {"subject over the bound", storeCert(std::string(141, 's')), longSubject},
      {"subject of 141 U+FFFD", storeCert(fffd141), longSubject},
      {"subject of 20 MiB", storeCert(std::string(20 << 20, 's')), longSubject},
      {"file name at the bound", dirCert(std::string(765, 'n')), ""},
      {"file name over the bound", dirCert(std::string(766, 'n')),
       "file name in the service longer than 765 bytes"},
      {"no file name", dirCert(""), "service of a directory record without a file name"},
      {"directory service",
       [] {
         auto a = dirCert("x");
         a.Service = "Selected certificate directory";
         return a;
       }(),
       "service of a directory record is not Selected certificate directory: <file name>"},
      {"store service",
       [] {
         auto a = storeCert("x");
         a.Service = "x";
         return a;
       }(),
       "service of a store record is not Windows Certificate Store"},
      {"target at the bound", endpoint(target + ":443"), ""},
      {"target over the bound", endpoint(target + ":4430"), longTarget},
      {"chain position", tlsCert(target + ":443 chain-depth-99999", kFp), ""},
      {"chain position of six digits", tlsCert(target + ":443 chain-depth-100000", kFp),
       longTarget},
      {"chain position with a leading zero", tlsCert(target + ":443 chain-depth-01", kFp),
       longTarget},
      {"chain target over the bound", tlsCert(target + ":4430 chain-depth-1", kFp), longTarget},
      {"empty chain target", tlsCert(" chain-depth-1", kFp), "TLS record without a target"},
      {"suite at the bound", withSuite(endpoint("h:1"), "TLS_" + std::string(60, 'X')), ""},
      {"suite over the bound", withSuite(endpoint("h:1"), "TLS_" + std::string(61, 'X')),
       "suite longer than 64 bytes"},
      {"suite of a certificate over the bound",
       withSuite(tlsCert("h:1", kFp), std::string(65, 'X')), "suite longer than 64 bytes"},
      {"RSA of nine digits", storeCert("s", kFp, "RSA-123456789"), ""},
      {"RSA of ten digits", storeCert("s", kFp, "RSA-1234567890"), notKey},
      {"RSA with a leading zero", storeCert("s", kFp, "RSA-02048"), notKey},
      {"RSA without bits", storeCert("s", kFp, "RSA-"), notKey},
      {"named only by its code", storeCert("s", kFp, "DSA"), ""},
      {"unknown key", storeCert("s", kFp, "0"), ""},
      {"a name the evidence never writes", storeCert("s", kFp, "ML-DSA-65"), notKey},
      {"another curve", storeCert("s", kFp, "ECDSA-P-192"), notKey},
      {"TLS certificate key", withAlgorithm(tlsCert("h:1", kFp), "x"), notKey},
  };
  Reader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both formats go through the same record checks, so one table serves for both and each case
    // must give the same fault in either.
    for (bool asCsv : {false, true}) {
      auto r = read(&reader, asCsv ? csv({c.asset}) : json({c.asset}));
      if (c.fault.empty()) {
        EXPECT_TRUE(r->ok) << r->err;
      } else {
        EXPECT_FALSE(r->ok);
        // The place differs between the formats, a byte offset in JSON and a line in CSV, so only
        // the end of the message is compared. The leading ": " makes sure the fault is the whole
        // last part of it.
        EXPECT_TRUE(r->err.ends_with(": " + c.fault)) << r->err;
      }
    }
  }
}

// What the agent writes at its own bounds reads back: a subject name cut to
// 140 bytes inside a character, a file name of 255 characters of three
// bytes each, in both formats.
TEST(EvidenceReader, ReadsWhatTheAgentWritesAtItsBounds) {
  testcerts::CertProfile profile;
  // The name is 1 + 63 * 3 = 190 bytes. Cut to 140 bytes it holds the x, 46 whole euro signs (139
  // bytes) and the first byte of the 47th, so the cut falls inside a character. Dropping the x
  // would still cut inside one, but after two of its bytes, and the expectation below would no
  // longer hold.
  std::string cn = "x";
  for (int i = 0; i < 63; ++i) cn += "\xe2\x82\xac";  // the euro sign, 64 characters in all
  profile.subject = {{"CN", cn}};
  std::string pem = testcerts::toPem(testcerts::makeCert(profile, testcerts::ecKey("P-256")));
  std::string name;
  for (int i = 0; i < 255; ++i) name += "\xe2\x82\xac";
  inventory::RunInventory inv;
  // The record comes from the agent's own certificate parser here, not from a builder above, so
  // the reader's bounds are checked against what is really produced.
  ASSERT_EQ(certs::parsePublicCerts(inv, pem, "Selected certificate directory: " + name,
                                    inventory::kDirectorySource),
            1);
  ASSERT_TRUE(inv.assets.has_value());
  const inventory::Asset& written = inv.assets->front();
  // Confirms that the subject was cut at 140 bytes before anything is read; if the cut moved, the
  // reads below would no longer test a split character.
  ASSERT_NE(written.Evidence.find(cn.substr(0, 140) + "; not-after="), std::string::npos);
  Reader reader;
  for (const std::string& bytes : {json({written}), csv({written})}) {
    auto r = read(&reader, bytes);
    ASSERT_TRUE(r->ok) << r->err;
    ASSERT_EQ(r->doc.Records.size(), 1u);
    // 139 bytes of whole characters, and the cut one as U+FFFD per byte.
    EXPECT_EQ(r->doc.Records[0].Subject, cn.substr(0, 139) + "\xef\xbf\xbd");
  }
}

// A copy that a Windows tool has saved again (a byte-order mark, CR LF line
// ends, in CSV inside quoted fields too) reads as the original.
TEST(EvidenceReader, AcceptsWhatWindowsToolsDoToACopy) {
  std::vector<inventory::Asset> assets = {storeCert("two\nlines, \"quoted\""),
                                          dirCert("a b.pem", kFp2), endpoint("[::1]:8443")};
  // Puts a carriage return before each line feed, including those inside quoted CSV fields. In the
  // JSON a line break within a text is an escape, so just the final line feed changes.
  auto crlf = [](std::string s) {
    std::string out;
    for (char c : s) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  };
  const std::string bom = "\xef\xbb\xbf";
  const std::string j = json(assets), c = csv(assets);
  struct Copy {
    const char* name;
    std::string bytes;
  };
  // The names are more than labels: the checks below compare them to tell which copies have CR LF
  // inside a CSV field, and take the first letter as the format. Renaming an entry can change what
  // is expected of it.
  std::vector<Copy> copies = {
      {"json with a byte-order mark", bom + j},
      {"json ended by CR LF", crlf(j)},
      {"json without its line feed", j.substr(0, j.size() - 1)},
      {"json, both", bom + crlf(j)},
      {"csv with a byte-order mark", bom + c},
      {"csv with CR LF", crlf(c)},
      {"csv, both", bom + crlf(c)},
  };
  Reader reader;
  auto original = read(&reader, j);
  ASSERT_TRUE(original->ok) << original->err;
  for (const Copy& copy : copies) {
    SCOPED_TRACE(copy.name);
    auto r = read(&reader, copy.bytes);
    ASSERT_TRUE(r->ok) << r->err;
    ASSERT_EQ(r->doc.Records.size(), original->doc.Records.size());
    for (size_t i = 0; i < r->doc.Records.size(); ++i) {
      const Record &a = r->doc.Records[i], &b = original->doc.Records[i];
      EXPECT_EQ(a.Service, b.Service);
      EXPECT_EQ(a.Fingerprint, b.Fingerprint);
      EXPECT_EQ(a.Algorithm, b.Algorithm);
      // A line break inside a quoted CSV field is kept as the file has it.
      if (copy.name == std::string("csv with CR LF") || copy.name == std::string("csv, both")) {
        // Record 0 is the one asset whose subject has a line break, so it alone gains a carriage
        // return; the other subjects must match the JSON.
        EXPECT_EQ(a.Subject, i == 0 ? "two\r\nlines, \"quoted\"" : b.Subject);
      } else {
        EXPECT_EQ(a.Subject, b.Subject);
      }
    }
    // The CSV form carries no scan time, so its ScannedAt stays empty.
    EXPECT_EQ(r->doc.ScannedAt, copy.name[0] == 'j' ? "2026-12-20T10:11:12Z" : "");
  }
}

// Dates are read by the calendar: a day that does not exist, or a time
// with a leap second, which the agent never writes, is refused like a
// malformed one.
struct DateCase {
  const char* text;
  // Whether the day exists in the calendar, and so whether the reader must accept it.
  bool real;
};
// Covers the leap-year rules: 2024 is divisible by 4, 1900 is a century not divisible by 400 and
// so has no 29 February, and 2000 is divisible by 400 and has one. The 31st is tried in each of
// the 30-day months, month and day zero are refused, and the years 0000 and 9999 are both
// accepted.
const DateCase kDates[] = {
    {"2024-02-29", true},  {"2024-02-30", false}, {"2024-02-31", false}, {"2023-02-29", false},
    {"1900-02-29", false}, {"2000-02-29", true},  {"2025-04-31", false}, {"2025-04-30", true},
    {"2025-06-31", false}, {"2025-09-31", false}, {"2025-11-31", false}, {"2025-12-31", true},
    {"2025-00-01", false}, {"2025-01-00", false}, {"0000-01-01", true},  {"9999-12-31", true},
};

TEST(EvidenceReader, DatesMustExist) {
  Reader reader;
  for (const DateCase& c : kDates) {
    SCOPED_TRACE(c.text);
    std::string ev =
        std::string("public-certificate; subject=a; not-after=") + c.text + "; trust=not-verified";
    inventory::Asset a = storeCert("a");
    a.Evidence = ev;
    for (const std::string& bytes : {json({a}), csv({a})}) {
      auto r = read(&reader, bytes);
      ASSERT_EQ(r->ok, c.real) << r->err;
      if (c.real) {
        EXPECT_EQ(r->doc.Records[0].NotAfterDate, c.text);
      } else {
        EXPECT_NE(r->err.find("not-after in the evidence text is not YYYY-MM-DD"),
                  std::string::npos)
            << r->err;
      }
    }
    // The same date goes into the scan time, in JSON only as CSV has none. The record keeps its
    // valid not-after, so a refusal can come only from "scannedAt". Both dates are 10 bytes, so
    // the rest of the document is unchanged.
    std::string scanned = json({storeCert("a")});
    scanned.replace(scanned.find("2026-12-20"), 10, c.text);
    auto r = read(&reader, scanned);
    ASSERT_EQ(r->ok, c.real) << r->err;
    if (!c.real) {
      EXPECT_NE(r->err.find("\"scannedAt\" is not"), std::string::npos) << r->err;
    }
  }
  // Each time has one part just past its range: second 60, hour 24 and minute 60.
  for (const char* time : {"10:11:60", "24:00:00", "10:60:12"}) {
    std::string scanned = json({storeCert("a")});
    scanned.replace(scanned.find("10:11:12"), 8, time);
    EXPECT_FALSE(read(&reader, scanned)->ok) << time;
  }
}

struct Bad {
  const char* name;
  std::string input;
  // The exact message expected. An empty text asks only for a byte offset and "not valid JSON",
  // for a case where the rest of the message is not pinned down.
  std::string error;
};

// Builds the "byte N: " prefix from the first occurrence of marker, moved on by plus. It is mostly
// given the undamaged document: a replacement leaves the bytes before it alone, so the damaged
// value starts at the same offset. The marker must occur in the input, or the number is
// meaningless.
std::string at(const std::string& input, const std::string& marker, size_t plus = 0) {
  return "byte " + std::to_string(input.find(marker) + plus) + ": ";
}

TEST(EvidenceReader, RefusesWhatTheAgentDoesNotWrite) {
  const std::string good = json({storeCert("a")});
  const std::string head = "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",";
  // The first four keys with a trailing comma, ready for "assets" to follow. Offsets count on from
  // its size: the key and colon take 9 bytes, so the value of "assets" is at +9, the first record
  // at +10 inside the bracket, and the value of its "service" key at +21.
  const std::string ok3 =
      head + "\"scannedAt\":\"2026-12-20T10:11:12Z\",\"platform\":\"linux/amd64\",";
  auto withRecord = [&](const std::string& record) {
    return ok3 + "\"assets\":[" + record + "]}\n";
  };
  // Cuts the single record out of the good document as a bare object, from its opening brace to
  // its closing one, so that it can be damaged and put back by withRecord.
  std::string rec = good.substr(good.find("[{") + 1);
  rec = rec.substr(0, rec.rfind("}]") + 1);
  // Changes the first occurrence only, in a copy, so good stays intact. Replacing "Windows
  // Certificate Store" in quotes therefore hits the service and not the source. A text that does
  // not occur makes std::string::replace throw, so a stale search text cannot pass unnoticed.
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    return s.replace(s.find(from), from.size(), to);
  };
  std::vector<Bad> cases = {
      // Not evidence at all: the cause, without a place.
      {"empty", "", "not evidence of Korvanel Local Agent (an empty file)"},
      {"only a byte-order mark", "\xef\xbb\xbf",
       "not evidence of Korvanel Local Agent (an empty file)"},
      {"array", "[1]", "not evidence of Korvanel Local Agent (a JSON array, not an object)"},
      {"not JSON", "{\"name\": oops}", "not evidence of Korvanel Local Agent (not valid JSON)"},
      {"other JSON", "{\"name\":\"x\",\"debug\":true}\n",
       "not evidence of Korvanel Local Agent (no \"tool\" key)"},
      {"empty object", "{}", "not evidence of Korvanel Local Agent (no \"tool\" key)"},
      {"text", "hello\n",
       "not evidence of Korvanel Local Agent (neither its JSON document nor its CSV table)"},
      {"binary", std::string("\x00\x01\xfe\n", 4),
       "not evidence of Korvanel Local Agent (neither its JSON document nor its CSV table)"},
      {"other tool", replace(good, "Korvanel Local Agent", "Other"),
       "not evidence of Korvanel Local Agent (\"tool\" is \"Other\")"},
      {"other tool, shown on one line", replace(good, "Korvanel Local Agent", "a\\nb"),
       "not evidence of Korvanel Local Agent (\"tool\" is \"a?b\")"},
      {"other CSV", "name,value\nx,1\n",
       "not evidence of Korvanel Local Agent (a CSV header other than the agent's: column 1 is "
       "\"name\", not \"service\")"},
      {"other CSV column", "service,protocol,suite,algorithm,source,fingerprint,subject\n",
       "not evidence of Korvanel Local Agent (a CSV header other than the agent's: column 7 is "
       "\"subject\", not \"evidence\")"},
      {"CSV with more columns", "service,protocol,suite,algorithm,source,fingerprint,evidence,x\n",
       "not evidence of Korvanel Local Agent (a CSV header other than the agent's: more than its "
       "7 columns)"},
      // Evidence that is damaged: the place and the fault.
      {"keys out of order", "{\"version\":\"0.1.0\",\"tool\":\"Korvanel Local Agent\"}",
       "byte 1: expected key \"tool\""},
      {"missing key", head + "\"scannedAt\":\"2026-12-20T10:11:12Z\"}",
       "byte 0: missing key \"platform\""},
      {"bad time", replace(good, "2026-12-20T10:11:12Z", "2026-12-20 10:11:12"),
       at(good, "\"2026-12-20T") + "\"scannedAt\" is not YYYY-MM-DDTHH:MM:SSZ"},
      {"number", replace(good, "\"0.1.0\"", "1"),
       at(good, "\"0.1.0\"") + "\"version\" is not a string"},
      {"version", replace(good, "\"0.1.0\"", "\"0.1.0 <beta>\""),
       at(good, "\"0.1.0\"") + "\"version\" is not a version of the agent"},
      {"long version", replace(good, "\"0.1.0\"", "\"" + std::string(33, '1') + "\""),
       at(good, "\"0.1.0\"") + "\"version\" is not a version of the agent"},
      {"platform", replace(good, "\"windows/amd64\"", "\"windows\""),
       at(good, "\"windows/amd64\"") + "\"platform\" is not <system>/<architecture>"},
      {"long platform",
       replace(good, "\"windows/amd64\"", "\"windows/" + std::string(17, 'a') + "\""),
       at(good, "\"windows/amd64\"") + "\"platform\" is not <system>/<architecture>"},
      {"assets object", ok3 + "\"assets\":{}}",
       "byte " + std::to_string(ok3.size() + 9) + ": \"assets\" is neither an array nor null"},
      {"record not object", withRecord("[]"),
       "byte " + std::to_string(ok3.size() + 10) + ": assets[0]: not an object"},
      {"record field type", withRecord(replace(rec, "\"Windows Certificate Store\"", "null")),
       "byte " + std::to_string(ok3.size() + 21) + ": assets[0]: \"service\" is not a string"},
      {"record key", withRecord(replace(rec, "\"suite\"", "\"Suite\"")),
       at(withRecord(rec), "\"suite\"") + "assets[0]: expected key \"suite\""},
      {"record extra key", withRecord(replace(rec, "}", ",\"x\":\"\"}")),
       at(withRecord(rec), "}]", 1) + "assets[0]: more than seven keys"},
      {"record short", withRecord("{\"service\":\"s\"}"),
       "byte " + std::to_string(ok3.size() + 10) + ": assets[0]: missing key \"protocol\""},
      {"fingerprint case", replace(good, kFp, std::string(64, 'A')),
       at(good, "{\"service\"") + "assets[0]: fingerprint is not 64 lower-case hex digits"},
      {"fingerprint short", replace(good, kFp, std::string(63, 'a')),
       at(good, "{\"service\"") + "assets[0]: fingerprint is not 64 lower-case hex digits"},
      {"source", replace(good, "\"source\":\"Windows Certificate Store\"", "\"source\":\"x\""),
       at(good, "{\"service\"") + "assets[0]: source is not one the agent writes"},
      {"algorithm", replace(good, "RSA-2048", ""),
       at(good, "{\"service\"") + "assets[0]: algorithm is empty"},
      {"evidence", replace(good, "; trust=not-verified", ""),
       at(good, "{\"service\"") + "assets[0]: evidence text is not that of a certificate"},
      {"date", replace(good, "2031-05-06", "2031-13-06"),
       at(good, "{\"service\"") + "assets[0]: not-after in the evidence text is not YYYY-MM-DD"},
      {"endpoint algorithm",
       replace(json({endpoint("h:1")}), "\"algorithm\":\"TLS_AES_128_GCM_SHA256\"",
               "\"algorithm\":\"x\""),
       at(json({endpoint("h:1")}), "{\"service\"") +
           "assets[0]: endpoint record whose algorithm is not its suite"},
      {"warnings", replace(good, "]}", "],\"warnings\":[1]}"),
       at(good, "]}", 14) + "\"warnings\" is not a string"},
      {"key after warnings", replace(good, "]}", "],\"warnings\":[],\"x\":1}"),
       at(good, "]}", 16) + "a key after \"warnings\""},
      {"trailing data", good + "{}",
       "byte " + std::to_string(good.size()) + ": data after the JSON document"},
      {"two line feeds", good + "\n",
       "byte " + std::to_string(good.size() - 1) + ": white space after the JSON document"},
      {"trailing blank", good.substr(0, good.size() - 1) + " ",
       "byte " + std::to_string(good.size() - 1) + ": white space after the JSON document"},
      {"place after a byte-order mark", "\xef\xbb\xbf" + replace(good, kFp, std::string(63, 'a')),
       at(good, "{\"service\"", 3) + "assets[0]: fingerprint is not 64 lower-case hex digits"},
      {"not UTF-8", replace(good, "subject=a", "subject=\xff"),
       at(good, "subject=a", 8) + "not UTF-8"},
      {"control byte", replace(good, "subject=a", "subject=\x01"),
       at(good, "subject=a", 8) +
           "not valid JSON: Within strings, some characters must be escaped, "
           "we found unescaped characters"},
      {"syntax", replace(good, ",\"version\"", "\"version\""), ""},
      {"too large", std::string(kMaxEvidenceBytes + 1, ' '), "byte 67108864: larger than 64 MiB"},
      // CSV
      {"csv header", "service,protocol\n",
       "not evidence of Korvanel Local Agent (a CSV header other than the agent's: fewer than its "
       "7 columns)"},
      {"csv header alone", "service,protocol,suite,algorithm,source,fingerprint,evidence",
       "line 1: header row not ended by a line feed"},
      {"csv header and CR", "service,protocol,suite,algorithm,source,fingerprint,evidence\r",
       "line 1: header row not ended by a line feed"},
      {"csv short row", csv({}) + "a,b,c,d,e,f\n", "line 2: row of 6 fields, not 7"},
      {"csv long row", csv({storeCert("a")}).substr(0, csv({storeCert("a")}).size() - 1) + ",x\n",
       "line 2: row of more than 7 fields"},
      {"csv no line feed", csv({storeCert("a")}).substr(0, csv({storeCert("a")}).size() - 1),
       "line 2: row not ended by a line feed"},
      {"csv open quote", csv({}) + "\"a,b\n", "line 2: quoted field not closed"},
      {"csv bare quote", csv({}) + "a\"b,,,,,,\n", "line 2: double quote in an unquoted field"},
      {"csv carriage return", csv({}) + "a\r,,,,,,\n",
       "line 2: carriage return in an unquoted field"},
      {"csv after quote", csv({}) + "\"a\"b,,,,,,\n", "line 2: text after a quoted field"},
      {"csv record", csv({storeCert("two\nlines"), storeCert("b", "x")}),
       "line 4: fingerprint is not 64 lower-case hex digits"},
      // A row of CR LF under a header of a line feed, and the other way round.
      {"csv crlf row",
       replace(csv({storeCert("a")}), "trust=not-verified\n", "trust=not-verified\r\n"),
       "line 2: carriage return in an unquoted field"},
      {"csv lf row", replace(csv({storeCert("a")}), "evidence\n", "evidence\r\n"),
       "line 2: row ended by a line feed alone, where the header ends with CR LF"},
      {"csv cr without its line feed", replace(csv({}), "evidence\n", "evidence\r\n") + "\"a\"\r",
       "line 2: text after a quoted field"},
      {"csv cr inside a field", replace(csv({}), "evidence\n", "evidence\r\n") + "a,b\r,c\r\n",
       "line 2: carriage return in an unquoted field"},
  };
  // One reader goes through the whole table, so each case also starts from whatever the failed
  // read before it left behind.
  Reader reader;
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read(&reader, c.input);
    EXPECT_FALSE(r->ok);
    if (c.error.empty()) {
      EXPECT_TRUE(r->err.starts_with("byte ")) << r->err;
      EXPECT_NE(r->err.find("not valid JSON"), std::string::npos) << r->err;
    } else {
      EXPECT_EQ(r->err, c.error);
    }
  }
  // The reader is left fit for the next file.
  auto after = read(&reader, good);
  EXPECT_TRUE(after->ok) << after->err;
}

}  // namespace
}  // namespace report
