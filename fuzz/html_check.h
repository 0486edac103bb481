// What every HTML report a fuzz target writes must satisfy. Built without
// coverage instrumentation: the checks guide nothing.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace fuzzcheck {

// How many of each element and attribute name of the writer's own set a
// document holds, in a fixed order: two documents of the same shape hold
// the same markup, whatever their texts.
using HtmlShape = std::vector<uint32_t>;

// Aborts unless html is valid UTF-8 and made only of what the HTML writer
// makes: the doctype, then elements and attributes of its own set, every
// attribute value in double quotes, links only within the document, the one
// style sheet, every element closed in order, and no "<", ">" or "&" in
// text or values but as the character references the escaper writes.
// Returns the document's shape.
HtmlShape checkHtml(std::string_view html);

}  // namespace fuzzcheck
