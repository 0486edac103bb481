/*
 * Pins down the exact text the JSON helpers append to a string. The first tests cover escaping and
 * arrays of strings; the later ones cover the writer with its nested scopes and the stand-alone
 * comma helper. Whole outputs are compared with literals, so one stray or missing comma or escape
 * shows up as a mismatch.
 */
#include "text/json.h"

#include <gtest/gtest.h>

#include <functional>

namespace text {
namespace {

using namespace std::string_literals;

std::string encoded(std::string_view s) {
  std::string out;
  appendJsonString(&out, s);
  return out;
}

TEST(JsonTest, EscapesStrings) {
  // A hex escape takes in as many hex digits as follow, so the row with U+2028 breaks its literal
  // before b and c, which would otherwise join the escape. The control-character row needs the s
  // suffix: built from a plain literal, in would end at the leading NUL and be empty.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain / text ~", R"("plain / text ~")"},
      {R"(say "hi" \o/)", R"("say \"hi\" \\o/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"\x00\x01\x07\x0b\x0e\x1a\x1f"s, R"("\u0000\u0001\u0007\u000b\u000e\u001a\u001f")"},
      {"<a href=x>&amp;</a>", R"("\u003ca href=x\u003e\u0026amp;\u003c/a\u003e")"},
      {"\x7f", "\"\x7f\""},  // DEL stays
      {"Gr\xc3\xbc\xc3\x9f \xe4\xb8\xad \xf0\x9f\x94\x91",
       "\"Gr\xc3\xbc\xc3\x9f \xe4\xb8\xad \xf0\x9f\x94\x91\""},
      {"\xc2\x85\xc2\xa0\xef\xbb\xbf", "\"\xc2\x85\xc2\xa0\xef\xbb\xbf\""},  // kept: NEL, NBSP, BOM
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       R"("a\u2028b\u2029c")"},
      {"\xe2\x80\xa7\xe2\x80\xaa", "\"\xe2\x80\xa7\xe2\x80\xaa\""},  // neighbours of U+2028/9
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                          // a real U+FFFD stays raw
      {"\xff", R"("\ufffd")"},
      {"x\xc3", R"("x\ufffd")"},                              // cut inside a character
      {"\xe2\x80", R"("\ufffd\ufffd")"},                      // one escape per byte
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xc0\xbc", R"("\ufffd\ufffd")"},                      // overlong "<"
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x80z\xc3\xa9", "\"\\ufffdz\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded(c.in), c.out) << c.in;
}

TEST(JsonTest, StringArrays) {
  std::string out;
  // An empty list must still yield both brackets.
  appendJsonStringArray(&out, {});
  EXPECT_EQ(out, "[]");
  out.clear();
  appendJsonStringArray(&out, {"a", "", "<\n>"});
  EXPECT_EQ(out, R"(["a","","\u003c\n\u003e"])");
}

// The writer's commas: one before every member or element but the first of
// its own scope, none after a key, whatever scopes came and went before.
TEST(JsonTest, WriterScopes) {
  struct Case {
    const char* name;
    std::function<void(JsonWriter*)> write;
    std::string json;
  } cases[] = {
      {"empty object", [](JsonWriter* w) { w->beginObject(), w->endObject(); }, "{}"},
      {"empty array", [](JsonWriter* w) { w->beginArray(), w->endArray(); }, "[]"},
      {"members",
       [](JsonWriter* w) {
         w->beginObject();
         w->member("a", "1");
         w->member("b", "<");
         w->key("c");
         w->raw("null");
         w->endObject();
       },
       R"({"a":"1","b":"\u003c","c":null})"},
      {"elements",
       [](JsonWriter* w) {
         w->beginArray();
         w->string("x");
         w->raw("2");
         w->stringArray({"y", "z"});
         // An empty array is an element like the others, so a comma goes before it.
         w->stringArray({});
         w->endArray();
       },
       R"(["x",2,["y","z"],[]])"},
      {"nested scopes keep their own commas",
       [](JsonWriter* w) {
         w->beginObject();
         w->key("list");
         w->beginArray();
         w->beginObject();
         w->member("k", "v");
         w->endObject();
         w->beginObject();
         w->endObject();
         w->beginArray();
         w->beginArray();
         w->endArray();
         w->endArray();
         w->endArray();
         // Takes a comma because "list" came before it in this object, though five scopes have
         // opened and closed in between.
         w->key("after");
         w->beginObject();
         w->key("deep");
         w->beginArray();
         w->string("");
         w->endArray();
         w->endObject();
         w->member("last", "");
         w->endObject();
       },
       R"({"list":[{"k":"v"},{},[[]]],"after":{"deep":[""]},"last":""})"},
      {"an empty scope after a full one",
       [](JsonWriter* w) {
         w->beginArray();
         w->beginArray();
         w->string("a");
         w->string("b");
         w->endArray();
         w->beginArray();
         w->endArray();
         w->beginArray();
         // First in its scope, although "a" and "b" were written earlier at the same depth; state
         // left over from them would give [,"c"].
         w->string("c");
         w->endArray();
         w->endArray();
       },
       R"([["a","b"],[],["c"]])"},
  };
  for (const Case& c : cases) {
    // Text already in out must survive and must not count as an earlier element: a writer that put
    // a comma whenever out was not empty would fail here.
    std::string out = "prefix ";
    JsonWriter w{&out};
    c.write(&w);
    EXPECT_EQ(out, "prefix " + c.json) << c.name;
    EXPECT_EQ(w.depth, 0) << c.name;
  }
}

TEST(JsonTest, Commas) {
  std::string out;
  JsonComma comma{&out};
  // The comma operator runs comma() before the member is appended; the first call must add
  // nothing, as the expected text starts with "a".
  for (const char* item : {"a", "b", "c"}) comma(), appendJsonMember(&out, item, item);
  EXPECT_EQ(out, R"("a":"a","b":"b","c":"c")");
}

}  // namespace
}  // namespace text
