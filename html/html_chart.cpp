#include "html/html_chart.h"

#include <algorithm>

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

void appendNumber(std::string* out, int64_t n) { *out += std::to_string(n); }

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

// Hatching for vulnerable, dots for review, plain fills for the others.
void appendPatterns(std::string* out, const std::string& id, const std::vector<Tone>& tones) {
  *out += "<defs>";
  for (Tone tone : tones) {
    ToneStyle st = styleOf(tone);
    *out += "<pattern";
    attr(out, "id", id + "-" + st.name);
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

std::string fillOf(const std::string& id, Tone tone) {
  return "url(#" + id + "-" + styleOf(tone).name + ")";
}

void appendSvgOpen(std::string* out, const std::string& id, int height) {
  *out += "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\"";
  attr(out, "data-chart", id);
  // Named by its title alone and described by its text alternative: a name
  // that held the description too would be read out twice, once as the
  // name and once as the description.
  attr(out, "aria-labelledby", id + "-title");
  attr(out, "aria-describedby", id + "-desc");
  *out += " viewBox=\"0 0 ";
  appendNumber(out, kWidth);
  out->push_back(' ');
  appendNumber(out, height);
  *out += "\" preserveAspectRatio=\"xMinYMin meet\">";
}

void appendTitleAndDesc(std::string* out, const std::string& id, const std::string& title,
                        const std::string& desc) {
  *out += "<title";
  attr(out, "id", id + "-title");
  out->push_back('>');
  appendHtmlText(out, title);
  *out += "</title><desc";
  attr(out, "id", id + "-desc");
  out->push_back('>');
  appendHtmlText(out, desc);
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
    attr(out, "fill", fillOf(id, tone));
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

// "1 certificate", "2 certificates": a unit of one loses its plural "s".
std::string countText(uint64_t n, const std::string& unit) {
  if (n == 1 && unit.ends_with('s')) return "1 " + unit.substr(0, unit.size() - 1);
  return groupDigits(n) + " " + unit;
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

// What a timeline shows, in numbers and in words: its largest column, the
// tones it uses and its text alternative, which lists every column that has
// certificates and every mark.
struct TimelineSummary {
  uint64_t largest = 0;
  std::vector<Tone> tones;
  std::string desc;
};

TimelineSummary summarizeTimeline(const Timeline& timeline) {
  TimelineSummary s;
  uint64_t total = 0;
  auto note = [&](uint64_t count, Tone tone) {
    if (count > 0 && std::find(s.tones.begin(), s.tones.end(), tone) == s.tones.end())
      s.tones.push_back(tone);
  };
  for (const YearColumn& c : timeline.columns) {
    uint64_t sum = c.vulnerable + c.review + c.resistant;
    s.largest = std::max(s.largest, sum);
    total += sum;
    note(c.vulnerable, Tone::Vulnerable);
    note(c.review, Tone::Review);
    note(c.resistant, Tone::Resistant);
    if (sum == 0) continue;
    if (!s.desc.empty()) s.desc += "; ";
    s.desc += c.label + ": " + countText(sum, timeline.unit);
    std::string parts;
    auto part = [&](uint64_t count, Tone tone) {
      if (count == 0) return;
      if (!parts.empty()) parts += ", ";
      parts += groupDigits(count) + " " + toneWord(tone);
    };
    part(c.vulnerable, Tone::Vulnerable);
    part(c.review, Tone::Review);
    part(c.resistant, Tone::Resistant);
    s.desc += " (" + parts + ")";
  }
  std::sort(s.tones.begin(), s.tones.end());
  s.desc = total == 0 ? "No " + timeline.unit + "." : s.desc + ".";
  for (const Timeline::Mark& m : timeline.marks) {
    if (m.column < timeline.columns.size()) s.desc += " Marked: " + m.text + ".";
  }
  return s;
}

// The axis, with the largest column's count at its top.
void appendTimelineAxis(std::string* out, const TimelineLayout& l, uint64_t largest) {
  *out += "<path";
  attr(out, "d",
       "M" + std::to_string(kTimelineLeft) + " " + std::to_string(l.top) + "V" +
           std::to_string(l.base) + "H" + std::to_string(kWidth - kTimelineRight));
  *out += " stroke=\"#000\" fill=\"none\"/>";
  *out += "<text";
  attr(out, "x", kTimelineLeft - 6);
  attr(out, "y", l.top + 10);
  *out += " text-anchor=\"end\">";
  *out += groupDigits(largest);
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
    appendHtmlText(out, c.label + ": " + countText(sum, timeline.unit));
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
      attr(out, "fill", fillOf(timeline.id, tone));
      *out += " stroke=\"#000\" stroke-width=\"0.5\"/>";
    }
    // The column's name, turned to read upwards below the axis.
    const int lx = x + l.barW / 2 + 4;
    *out += "<text";
    attr(out, "x", lx);
    attr(out, "y", l.base + 6);
    attr(out, "transform",
         "rotate(-90 " + std::to_string(lx) + " " + std::to_string(l.base + 6) + ")");
    *out += " text-anchor=\"end\">";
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
    *out += "<path";
    attr(out, "d",
         "M" + std::to_string(x) + " " + std::to_string(markY - 10) + "V" + std::to_string(l.base));
    *out += " stroke=\"#000\" stroke-dasharray=\"4 3\" fill=\"none\"/><text";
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

std::string groupDigits(uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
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

  std::string desc;
  uint64_t largest = 0;
  for (const Bar& b : chart.bars) {
    if (!desc.empty()) desc += "; ";
    desc += b.label + (hasBidiControl(b.label) ? kBidiFlag : "") + ": " +
            countText(b.count, chart.unit);
    if (b.tone != Tone::Neutral) desc += std::string(", ") + toneWord(b.tone);
    largest = std::max(largest, b.count);
  }
  desc = chart.bars.empty() ? "No " + chart.unit + "." : desc + ".";

  appendSvgOpen(out, chart.id, height);
  appendTitleAndDesc(out, chart.id, chart.title, desc);
  if (!tones.empty()) appendPatterns(out, chart.id, tones);
  if (withLegend) appendLegend(out, chart.id, tones, 16);
  if (chart.bars.empty()) {
    *out += "<text x=\"0\"";
    attr(out, "y", top + 17);
    *out += ">No " + chart.unit + ".</text>";
  }
  int y = top;
  for (const Bar& b : chart.bars) {
    int width = largest == 0 ? 0 : static_cast<int>(b.count * kBarMax / largest);
    if (b.count > 0 && width < 2) width = 2;
    *out += "<g";
    attr(out, "data-label", b.label);
    attr(out, "data-count", static_cast<int64_t>(b.count));
    // A label that changes direction is isolated, so that its controls
    // end with it, and flagged, as in the tables.
    const bool bidi = hasBidiControl(b.label);
    *out += "><title>";
    appendHtmlText(out, b.label + (bidi ? kBidiFlag : "") + ": " + countText(b.count, chart.unit));
    if (b.tone != Tone::Neutral) {
      *out += ", ";
      *out += toneWord(b.tone);
    }
    *out += "</title><text x=\"0\"";
    attr(out, "y", y + 13);
    out->push_back('>');
    if (bidi) *out += "<tspan unicode-bidi=\"isolate\">";
    appendHtmlText(out, shortenText(b.label, kLabelChars));
    if (bidi) {
      *out += "</tspan>";
      *out += kBidiFlag;
    }
    *out += "</text><rect x=\"0\"";
    attr(out, "y", y + 18);
    attr(out, "width", width);
    attr(out, "height", kBar);
    attr(out, "fill", fillOf(chart.id, b.tone));
    *out += " stroke=\"#000\" stroke-width=\"0.5\"/><text";
    attr(out, "x", width + 6);
    attr(out, "y", y + 31);
    out->push_back('>');
    *out += groupDigits(b.count);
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
  appendTitleAndDesc(out, timeline.id, timeline.title, summary.desc);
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
