#include "evidence/evidence.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_testutil.h"
#include "platform/test_fs.h"

namespace evidence {
namespace {

using inventory::Asset;

const char kHeader[] = "service,protocol,suite,algorithm,source,fingerprint,evidence\n";

Asset certRecord() {
  return Asset{"Selected certificate directory: a<b>&c.pem",
               "X.509 certificate",
               "Not applicable",
               "RSA-2048",
               "Selected certificate directory",
               std::string(64, 'a'),
               "subject=CN=x,O=Example,C=US; notAfter=2030-01-01"};
}

Asset endpointRecord() {
  return Asset{
      "127.0.0.1:443",         "TLS 1.3", "TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256",
      "Authorized TLS target", "",        "tls=\"1.3\"\n\xff"};
}

Output output(AssetList assets, WarningList warnings) {
  return Output{"Korvanel Local Agent", "0.1.0",           "2026-01-02T03:04:05Z",
                "linux/amd64",          std::move(assets), std::move(warnings)};
}

// A document with one-letter run fields and no warnings.
Output tiny(AssetList assets) {
  return Output{"t", "v", "s", "p", std::move(assets), std::nullopt};
}

const std::string kPrefix =
    R"({"tool":"Korvanel Local Agent","version":"0.1.0","scannedAt":"2026-01-02T03:04:05Z",)"
    R"("platform":"linux/amd64",)";

const std::string kCertJson =
    R"({"service":"Selected certificate directory: a\u003cb\u003e\u0026c.pem",)"
    R"("protocol":"X.509 certificate","suite":"Not applicable","algorithm":"RSA-2048",)"
    R"("source":"Selected certificate directory","fingerprint":")" +
    std::string(64, 'a') + R"(","evidence":"subject=CN=x,O=Example,C=US; notAfter=2030-01-01"})";

const std::string kEndpointJson =
    R"({"service":"127.0.0.1:443","protocol":"TLS 1.3","suite":"TLS_AES_128_GCM_SHA256",)"
    R"("algorithm":"TLS_AES_128_GCM_SHA256","source":"Authorized TLS target","fingerprint":"",)"
    R"("evidence":"tls=\"1.3\"\n\ufffd"})";

