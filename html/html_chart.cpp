#include "html/html_chart.h"

#include <algorithm>
#include <charconv>

#include "html/html_escape.h"

namespace html {
namespace {

constexpr int kWidth = 760;
constexpr size_t kLabelChars = 90;  // longer labels are shortened in the drawing only

struct ToneStyle {
  const char* name;  // pattern id suffix and class
  const char* colour;
};

// The Okabe-Ito hues, readable with every common colour-vision
// deficiency, with the yellow darkened and the sky blue replaced by grey so
// that every mark has a contrast of at least 3:1 against the white page
// (3.9, 3.7, 5.2 and 5.1); each tone also has its own pattern.
ToneStyle styleOf(Tone tone) {
  switch (tone) {
    case Tone::Vulnerable:
      return {"vulnerable", "#D55E00"};
    case Tone::Review:
      return {"review", "#9A8500"};
    case Tone::Resistant:
      return {"resistant", "#0072B2"};
    case Tone::Neutral:
      break;
  }
  return {"neutral", "#6E6E6E"};
}

void appendNumber(std::string* out, int64_t n) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out->append(buf, static_cast<size_t>(end - buf));
}

void attr(std::string* out, const char* name, int64_t value) {
  out->push_back(' ');
  *out += name;
  *out += "=\"";
  appendNumber(out, value);
  out->push_back('"');
}

void attr(std::string* out, const char* name, std::string_view value) {
  out->push_back(' ');
  *out += name;
  *out += "=\"";
  appendHtmlText(out, value);
  out->push_back('"');
}

// An attribute whose value is a chart's id with a suffix of ours, which
// starts with a plain ASCII character: "-title", "-vulnerable".
void idAttr(std::string* out, const char* name, std::string_view id, const char* dash,
            std::string_view suffix) {
  out->push_back(' ');
  *out += name;
  *out += "=\"";
  appendHtmlText(out, id);
  *out += dash;
  *out += suffix;
  out->push_back('"');
}

// Hatching for vulnerable, dots for review, plain fills for the others.
void appendPatterns(std::string* out, const std::string& id, const std::vector<Tone>& tones) {
  *out += "<defs>";
  for (Tone tone : tones) {
    ToneStyle st = styleOf(tone);
    *out += "<pattern";
    idAttr(out, "id", id, "-", st.name);
    *out += " width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\"";
    if (tone == Tone::Vulnerable) *out += " patternTransform=\"rotate(45)\"";
    *out += "><rect width=\"8\" height=\"8\"";
    attr(out, "fill", st.colour);
    *out += "/>";
    if (tone == Tone::Vulnerable) {
      *out += "<path d=\"M0 0V8\" stroke=\"#fff\" stroke-width=\"3\"/>";
    } else if (tone == Tone::Review) {
      *out += "<circle cx=\"4\" cy=\"4\" r=\"1.5\" fill=\"#000\"/>";
    }
    *out += "</pattern>";
  }
  *out += "</defs>";
}

// fill="url(#ID-TONE)": the pattern of a tone.
void fillAttr(std::string* out, const std::string& id, Tone tone) {
  *out += " fill=\"url(#";
  appendHtmlText(out, id);
  out->push_back('-');
  *out += styleOf(tone).name;
  *out += ")\"";
}

void appendSvgOpen(std::string* out, const std::string& id, int height) {
  *out += "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\"";
  attr(out, "data-chart", id);
  // Named by its title alone and described by its text alternative: a name
  // that held the description too would be read out twice, once as the
  // name and once as the description.
  idAttr(out, "aria-labelledby", id, "-", "title");
  idAttr(out, "aria-describedby", id, "-", "desc");
  *out += " viewBox=\"0 0 ";
  appendNumber(out, kWidth);
  out->push_back(' ');
  appendNumber(out, height);
  *out += "\" preserveAspectRatio=\"xMinYMin meet\">";
}

// The text alternative is written, escaped, by writeDesc(out).
template <typename WriteDesc>
void appendTitleAndDesc(std::string* out, const std::string& id, const std::string& title,
                        WriteDesc writeDesc) {
  *out += "<title";
  idAttr(out, "id", id, "-", "title");
  out->push_back('>');
  appendHtmlText(out, title);
  *out += "</title><desc";
  idAttr(out, "id", id, "-", "desc");
  out->push_back('>');
  writeDesc(out);
  *out += "</desc>";
}

// A row of swatches with the tone words, at the top of a chart.
void appendLegend(std::string* out, const std::string& id, const std::vector<Tone>& tones, int y) {
  int x = 0;
  for (Tone tone : tones) {
    *out += "<rect";
    attr(out, "x", x);
    attr(out, "y", y - 11);
    *out += " width=\"14\" height=\"14\" stroke=\"#000\" stroke-width=\"0.5\"";
    fillAttr(out, id, tone);
    *out += "/><text";
    attr(out, "x", x + 20);
    attr(out, "y", y);
    out->push_back('>');
    *out += toneWord(tone);
    *out += "</text>";
    x += 20 + 8 * static_cast<int>(std::string_view(toneWord(tone)).size()) + 24;
  }
}

std::vector<Tone> tonesIn(const std::vector<Bar>& bars) {
  std::vector<Tone> tones;
  for (const Bar& b : bars) {
    if (std::find(tones.begin(), tones.end(), b.tone) == tones.end()) tones.push_back(b.tone);
  }
  std::sort(tones.begin(), tones.end());
  return tones;
}

// "1 certificate", "2 certificates", escaped: a unit of one loses its
// plural "s".
void appendCount(std::string* out, uint64_t n, std::string_view unit) {
  if (n == 1 && unit.ends_with('s')) unit.remove_suffix(1);
  appendGroupDigits(out, n);
  out->push_back(' ');
  appendHtmlText(out, unit);
}

// Where a timeline's parts go: the plot below the legend and the marks'
// texts, the column labels below it.
constexpr int kTimelineLeft = 56, kTimelineRight = 8, kTimelinePlot = 200, kTimelineBottom = 84;

struct TimelineLayout {
  int top = 0;     // of the plot
  int base = 0;    // the axis, at the plot's bottom
  int height = 0;  // of the drawing
  int colW = 0;    // each column's share of the width
  int barW = 0;    // its bar's width
};

TimelineLayout timelineLayout(const Timeline& timeline) {
  TimelineLayout l;
  l.top = 34 + 16 * static_cast<int>(timeline.marks.size());
  l.base = l.top + kTimelinePlot;
  l.height = l.top + kTimelinePlot + kTimelineBottom;
  const int n = std::max<int>(1, static_cast<int>(timeline.columns.size()));
  l.colW = (kWidth - kTimelineLeft - kTimelineRight) / n;
  l.barW = std::max(2, l.colW - std::max(2, l.colW / 5));
  return l;
}

// What a timeline shows in numbers: its largest column, its total and the
// tones it uses.
struct TimelineSummary {
  uint64_t largest = 0;
  uint64_t total = 0;
  std::vector<Tone> tones;
};

TimelineSummary summarizeTimeline(const Timeline& timeline) {
  TimelineSummary s;
  auto note = [&](uint64_t count, Tone tone) {
    if (count > 0 && std::find(s.tones.begin(), s.tones.end(), tone) == s.tones.end())
      s.tones.push_back(tone);
  };
  for (const YearColumn& c : timeline.columns) {
    uint64_t sum = c.vulnerable + c.review + c.resistant;
    s.largest = std::max(s.largest, sum);
    s.total += sum;
    note(c.vulnerable, Tone::Vulnerable);
    note(c.review, Tone::Review);
    note(c.resistant, Tone::Resistant);
  }
  std::sort(s.tones.begin(), s.tones.end());
  return s;
}

// A timeline's text alternative, escaped: every column that has
// certificates, with its count by tone, and every mark.
void appendTimelineDesc(std::string* out, const Timeline& timeline, uint64_t total) {
  if (total == 0) {
    *out += "No ";
    appendHtmlText(out, timeline.unit);
  }
  bool firstColumn = true;
  for (const YearColumn& c : timeline.columns) {
    const uint64_t sum = c.vulnerable + c.review + c.resistant;
    if (total == 0 || sum == 0) continue;
    if (!firstColumn) *out += "; ";
    firstColumn = false;
    appendHtmlText(out, c.label);
    *out += ": ";
    appendCount(out, sum, timeline.unit);
    *out += " (";
    bool firstPart = true;
    for (auto [count, tone] :
         {std::pair{c.vulnerable, Tone::Vulnerable}, std::pair{c.review, Tone::Review},
          std::pair{c.resistant, Tone::Resistant}}) {
      if (count == 0) continue;
      if (!firstPart) *out += ", ";
      firstPart = false;
      appendGroupDigits(out, count);
      out->push_back(' ');
      *out += toneWord(tone);
    }
    out->push_back(')');
  }
  out->push_back('.');
  for (const Timeline::Mark& m : timeline.marks) {
    if (m.column >= timeline.columns.size()) continue;
    *out += " Marked: ";
    appendHtmlText(out, m.text);
    out->push_back('.');
  }
}

// The axis, with the largest column's count at its top.
void appendTimelineAxis(std::string* out, const TimelineLayout& l, uint64_t largest) {
  *out += "<path d=\"M";
  appendNumber(out, kTimelineLeft);
  out->push_back(' ');
  appendNumber(out, l.top);
  out->push_back('V');
  appendNumber(out, l.base);
  out->push_back('H');
  appendNumber(out, kWidth - kTimelineRight);
  *out += "\" stroke=\"#000\" fill=\"none\"/>";
  *out += "<text";
  attr(out, "x", kTimelineLeft - 6);
  attr(out, "y", l.top + 10);
  *out += " text-anchor=\"end\">";
  appendGroupDigits(out, largest);
  *out += "</text><text";
  attr(out, "x", kTimelineLeft - 6);
  attr(out, "y", l.base);
  *out += " text-anchor=\"end\">0</text>";
}

// One stacked bar per column, vulnerable at the bottom, with the column's
// name below the axis.
void appendTimelineColumns(std::string* out, const Timeline& timeline, const TimelineLayout& l,
                           uint64_t largest) {
  for (size_t i = 0; i < timeline.columns.size(); ++i) {
    const YearColumn& c = timeline.columns[i];
    const uint64_t sum = c.vulnerable + c.review + c.resistant;
    const int x = kTimelineLeft + static_cast<int>(i) * l.colW + (l.colW - l.barW) / 2;
    *out += "<g";
    attr(out, "data-label", c.label);
    attr(out, "data-count", static_cast<int64_t>(sum));
    *out += "><title>";
    appendHtmlText(out, c.label);
    *out += ": ";
    appendCount(out, sum, timeline.unit);
    *out += "</title>";
    int y = l.base;
    for (auto [count, tone] :
         {std::pair{c.vulnerable, Tone::Vulnerable}, std::pair{c.review, Tone::Review},
          std::pair{c.resistant, Tone::Resistant}}) {
      if (count == 0) continue;
      int h = static_cast<int>(count * kTimelinePlot / largest);
      if (h < 2) h = 2;
      y -= h;
      *out += "<rect";
      attr(out, "x", x);
      attr(out, "y", y);
      attr(out, "width", l.barW);
      attr(out, "height", h);
      fillAttr(out, timeline.id, tone);
      *out += " stroke=\"#000\" stroke-width=\"0.5\"/>";
    }
    // The column's name, turned to read upwards below the axis.
    const int lx = x + l.barW / 2 + 4;
    *out += "<text";
    attr(out, "x", lx);
    attr(out, "y", l.base + 6);
    *out += " transform=\"rotate(-90 ";
    appendNumber(out, lx);
    out->push_back(' ');
    appendNumber(out, l.base + 6);
    *out += ")\" text-anchor=\"end\">";
    appendHtmlText(out, c.label);
    *out += "</text></g>";
  }
}

// A dashed line after each marked column, with its text at the top.
void appendTimelineMarks(std::string* out, const Timeline& timeline, const TimelineLayout& l) {
  int markY = 34;
  for (const Timeline::Mark& m : timeline.marks) {
    if (m.column >= timeline.columns.size()) continue;
    const int x = kTimelineLeft + static_cast<int>(m.column + 1) * l.colW;
    *out += "<path d=\"M";
    appendNumber(out, x);
    out->push_back(' ');
    appendNumber(out, markY - 10);
    out->push_back('V');
    appendNumber(out, l.base);
    *out += "\" stroke=\"#000\" stroke-dasharray=\"4 3\" fill=\"none\"/><text";
    // A mark's text stands after its line, unless the line is too near
    // the right edge for it.
    const bool left = x > kWidth - 180;
    attr(out, "x", left ? x - 4 : x + 4);
    attr(out, "y", markY);
    if (left) *out += " text-anchor=\"end\"";
    out->push_back('>');
    appendHtmlText(out, m.text);
    *out += "</text>";
    markY += 16;
  }
}

}  // namespace

