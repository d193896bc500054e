/*
 * Decides from measured text and available widths how controls are laid out: whether a label fits,
 * wraps, shrinks or gives way to a shorter one, and how a segmented track is divided. Free
 * functions do the measuring and the main segment layout, while the UiRules methods expose them or
 * apply simple thresholds. The segment formulas share their numbers, 3 at each edge, 3 between
 * options and 16 or 24 of padding per option, so a change to one has to be made in all.
 */
#include "ui/ui_rules.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/selection/flag_assets.h"
#include "ui/node_group_rules.h"
#include "ui/traffic_chart.h"

namespace vantor {

// A line break counts as not fitting, however wide the space. A negative width is taken as 0,
// which only text without any advance fits.
bool vantorFitsOneLine(const QString& text, const QFont& font, double maxWidth) {
  if (text.contains(QLatin1Char('\n'))) {
    return false;
  }
  return QFontMetricsF(font).horizontalAdvance(text) <= std::max(0.0, maxWidth);
}

FitMode vantorFitMode(const QString& text, const QFont& font, double width) {
  if (vantorFitsOneLine(text, font, width)) {
    return FitMode::normal;
  }
  // Plain white-space splitting: a regular expression here would load the regex engine
  // while the window starts.
  const QStringList words = text.simplified().split(u' ', Qt::SkipEmptyParts);
  // Wrapping between words copes with long text as long as each word fits a line by itself; a
  // single wider word is what calls for shrinking.
  const bool oneTooLong =
      std::any_of(words.begin(), words.end(), [&](const QString& w) { return !vantorFitsOneLine(w, font, width); });
  return oneTooLong ? FitMode::shrink : FitMode::normal;
}

namespace {

double longestWord(const QString& text, const QFontMetricsF& metrics) {
  double word = 0;
  for (const QString& w : text.simplified().split(u' ', Qt::SkipEmptyParts)) {
    word = std::max(word, metrics.horizontalAdvance(w));
  }
  return word;
}

}  // namespace

bool vantorBreaksAWord(const QString& text, const QFont& font, double width) {
  // Text on one line has no break to look for, and a word too wide for the line is left to the
  // shrink mode, so both answer false.
  if (vantorFitMode(text, font, width) == FitMode::shrink || vantorFitsOneLine(text, font, width)) return false;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  bool broken = false;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The line is filled only when its width is set, so its length must be read after this.
    line.setLineWidth(std::max(0.0, width));
    const qsizetype end = line.textStart() + line.textLength();
    // A line's length includes its trailing spaces, so one that ends on anything else was split
    // without a space, after a hyphen for instance. The last line ends with the text and is left
    // out.
    if (end > 0 && end < text.size() && !text.at(end - 1).isSpace()) broken = true;
  }
  layout.endLayout();
  return broken;
}

SegmentLayout vantorSegmentLayout(const QStringList& fullLabels, const QStringList& shortLabels, const QFont& font,
                                  double width, double textScale, bool compact) {
  SegmentLayout out;
  const auto n = static_cast<int>(fullLabels.size());
  if (n == 0) return out;
  out.stacked = UiRules::segmentStacked(n, width, textScale);
  if (out.stacked) {
    // Stacked options each get the full track less 3 on either side, and keep their full labels.
    out.widths = QList<double>(n, std::max(0.0, width - 6));
    out.offsets = QList<double>(n, 3);
    return out;
  }
  // The size check guards the indexing below. One full label that does not fit switches every
  // option that has a short label; the rest keep the full one.
  out.shortLabels = shortLabels.size() == n &&
                    std::any_of(shortLabels.begin(), shortLabels.end(), [](const QString& s) { return !s.isEmpty(); }) &&
                    width > 0 && UiRules::segmentUsesShortLabels(fullLabels, font, width, compact);
  QStringList shown = fullLabels;
  if (out.shortLabels) {
    for (int i = 0; i < n; ++i) {
      if (!shortLabels[i].isEmpty()) shown[i] = shortLabels[i];
    }
  }
  const double padding = compact ? 16 : 24;
  // For 3 options in a width of 300 this is 300 - 6 - 6 = 288, or 96 each, which leaves 72 for the
  // label at a padding of 24.
  const double room = std::max(0.0, width - 6 - (3 * n - 3));
  // Equal shares, but for a label the line breaker would split inside a word at its
  // share (Japanese breaks between kana: "TUN モー" / "ド"): that option takes the width
  // of its one line, the others share the rest, as long as they keep a share.
  // An option not chosen shows its label at the regular weight: it may break elsewhere.
  QFont regular = font;
  regular.setWeight(QFont::Normal);
  const QFontMetricsF metrics(font);
  // Rounded up so that a label given its own line is not a fraction too narrow for it.
  const auto lineOf = [&](int i) { return std::ceil(metrics.horizontalAdvance(shown[i])) + padding; };
  const auto breaks = [&](int i, double labelWidth) {
    return vantorBreaksAWord(shown[i], font, labelWidth) || vantorBreaksAWord(shown[i], regular, labelWidth);
  };
  // These equal shares remain the answer unless the loop below settles on another split.
  QList<double> widths(n, room / n);
  QList<bool> roomy(n, false);
  // Widening one option narrows the others, which may make a further label break, so the check
  // repeats until none does. Options only ever turn roomy, so it ends. Example: with room 288 and
  // one of three needing 120, the others get 84 each.
  for (;;) {
    double taken = 0;
    int others = 0;
    for (int i = 0; i < n; ++i) {
      if (roomy[i]) {
        taken += lineOf(i);
      } else {
        ++others;
      }
    }
    const double rest = others > 0 ? (room - taken) / others : 0;
    if (others == 0 || rest <= padding) break;  // no room to make: equal shares
    bool more = false;
    for (int i = 0; i < n; ++i) {
      if (!roomy[i] && breaks(i, rest - padding)) roomy[i] = more = true;
    }
    if (more) continue;
    for (int i = 0; i < n; ++i) widths[i] = roomy[i] ? lineOf(i) : rest;
    break;
  }
  double x = 3;
  for (double w : widths) {
    out.offsets.append(x);
    out.widths.append(w);
    x += w + 3;
  }
  return out;
}

