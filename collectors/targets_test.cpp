#include "collectors/targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace collectors {
namespace {

// Reads all lines of data, handing it to the reader chunk bytes at a time.
struct Lines {
  std::vector<std::string> lines;
  std::string err;
};
Lines readLines(const std::string& data, size_t chunk) {
  size_t pos = 0;
  LineReader reader([&](char* buf, size_t size, size_t* got, std::string*) {
    *got = std::min({size, chunk, data.size() - pos});
    std::memcpy(buf, data.data() + pos, *got);
    pos += *got;
    return true;
  });
  Lines out;
  std::string_view line;
  while (reader.next(&line)) out.lines.emplace_back(line);
  out.err = reader.err();
  return out;
}

TEST(LineReaderTest, EndsLinesOnlyAtLineFeeds) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\r\n", {"a\r"}},  // only one carriage return is dropped
      {"a\rb\n", {"a\rb"}},  // a bare carriage return ends nothing
      {"a\n\r\n", {"a", ""}},
      {"a\v\fb\n", {"a\v\fb"}},  // nor do other breaks
      {"\xe2\x80\xa8x\n", {"\xe2\x80\xa8x"}},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{3}, kMaxTargetLine}) {
      Lines got = readLines(c.data, chunk);
      EXPECT_EQ(got.lines, c.lines) << "chunk " << chunk << " data " << c.data;
      EXPECT_EQ(got.err, "");
    }
  }
}

TEST(LineReaderTest, LineLengthLimitCountsTheLineFeed) {
  const size_t max = kMaxTargetLine;
  struct Case {
    std::string data;
    size_t firstLength;  // of the long line, when it is read
    bool tooLong;
  } cases[] = {
      {std::string(max - 1, 'x') + "\nnext\n", max - 1, false},
      {std::string(max - 2, 'x') + "\r\nnext\n", max - 2, false},
      {std::string(max, 'x') + "\nnext\n", 0, true},
      {std::string(max - 1, 'x'), max - 1, false},  // a last line without a line feed
      {std::string(max, 'x'), 0, true},
      {std::string(max - 1, 'x') + "\r\nnext\n", 0, true},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{4096}, size_t{max}}) {
      Lines got = readLines("first\n" + c.data, chunk);
      ASSERT_FALSE(got.lines.empty());
      EXPECT_EQ(got.lines[0], "first");
      if (c.tooLong) {
        EXPECT_EQ(got.lines.size(), 1u);
        EXPECT_NE(got.err, "");
        EXPECT_NE(got.err.find("line"), std::string::npos) << got.err;
      } else {
        ASSERT_GE(got.lines.size(), 2u);
        EXPECT_EQ(got.lines[1].size(), c.firstLength);
        EXPECT_EQ(got.err, "");
      }
    }
  }
}

TEST(LineReaderTest, ReadErrorStopsAfterTheLinesAlreadyRead) {
  int calls = 0;
  LineReader reader([&](char* buf, size_t, size_t* got, std::string* err) {
    if (calls++ > 0) {
      *err = "read t: Input/output error";
      return false;
    }
    std::memcpy(buf, "a\nb", 3);
    *got = 3;
    return true;
  });
  std::string_view line;
  ASSERT_TRUE(reader.next(&line));
  EXPECT_EQ(line, "a");
  EXPECT_FALSE(reader.next(&line));  // "b" is not a line: the stream did not end
  EXPECT_EQ(reader.err(), "read t: Input/output error");
  EXPECT_FALSE(reader.next(&line));
}