const char* toneWord(Tone tone) {
  switch (tone) {
    case Tone::Vulnerable:
      return "quantum-vulnerable";
    case Tone::Review:
      return "unknown";
    case Tone::Resistant:
      return "not quantum-vulnerable";
    case Tone::Neutral:
      break;
  }
  return "count";
}

void appendGroupDigits(std::string* out, uint64_t n) {
  // Written from the right: three digits, then a comma, and so on.
  char buf[32];
  char* p = buf + sizeof buf;
  int digits = 0;
  do {
    if (digits > 0 && digits % 3 == 0) *--p = ',';
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
    ++digits;
  } while (n > 0);
  out->append(p, static_cast<size_t>(buf + sizeof buf - p));
}

std::string groupDigits(uint64_t n) {
  std::string out;
  appendGroupDigits(&out, n);
  return out;
}

void appendBarChart(std::string* out, const BarChart& chart) {
  // Each bar under its own label, so that long names (cipher suites) fit.
  constexpr int kTop = 34, kRow = 42, kBar = 16, kBarMax = 560;
  const std::vector<Tone> tones = tonesIn(chart.bars);
  const bool withLegend = !(tones.empty() || (tones.size() == 1 && tones[0] == Tone::Neutral));
  const int top = withLegend ? kTop : 8;
  const int rows = chart.bars.empty() ? 1 : static_cast<int>(chart.bars.size());
  const int height = top + rows * kRow + 4;

  // Whether each label changes direction, asked once per bar.
  std::vector<bool> bidi;
  bidi.reserve(chart.bars.size());
  uint64_t largest = 0;
  for (const Bar& b : chart.bars) {
    bidi.push_back(hasBidiControl(b.label));
    largest = std::max(largest, b.count);
  }
  // "LABEL: COUNT UNIT", flagged where the label changes direction, with
  // the tone's word where it has one.
  auto appendBarText = [&](size_t i) {
    const Bar& b = chart.bars[i];
    appendHtmlText(out, b.label);
    if (bidi[i]) *out += kBidiFlag;
    *out += ": ";
    appendCount(out, b.count, chart.unit);
    if (b.tone != Tone::Neutral) {
      *out += ", ";
      *out += toneWord(b.tone);
    }
  };

  appendSvgOpen(out, chart.id, height);
  appendTitleAndDesc(out, chart.id, chart.title, [&](std::string* desc) {
    if (chart.bars.empty()) {
      *desc += "No ";
      appendHtmlText(desc, chart.unit);
    }
    for (size_t i = 0; i < chart.bars.size(); ++i) {
      if (i > 0) *desc += "; ";
      appendBarText(i);
    }
    desc->push_back('.');
  });
  if (!tones.empty()) appendPatterns(out, chart.id, tones);
  if (withLegend) appendLegend(out, chart.id, tones, 16);
  if (chart.bars.empty()) {
    *out += "<text x=\"0\"";
    attr(out, "y", top + 17);
    *out += ">No ";
    *out += chart.unit;
    *out += ".</text>";
  }
  int y = top;
  for (size_t i = 0; i < chart.bars.size(); ++i) {
    const Bar& b = chart.bars[i];
    int width = largest == 0 ? 0 : static_cast<int>(b.count * kBarMax / largest);
    if (b.count > 0 && width < 2) width = 2;
    *out += "<g";
    attr(out, "data-label", b.label);
    attr(out, "data-count", static_cast<int64_t>(b.count));
    // A label that changes direction is isolated, so that its controls
    // end with it, and flagged, as in the tables.
    *out += "><title>";
    appendBarText(i);
    *out += "</title><text x=\"0\"";
    attr(out, "y", y + 13);
    out->push_back('>');
    if (bidi[i]) *out += "<tspan unicode-bidi=\"isolate\">";
    bool shortened = false;
    appendHtmlText(out, shortenedPart(b.label, kLabelChars, &shortened));
    if (shortened) *out += "\u2026";
    if (bidi[i]) {
      *out += "</tspan>";
      *out += kBidiFlag;
    }
    *out += "</text><rect x=\"0\"";
    attr(out, "y", y + 18);
    attr(out, "width", width);
    attr(out, "height", kBar);
    fillAttr(out, chart.id, b.tone);
    *out += " stroke=\"#000\" stroke-width=\"0.5\"/><text";
    attr(out, "x", width + 6);
    attr(out, "y", y + 31);
    out->push_back('>');
    appendGroupDigits(out, b.count);
    if (b.tone != Tone::Neutral) {
      *out += " \u00b7 ";
      *out += toneWord(b.tone);
    }
    *out += "</text></g>";
    y += kRow;
  }
  *out += "</svg>";
}

