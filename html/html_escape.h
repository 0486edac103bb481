// Escaping for the HTML report. Every value that comes from an evidence file
// (subject names, machine names, targets, algorithm and suite texts) goes
// through here before it reaches the document.
#pragma once

#include <string>
#include <string_view>

namespace html {

// Appends s so that it reads back as the same characters wherever the report
// puts outside text: element content (HTML or inline SVG), the title
// element, and attribute values in double quotes. & < > " ' become
// character references; bytes that are not valid UTF-8 and the control
// characters (U+0000 to U+001F except tab and line feed, U+007F to U+009F)
// become U+FFFD, because a parser would drop, fold or remap them. Everything
// else is kept, bidirectional marks and non-characters included: cells and
// the <bdi> elements around inline values keep their direction from
// leaking into the text around them.
void appendHtmlText(std::string* out, std::string_view s);

std::string htmlText(std::string_view s);

// The first max code points of s, with "…" in place of the rest when it is
// longer; never splits a UTF-8 sequence (invalid bytes count as one each).
std::string shortenText(std::string_view s, size_t max);

// The part of s that shortenText keeps, and in *shortened whether it adds
// the "…".
std::string_view shortenedPart(std::string_view s, size_t max, bool* shortened);

// Whether s holds a character that changes the direction of the text
// around it: the marks U+200E, U+200F and U+061C, the embeddings and
// overrides U+202A to U+202E and the isolates U+2066 to U+2069.
bool hasBidiControl(std::string_view s);

// What a value holding such characters is flagged with.
inline constexpr const char* kBidiFlag = " [direction controls]";

}  // namespace html
