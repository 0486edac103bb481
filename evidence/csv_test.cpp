#include "evidence/csv.h"

#include <gtest/gtest.h>

#include <vector>

namespace evidence {
namespace {

// A sink that records every hand-over and can be told to take only part of
// one, with or without an error.
struct FakeSink {
  std::vector<std::string> calls;
  size_t failOnCall = SIZE_MAX;  // 0-based
  size_t takeOnFailure = 0;
  std::string failure;

  Sink sink() {
    return [this](std::string_view data, std::string* err) -> size_t {
      calls.emplace_back(data);
      if (calls.size() - 1 != failOnCall) return data.size();
      if (!failure.empty()) *err = failure;
      return std::min(takeOnFailure, data.size());
    };
  }
  std::string all() const {
    std::string s;
    for (const auto& c : calls) s += c;
    return s;
  }
};

std::string row(std::initializer_list<std::string_view> fields) {
  FakeSink fake;
  BufferedWriter w;
  w.sink = fake.sink();
  writeCsvRow(&w, fields);
  std::string err;
  EXPECT_TRUE(flush(&w, &err)) << err;
  return fake.all();
}

TEST(CsvTest, QuotesOnlyFieldsThatNeedIt) {
  struct Case {
    std::string field, written;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\\.", "\"\\.\""},
      {"\\..", "\\.."},
      {".\\.", ".\\."},
      {"O=Example,C=US", "\"O=Example,C=US\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""},
      {"a\r\nb", "\"a\r\nb\""},
      {" lead", "\" lead\""},
      {"\tlead", "\"\tlead\""},
      {"\x0b"
       "x",
       "\"\x0b"
       "x\""},
      {"\xc2\x85x", "\"\xc2\x85x\""},          // NEL
      {"\xc2\xa0x", "\"\xc2\xa0x\""},          // no-break space
      {"\xe2\x80\x8ax", "\"\xe2\x80\x8ax\""},  // hair space
      {"\xe3\x80\x80x", "\"\xe3\x80\x80x\""},  // ideographic space
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},      // zero width space is not space
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},      // nor is the byte order mark
      {"trail ", "trail "},
      {"in side", "in side"},
      {"\xff\xfe;|<>&", "\xff\xfe;|<>&"},  // bytes as they are
      {"\xc2", "\xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(row({c.field}), c.written + "\n") << c.field;
    EXPECT_EQ(fieldNeedsQuotes(c.field), c.written != c.field) << c.field;
  }
}

TEST(CsvTest, RowsSeparateFieldsByCommasAndEndWithLineFeed) {
  EXPECT_EQ(row({"a", "", "b,c", ""}), "a,,\"b,c\",\n");
  EXPECT_EQ(row({}), "\n");
  EXPECT_EQ(row({""}), "\n");
}

TEST(CsvTest, BufferedWriterHandsOverInPiecesOfItsCapacity) {
  FakeSink fake;
  BufferedWriter w;
  w.sink = fake.sink();
  w.capacity = 8;
  bufferedWrite(&w, "abc");
  bufferedWrite(&w, "defgh");  // fills the buffer exactly: kept until more comes
  EXPECT_TRUE(fake.calls.empty());
  bufferedWrite(&w, "ijklmnopqrs");  // longer than the buffer: straight through
  bufferedWrite(&w, "12");
  bufferedWrite(&w, "3456789");  // tops up the buffer, the rest waits
  std::string err;
  EXPECT_TRUE(flush(&w, &err));
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"abcdefgh", "ijklmnopqrs", "12345678", "9"}));
  EXPECT_TRUE(flush(&w, &err));  // nothing left: no empty hand-over
  EXPECT_EQ(fake.calls.size(), 4u);
}

TEST(CsvTest, BufferedWriterKeepsTheFirstError) {
  struct Case {
    const char* name;
    size_t take;
    std::string failure, error;
  } cases[] = {
      {"failed write", 0, "write x: No space left on device", "write x: No space left on device"},
      {"short write with an error", 3, "write x: I/O error", "write x: I/O error"},
      {"short write without an error", 3, "", "short write"},
  };
  for (const auto& c : cases) {
    FakeSink fake;
    fake.failOnCall = 1;
    fake.takeOnFailure = c.take;
    fake.failure = c.failure;
    BufferedWriter w;
    w.sink = fake.sink();
    w.capacity = 4;
    for (int i = 0; i < 10; ++i) bufferedWrite(&w, "12345");
    std::string err;
    EXPECT_FALSE(flush(&w, &err)) << c.name;
    EXPECT_EQ(err, c.error) << c.name;
    // Nothing was offered after the failure, and flushing again repeats it.
    EXPECT_EQ(fake.calls.size(), 2u) << c.name;
    err.clear();
    EXPECT_FALSE(flush(&w, &err));
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(fake.calls.size(), 2u);
  }
}

TEST(CsvTest, FailureAtTheFinalFlushIsReported) {
  FakeSink fake;
  fake.failOnCall = 0;
  fake.failure = "disk full";
  BufferedWriter w;
  w.sink = fake.sink();
  writeCsvRow(&w, {"a", "b"});
  EXPECT_TRUE(fake.calls.empty());
  std::string err;
  EXPECT_FALSE(flush(&w, &err));
  EXPECT_EQ(err, "disk full");
}

}  // namespace
}  // namespace evidence