std::vector<YearColumn> foldYears(const std::vector<YearCount>& counts, int64_t first,
                                  int64_t last) {
  std::vector<YearColumn> columns;
  if (first > last) return columns;
  YearColumn before, after;
  before.label = "before " + std::to_string(first);
  after.label = "after " + std::to_string(last);
  bool anyBefore = false, anyAfter = false;
  std::vector<YearColumn> years(static_cast<size_t>(last - first + 1));
  for (size_t i = 0; i < years.size(); ++i) {
    years[i].label = std::to_string(first + static_cast<int64_t>(i));
  }
  for (const YearCount& c : counts) {
    YearColumn* col;
    if (c.year < first) {
      col = &before;
      anyBefore = true;
    } else if (c.year > last) {
      col = &after;
      anyAfter = true;
    } else {
      col = &years[static_cast<size_t>(c.year - first)];
    }
    switch (c.tone) {
      case Tone::Vulnerable:
        col->vulnerable += c.count;
        break;
      case Tone::Review:
        col->review += c.count;
        break;
      case Tone::Resistant:
      case Tone::Neutral:
        col->resistant += c.count;
        break;
    }
  }
  if (anyBefore) columns.push_back(before);
  columns.insert(columns.end(), years.begin(), years.end());
  if (anyAfter) columns.push_back(after);
  return columns;
}

void appendTimeline(std::string* out, const Timeline& timeline) {
  const TimelineLayout layout = timelineLayout(timeline);
  const TimelineSummary summary = summarizeTimeline(timeline);
  appendSvgOpen(out, timeline.id, layout.height);
  appendTitleAndDesc(out, timeline.id, timeline.title,
                     [&](std::string* desc) { appendTimelineDesc(desc, timeline, summary.total); });
  if (!summary.tones.empty()) {
    appendPatterns(out, timeline.id, summary.tones);
    appendLegend(out, timeline.id, summary.tones, 16);
  }
  appendTimelineAxis(out, layout, summary.largest);
  appendTimelineColumns(out, timeline, layout, summary.largest);
  appendTimelineMarks(out, timeline, layout);
  *out += "</svg>";
}

}  // namespace html