QVariantMap UiRules::segmentLayout(const QStringList& fullLabels, const QStringList& shortLabels, const QFont& font,
                                   double width, double textScale, bool compact) {
  const SegmentLayout layout = vantorSegmentLayout(fullLabels, shortLabels, font, width, textScale, compact);
  // QML receives the result as a map, so the numbers are boxed into a variant list.
  const auto list = [](const QList<double>& values) {
    QVariantList out;
    for (double v : values) out.append(v);
    return out;
  };
  return {{QStringLiteral("stacked"), layout.stacked},
          {QStringLiteral("shortLabels"), layout.shortLabels},
          {QStringLiteral("offsets"), list(layout.offsets)},
          {QStringLiteral("widths"), list(layout.widths)}};
}

LayoutProfile UiRules::layout(double width, double height) { return LayoutProfile::resolve(width, height); }

bool UiRules::segmentStacked(int options, double width, double textScale) {
  // Three options need 228 at text scale 1, so a width of 300 keeps them side by side; at scale
  // 1.4 they need 319.2 and stack.
  return width < options * 76 * textScale;
}

double UiRules::segmentOptionWidth(int options, double width) {
  if (options <= 0) {
    return 0;
  }
  // Not clamped: a very narrow track gives a negative width, which vantorFitsOneLine later treats
  // as 0.
  return (width - 6 - (3 * options - 3)) / options;
}

double UiRules::segmentLabelWidth(int options, double width, bool compact) {
  if (options <= 0) {
    return 0;
  }
  return segmentOptionWidth(options, width) - (compact ? 16 : 24);
}

bool UiRules::segmentUsesShortLabels(const QStringList& fullLabels, const QFont& font, double width, bool compact) {
  const double each = segmentLabelWidth(static_cast<int>(fullLabels.size()), width, compact);
  return std::any_of(fullLabels.begin(), fullLabels.end(),
                     [&](const QString& label) { return !vantorFitsOneLine(label, font, each); });
}

// Finds the narrowest track in which no word is wider than its label space. Shares are equal, so
// the widest word of all labels decides. Example: 3 options, a word of 50 and padding 24 give 3 *
// 74 + 12 = 234, and segmentLabelWidth turns 234 back into 50.
double UiRules::segmentWordsFitWidth(const QStringList& fullLabels, const QFont& font, bool compact) {
  const auto options = static_cast<double>(fullLabels.size());
  if (options == 0) {
    return 0;
  }
  const QFontMetricsF metrics(font);
  double word = 0;
  for (const QString& label : fullLabels) word = std::max(word, longestWord(label, metrics));
  // segmentLabelWidth solved for the track's width.
  return std::ceil(options * (word + (compact ? 16 : 24)) + 6 + (3 * options - 3));
}

// Either limit is enough: a narrow row, or text scaled beyond about 1.36.
bool UiRules::rowStacked(double width, double textScale) { return width < 340 || 14 * textScale > 19; }

bool UiRules::fitsOneLine(const QString& text, const QFont& font, double maxWidth) {
  return vantorFitsOneLine(text, font, maxWidth);
}

bool UiRules::fitShrinks(const QString& text, const QFont& font, double width) {
  return vantorFitMode(text, font, width) == FitMode::shrink;
}

// Leaves 48 of the window free until the window is under 148 high, where the minimum of 100 takes
// over.
double UiRules::sheetMaxHeight(double windowHeight) { return std::max(100.0, windowHeight - 48); }

double UiRules::sidebarWidth(double windowWidth) { return windowWidth >= 900 ? 208 : 192; }

bool UiRules::serverRowNarrow(double textScale, double rowWidth) { return nodeRowNarrow(13 * textScale, rowWidth); }

QString UiRules::flagSource(const QString& code) {
  // An empty code is passed on as no code at all. A missing path, or one outside "assets/", gives
  // an empty source.
  const std::optional<QString> path = FlagAssets::assetPath(code.isEmpty() ? std::nullopt : std::optional(code));
  const QString assets = QStringLiteral("assets/");
  if (!path || !path->startsWith(assets)) return {};
  return QStringLiteral("image://assets/rounded/") + path->mid(assets.size());
}

bool UiRules::trafficWide(double contentWidth, double textScale) { return trafficCardWide(contentWidth, textScale); }

// The namespace qualifier is needed: the bare name would find this method first and call itself.
double UiRules::trafficChartHeight(bool wide, double textScale) { return vantor::trafficChartHeight(wide, textScale); }

QString UiRules::trafficRate(double bytesPerSecond) { return TrafficRate::of(bytesPerSecond).text(); }

}  // namespace vantor
