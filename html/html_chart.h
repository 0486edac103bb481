// Charts of the HTML report, drawn as inline SVG: plain shapes and text, no
// script, no font and nothing loaded from elsewhere. Each chart carries a
// title and a text alternative that lists every value it shows, and each
// tone has a pattern and a word of its own besides its colour, so nothing
// is told by colour alone. Coordinates are whole numbers, so the same data
// gives the same bytes on every system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace html {

// What a mark stands for, as far as a quantum computer is concerned.
enum class Tone {
  Vulnerable,  // broken by a quantum computer (RSA, DSA, ECDSA, EdDSA)
  Review,      // not known (an algorithm the agent did not know, an unrecorded key exchange):
               // needs review, never counted as safe
  Resistant,   // not known to be broken by a quantum computer
  Neutral,     // a count with no quantum meaning of its own
};

// The word a tone is shown with in legends and labels.
const char* toneWord(Tone tone);

struct Bar {
  std::string label;  // outside text: escaped when drawn
  uint64_t count = 0;
  Tone tone = Tone::Neutral;
};

// One horizontal bar per item, in the order given, scaled to the largest.
struct BarChart {
  std::string id;     // a fixed name of ours: element ids derive from it
  std::string title;  // ours
  std::string unit;   // "certificates", "endpoints"
  std::vector<Bar> bars;
};

// A column of the timeline: a year, or the years before or after the shown
// ones folded into one.
struct YearColumn {
  std::string label;  // "2031", "before 2021", "after 2056"
  uint64_t vulnerable = 0;
  uint64_t review = 0;
  uint64_t resistant = 0;
};

struct Timeline {
  std::string id;
  std::string title;
  std::string unit;
  std::vector<YearColumn> columns;
  // Dashed lines drawn at the end of a column (its index), with a text.
  struct Mark {
    size_t column = 0;
    std::string text;
  };
  std::vector<Mark> marks;
};

// Appends <svg role="img" ...> with its <title> and <desc>, or, for a chart
// with no bars, a paragraph saying there is nothing to show.
void appendBarChart(std::string* out, const BarChart& chart);
void appendTimeline(std::string* out, const Timeline& timeline);

// Folds counts by year into columns: one for each year from first to last,
// with "before FIRST" ahead of them and "after LAST" behind them when some
// years fall outside. Years without certificates inside the range still get
// their (empty) column, so that the axis is even.
struct YearCount {
  int64_t year = 0;
  Tone tone = Tone::Neutral;
  uint64_t count = 0;
};
std::vector<YearColumn> foldYears(const std::vector<YearCount>& counts, int64_t first,
                                  int64_t last);

// "1,234,567".
std::string groupDigits(uint64_t n);
void appendGroupDigits(std::string* out, uint64_t n);

}  // namespace html