TEST(TargetsTest, IpLiterals) {
  struct Case {
    std::string in;
    bool ip;
  } cases[] = {
      {"1.2.3.4", true},
      {"0.0.0.0", true},
      {"::", true},
      {"::1", true},
      {"1::", true},
      {"1:2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6::8", true},
      {"::2:3:4:5:6:7:8", true},
      {"1:2:3:4:5:6:1.2.3.4", true},
      {"::1.2.3.4", true},
      {"abcd:EF01::", true},
      {"1:2:3:4:5:6:7::", true},
      {"", false},
      {"1.2.3.4.5", false},
      {"1.2.3.", false},
      {"1..2.3", false},
      {"1.2.3.04", false},
      {"1.2.3.256", false},
      {"1:2:3:4:5:6:7:8:9", false},
      {"1:2:3:4:5:6:7:8::", false},
      {"1:2:3:4:5:6:7::8", false},
      {":1::2", false},
      {"1:::2", false},
      {"1::2:", false},
      {"1:2:3:4:5:1.2.3.4", false},
      {"::1.2.3.4:5", false},
      {"g::1", false},
      {"example.test", false},
      {"::1%eth0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isIpLiteral(c.in), c.ip) << c.in;
}

TEST(TargetsTest, SplitHostPort) {
  struct Case {
    std::string in;
    bool ok;
    std::string host, port;
  } cases[] = {
      {"example.test:443", true, "example.test", "443"},
      {"example.test:", true, "example.test", ""},
      {":443", true, "", "443"},
      {"[::1]:8443", true, "::1", "8443"},
      {"[fe80::1%eth0]:443", true, "fe80::1%eth0", "443"},
      {"[example.test]:443", true, "example.test", "443"},
      {"[]:443", true, "", "443"},
      {"example.test", false, "", ""},
      {"::1:443", false, "", ""},
      {"a:b:443", false, "", ""},
      {"[::1]", false, "", ""},
      {"[::1]443", false, "", ""},
      {"[::1]:443:1", false, "", ""},
      {"[::1:443", false, "", ""},
      {"::1]:443", false, "", ""},
      {"a]:443", false, "", ""},
      {"a[:443", false, "", ""},
      {"[[::1]:443", false, "", ""},
      {"[::1]]:443", false, "", ""},
      {"[::1]:4]43", false, "", ""},
      {"[::1]:[443", false, "", ""},
  };
  for (const auto& c : cases) {
    std::string host = "unset", port = "unset";
    EXPECT_EQ(splitHostPort(c.in, &host, &port), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.in;
      EXPECT_EQ(port, c.port) << c.in;
    }
  }
}

TEST(TargetsTest, ParsePort) {
  struct Case {
    std::string in;
    int port;  // 0: refused
  } cases[] = {
      {"443", 443},    {"+443", 443},    {"0443", 443},     {"00000000000000000000443", 443},
      {"1", 1},        {"65535", 65535}, {"+65535", 65535}, {"0", 0},
      {"-0", 0},       {"-443", 0},      {"65536", 0},      {"99999999999999999999999", 0},
      {"", 0},         {"+", 0},         {"-", 0},          {"++443", 0},
      {" 443", 0},     {"443 ", 0},      {"0x1bb", 0},      {"4 43", 0},
      {"\xd9\xa4", 0},  // ARABIC-INDIC DIGIT FOUR
  };
  for (const auto& c : cases) {
    uint16_t port = 0;
    EXPECT_EQ(parsePort(c.in, &port), c.port != 0) << c.in;
    if (c.port != 0) {
      EXPECT_EQ(port, c.port) << c.in;
    }
  }
}

TEST(TargetsTest, ParseTargetLine) {
  struct Case {
    std::string line;
    TargetLine kind;
    std::string target, host;
    int port;
  } cases[] = {
      {"example.test:443", TargetLine::Endpoint, "example.test:443", "example.test", 443},
      {" \t example.test:443 \xe3\x80\x80", TargetLine::Endpoint, "example.test:443",
       "example.test", 443},
      {"example.test:+443", TargetLine::Endpoint, "example.test:+443", "example.test", 443},
      {"example.test:0443", TargetLine::Endpoint, "example.test:0443", "example.test", 443},
      {"[::1]:8443", TargetLine::Endpoint, "[::1]:8443", "::1", 8443},
      {"[example.test]:443", TargetLine::Endpoint, "example.test:443", "example.test", 443},
      {"[fe80::1%eth0]:443", TargetLine::Endpoint, "[fe80::1%eth0]:443", "fe80::1%eth0", 443},
      {"127.0.0.1:65535", TargetLine::Endpoint, "127.0.0.1:65535", "127.0.0.1", 65535},
      {"", TargetLine::Ignored, "", "", 0},
      {" \t\r", TargetLine::Ignored, "", "", 0},
      {"# a comment", TargetLine::Ignored, "", "", 0},
      {"  #example.test:443", TargetLine::Ignored, "", "", 0},
      {"\xef\xbb\xbf# comment", TargetLine::InvalidHostPort, "", "", 0},
      {"\xef\xbb\xbf"
       "example.test:443",
       TargetLine::Endpoint,
       "\xef\xbb\xbf"
       "example.test:443",
       "\xef\xbb\xbf"
       "example.test",
       443},
      {"example.test", TargetLine::InvalidHostPort, "", "", 0},
      {":443", TargetLine::InvalidHostPort, "", "", 0},
      {"[]:443", TargetLine::InvalidHostPort, "", "", 0},
      {"::1:443", TargetLine::InvalidHostPort, "", "", 0},
      {"example.test:", TargetLine::InvalidPort, "", "", 0},
      {"example.test:0", TargetLine::InvalidPort, "", "", 0},
      {"example.test:65536", TargetLine::InvalidPort, "", "", 0},
      {"example.test:https", TargetLine::InvalidPort, "", "", 0},
      {"example.test: 443", TargetLine::InvalidPort, "", "", 0},
      {"example.test:443 # comment", TargetLine::InvalidPort, "", "", 0},
  };
  for (const auto& c : cases) {
    Endpoint ep;
    EXPECT_EQ(parseTargetLine(c.line, &ep), c.kind) << c.line;
    if (c.kind == TargetLine::Endpoint) {
      EXPECT_EQ(ep.target, c.target) << c.line;
      EXPECT_EQ(ep.host, c.host) << c.line;
      EXPECT_EQ(ep.port, c.port) << c.line;
    }
  }
}

}  // namespace
}  // namespace collectors
