// A small JSON writer: string encoding that is safe to embed in HTML and
// keeps invalid UTF-8 from reaching the output, and a writer that opens and
// closes objects and arrays and puts the commas between their members and
// elements. The evidence file and the CBOM are both written with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// Appends s as a JSON string: between double quotes, with \" \\ \b \t \n \f
// \r, \u00xx (lower-case hex) for the other control bytes, \u003c \u003e
// \u0026 for < > &, \u2028 and \u2029 for the line and paragraph
// separators, and \ufffd for each byte that is not part of valid UTF-8.
// Everything else, DEL and valid non-ASCII included, is kept as it is.
void appendJsonString(std::string* out, std::string_view s);

// Appends ["a","b",...].
void appendJsonStringArray(std::string* out, const std::vector<std::string>& items);

// Appends "key": for a key known to need no escaping (the writers' own
// names), and "key": followed by value as a JSON string.
inline void appendJsonKey(std::string* out, std::string_view key) {
  out->push_back('"');
  out->append(key);
  out->append("\":");
}
inline void appendJsonMember(std::string* out, std::string_view key, std::string_view value) {
  appendJsonKey(out, key);
  appendJsonString(out, value);
}

// Separates the members or elements that follow the first of a list the
// caller opens and closes itself: call it before each.
struct JsonComma {
  std::string* out;
  bool first = true;
  void operator()() {
    if (!first) out->push_back(',');
    first = false;
  }
};

// Writes JSON into *out, scope by scope: each member of an object is a key
// and then one value, each element of an array a value, and the writer
// puts a comma before every member or element but the first of its scope.
// At most 64 scopes are open at once; keys are written as given and must
// need no escaping.
struct JsonWriter {
  std::string* out;
  // Bit d: whether the scope at depth d already holds a member or element.
  uint64_t filled = 0;
  int depth = 0;
  bool afterKey = false;

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  void key(std::string_view k) {
    separate();
    appendJsonKey(out, k);
    afterKey = true;
  }
  void string(std::string_view s) {
    separate();
    appendJsonString(out, s);
  }
  // A value already encoded as JSON ("null", a number, a whole document).
  void raw(std::string_view json) {
    separate();
    out->append(json);
  }
  void member(std::string_view k, std::string_view value) {
    key(k);
    string(value);
  }
  void stringArray(const std::vector<std::string>& items) {
    separate();
    appendJsonStringArray(out, items);
  }

 private:
  void separate() {
    if (afterKey) {
      afterKey = false;
      return;
    }
    if (depth > 0) {
      const uint64_t bit = uint64_t{1} << (depth - 1);
      if (filled & bit) out->push_back(',');
      filled |= bit;
    }
  }
  void open(char c) {
    separate();
    out->push_back(c);
    ++depth;
    filled &= ~(uint64_t{1} << (depth - 1));
  }
  void close(char c) {
    out->push_back(c);
    --depth;
  }
};

}  // namespace text
