/*
 * Runs the escaper, the shortener and the search for direction controls over tables of byte
 * strings, comparing exact output bytes. Escaping is tested twice: by chosen inputs with their
 * expected text, and by a sweep over byte values that only asks which characters may appear in the
 * output. The functions keep no state between calls, so rows can be added or moved freely. Text
 * beyond ASCII is mostly spelled as byte escapes, because which bytes form a sequence is what
 * decides the result.
 */
#include "html/html_escape.h"

#include <gtest/gtest.h>

namespace html {
namespace {

TEST(HtmlText, EscapesMarkupAndReplacesWhatAParserWouldChange) {
  // Literals such as the one for DEL are split before the letter b, since a hex escape takes every
  // hex digit that follows it and would swallow the b.
  struct Case {
    const char* name;
    // A std::string and not a pointer, so that the NUL row can carry its length of 3; built from a
    // plain literal it would end at the NUL.
    std::string in;
    std::string want;
  } cases[] = {
      {"plain", "CN=Example Root CA 2", "CN=Example Root CA 2"},
      {"script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"attribute break-out", "\"><img src=x onerror=alert(1)>",
       "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"single quote", "it's", "it&#39;s"},
      {"ampersand and entity look-alike", "A&B &amp; &#60;", "A&amp;B &amp;amp; &amp;#60;"},
      {"tab and line feed kept", "a\tb\nc", "a\tb\nc"},
      {"carriage return", "a\rb",
       "a\xEF\xBF\xBD"
       "b"},
      {"NUL", std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"C0 control",
       "a\x01\x1F"
       "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b"},
      {"DEL",
       "a\x7F"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"C1 control U+0085",
       "a\xC2\x85"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"C1 control U+009F", "\xC2\x9F", "\xEF\xBF\xBD"},
      {"U+00A0 kept", "\xC2\xA0", "\xC2\xA0"},
      {"lone continuation byte",
       "a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"byte 0xFF", "\xFF", "\xEF\xBF\xBD"},
      {"truncated sequence", "\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"invalid byte before markup", "\xFF<", "\xEF\xBF\xBD&lt;"},
      // Valid UTF-8 that merely looks odd stays exactly as it is.
      {"right-to-left override",
       "\xE2\x80\xAE"
       "cod.exe",
       "\xE2\x80\xAE"
       "cod.exe"},
      {"right-to-left and isolate marks", "\xE2\x80\x8F\xE2\x81\xA7x\xE2\x81\xA9",
       "\xE2\x80\x8F\xE2\x81\xA7x\xE2\x81\xA9"},
      {"literal U+FFFD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"byte order mark",
       "a\xEF\xBB\xBF"
       "b",
       "a\xEF\xBB\xBF"
       "b"},
      {"non-character U+FFFE", "\xEF\xBF\xBE", "\xEF\xBF\xBE"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"emoji with joiner", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
      {"combining marks", "e\xCC\x81\xCC\x81\xCC\x81", "e\xCC\x81\xCC\x81\xCC\x81"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(htmlText(c.in), c.want) << c.name;
    // The x already in the string shows that appending leaves earlier content alone.
    std::string appended = "x";
    appendHtmlText(&appended, c.in);
    EXPECT_EQ(appended, "x" + c.want) << c.name;
  }
}

TEST(HtmlText, OutputNeverHoldsMarkupCharacters) {
  // Every byte value, alone and after a lead byte.
  for (int b = 0; b < 256; ++b) {
    // With a lead byte or a cut-off sequence in front, a '<' must still be seen as markup: "\xC3<"
    // gives U+FFFD and then &lt;, because the broken lead byte takes up one byte only.
    for (std::string prefix : {"", "\xC3", "\xE2\x80"}) {
      std::string in = prefix + std::string(1, static_cast<char>(b));
      std::string out = htmlText(in);
      for (char c : std::string("<>\"'")) {
        EXPECT_EQ(out.find(c), std::string::npos) << "byte " << b;
      }
      // An ampersand only as the start of one of our references.
      for (size_t i = out.find('&'); i != std::string::npos; i = out.find('&', i + 1)) {
        std::string rest = out.substr(i);
        // rfind with position 0 can match only at the start, so this asks whether rest begins with
        // the reference.
        EXPECT_TRUE(rest.rfind("&amp;", 0) == 0 || rest.rfind("&lt;", 0) == 0 ||
                    rest.rfind("&gt;", 0) == 0 || rest.rfind("&quot;", 0) == 0 ||
                    rest.rfind("&#39;", 0) == 0)
            << "byte " << b;
      }
    }
  }
}

// The ellipsis counts towards max: three é with max 2 keep one é, or two bytes, and add the
// ellipsis. At exactly max code points nothing is cut. Max 0 is the exception, where a text that
// is not empty still becomes the ellipsis alone, one code point over the limit.
TEST(ShortenText, CutsWholeCodePoints) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  } cases[] = {
      {"RSA-2048", 34, "RSA-2048"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcde\xE2\x80\xA6"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xE2\x80\xA6"},
      {"\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91", 2, "\xF0\x9F\x94\x91\xE2\x80\xA6"},
      {"\xFF\xFF\xFF", 2, "\xFF\xE2\x80\xA6"},  // still invalid: escaping replaces it later
      {"\xE2\x82", 1, "\xE2\x80\xA6"},
      {"ab", 1, "\xE2\x80\xA6"},
      {"abc", 0, "\xE2\x80\xA6"},
      {"", 0, ""},
      {"\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortenText(c.in, c.max), c.want) << c.in;
}

// The search decodes only at bytes 0xD8 and 0xE2 and must fall back into step after broken input.
// In "\xE2\x80\xD8\x9C" the lone 0xE2 takes up one byte, 0x80 is passed over, and U+061C is found
// at the third byte.
TEST(BidiControl, FoundWhereverItStandsAndNowhereElse) {
  struct Case {
    const char* name;
    std::string in;
    bool want;
  } cases[] = {
      {"plain", "CN=Example Root CA", false},
      {"empty", "", false},
      {"left-to-right mark", "a\xE2\x80\x8E", true},
      {"right-to-left mark", "\xE2\x80\x8F", true},
      {"Arabic letter mark", "x\xD8\x9Cy", true},
      {"embedding", "\xE2\x80\xAA", true},
      {"override", "\xE2\x80\xAE", true},
      {"first isolate", "\xE2\x81\xA6", true},
      {"pop isolate", "\xE2\x81\xA9", true},
      // Neighbours of the controls that change no direction.
      {"Arabic letter beside the mark", "\xD8\x9B\xD8\x9D\xD8\xA7", false},
      {"ellipsis", "\xE2\x80\xA6", false},
      {"narrow no-break space", "\xE2\x80\xAF", false},
      {"after the isolates", "\xE2\x81\xAA", false},
      {"zero-width joiner", "\xE2\x80\x8D", false},
      // A control after bytes that do not decode, or after other
      // characters of two, three and four bytes.
      {"after a lone lead byte", "\xE2\xE2\x80\x8F", true},
      {"after a truncated sequence", "\xE2\x80\xD8\x9C", true},
      {"after a lone continuation byte", "\x80\xE2\x80\xAE", true},
      {"after other characters", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x94\x91\xE2\x81\xA7", true},
      {"truncated control at the end", "a\xE2\x80", false},
      {"control bytes split by another byte", "\xE2\x80x\x8F", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasBidiControl(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace html