TEST(EvidenceTest, JsonDocument) {
  struct Case {
    const char* name;
    Output doc;
    std::string json;
  } cases[] = {
      {"nothing found", output(std::nullopt, std::nullopt),
       kPrefix + R"("assets":null})"
                 "\n"},
      {"empty lists", output(std::vector<Asset>{}, std::vector<std::string>{}),
       kPrefix + R"("assets":[]})"
                 "\n"},
      {"warnings only", output(std::nullopt, std::vector<std::string>{"a: b", "<c>"}),
       kPrefix + R"("assets":null,"warnings":["a: b","\u003cc\u003e"]})"
                 "\n"},
      {"records and warnings",
       output(std::vector<Asset>{certRecord(), endpointRecord()}, std::vector<std::string>{"w"}),
       kPrefix + R"("assets":[)" + kCertJson + "," + kEndpointJson +
           R"(],"warnings":["w"]})"
           "\n"},
      {"empty fields", output(std::vector<Asset>{Asset{}}, std::nullopt),
       kPrefix + R"("assets":[{"service":"","protocol":"","suite":"","algorithm":"","source":"",)"
                 R"("fingerprint":"","evidence":""}]})"
                 "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(encodeJson(c.doc), c.json) << c.name;
}

TEST(EvidenceTest, CsvTable) {
  struct Case {
    const char* name;
    AssetList assets;
    std::string csv;
  } cases[] = {
      {"nothing found", std::nullopt, kHeader},
      {"records", std::vector<Asset>{certRecord(), endpointRecord(), Asset{}},
       std::string(kHeader) +
           "Selected certificate directory: a<b>&c.pem,X.509 certificate,Not applicable,"
           "RSA-2048,Selected certificate directory," +
           std::string(64, 'a') +
           ",\"subject=CN=x,O=Example,C=US; notAfter=2030-01-01\"\n"
           "127.0.0.1:443,TLS 1.3,TLS_AES_128_GCM_SHA256,TLS_AES_128_GCM_SHA256,"
           "Authorized TLS target,,\"tls=\"\"1.3\"\"\n\xff\"\n"
           ",,,,,,\n"},
  };
  for (const auto& c : cases) {
    std::string written;
    BufferedWriter w;
    w.sink = [&](std::string_view data, std::string*) {
      written.append(data);
      return data.size();
    };
    writeCsv(&w, c.assets);
    std::string err;
    ASSERT_TRUE(flush(&w, &err)) << err;
    EXPECT_EQ(written, c.csv) << c.name;
  }
  EXPECT_EQ(sizeof kHeader - 1, 61u);
}

TEST(EvidenceTest, SaveWritesTheChosenFormat) {
  testfs::TempDir dir;
  AssetList assets = std::vector<Asset>{certRecord()};
  WarningList warnings = std::vector<std::string>{"w"};
  struct Case {
    const char* file;
    const char* format;
    std::string bytes;
  } cases[] = {
      {"out.json", "json", encodeJson(output(assets, warnings))},
      // The format alone decides, whatever the name says.
      {"out-csv.json", "csv",
       std::string(kHeader) +
           "Selected certificate directory: a<b>&c.pem,"
           "X.509 certificate,Not applicable,RSA-2048,Selected "
           "certificate directory," +
           std::string(64, 'a') + ",\"subject=CN=x,O=Example,C=US; notAfter=2030-01-01\"\n"},
      {"out.csv", "json", encodeJson(output(assets, warnings))},
  };
  for (const auto& c : cases) {
    std::string err;
    ASSERT_TRUE(save(dir / c.file, c.format, output(assets, warnings), &err)) << err;
    EXPECT_EQ(testfs::readFile(dir / c.file), c.bytes) << c.file;
  }
  // What the caller is shown is the file's bytes, in order, however many
  // pieces the writer makes of them.
  AssetList many = std::vector<Asset>(100, certRecord());
  for (const char* format : {"json", "csv"}) {
    std::string path = dir / (std::string("shown.") + format), shown, err;
    int pieces = 0;
    ASSERT_TRUE(save(path, format, output(many, warnings), &err, [&](std::string_view written) {
      shown += written;
      ++pieces;
    })) << err;
    EXPECT_EQ(shown, testfs::readFile(path)) << format;
    EXPECT_GT(pieces, 0) << format;
  }
}

TEST(EvidenceTest, SaveWithNothingFound) {
  testfs::TempDir dir;
  std::string err;
  ASSERT_TRUE(save(dir / "e.csv", "csv", tiny(std::nullopt), &err));
  EXPECT_EQ(testfs::readFile(dir / "e.csv"), kHeader);
  ASSERT_TRUE(save(dir / "e.json", "json", tiny(std::nullopt), &err));
  EXPECT_EQ(testfs::readFile(dir / "e.json"),
            R"({"tool":"t","version":"v","scannedAt":"s","platform":"p","assets":null})"
            "\n");
}

TEST(EvidenceTest, SaveNeverReplacesAnExistingFile) {
  testfs::TempDir dir;
  std::string path = dir / "old.json";
  const std::string before = "previous run\n";
  ASSERT_TRUE(testfs::writeFile(path, before));
  for (const char* format : {"json", "csv"}) {
    std::string err;
    EXPECT_FALSE(save(path, format, tiny(std::vector<Asset>{certRecord()}), &err));
    EXPECT_EQ(err.rfind("open " + path + ": ", 0), 0u) << err;
    EXPECT_EQ(testfs::readFile(path), before);
  }
}

TEST(EvidenceTest, SaveReportsAMissingDirectory) {
  testfs::TempDir dir;
  std::string path = dir / "no/such/dir.json";
  std::string err;
  EXPECT_FALSE(save(path, "json", tiny(std::nullopt), &err));
  EXPECT_EQ(err.rfind("open " + path + ": ", 0), 0u) << err;
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(EvidenceTest, SaveReportsAWriteThatFailsPartWay) {
  testfs::TempDir dir;
  AssetList assets = std::vector<Asset>(40, certRecord());
  for (const char* format : {"json", "csv"}) {
    std::string path = dir / (std::string("full.") + format);
    std::string err, shown;
    {
      platform::ScopedFileSizeLimit limit(1000);
      if (!limit.active()) GTEST_SKIP() << "no file size limit here";
      EXPECT_FALSE(save(path, format, output(assets, std::nullopt), &err,
                        [&shown](std::string_view written) { shown += written; }))
          << format;
    }
    EXPECT_EQ(err, "write " + path + ": File too large") << format;
    EXPECT_EQ(std::filesystem::file_size(path), 1000u) << format;
    EXPECT_EQ(shown, testfs::readFile(path)) << format;
  }
}

}  // namespace
}  // namespace evidence
