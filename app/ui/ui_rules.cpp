#include "ui/ui_rules.h"

#include <QFontMetricsF>

#include <algorithm>
#include <cmath>

#include "core/selection/flag_assets.h"
#include "ui/node_group_rules.h"
#include "ui/traffic_chart.h"

namespace vantor {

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
  const bool oneTooLong =
      std::any_of(words.begin(), words.end(), [&](const QString& w) { return !vantorFitsOneLine(w, font, width); });
  return oneTooLong ? FitMode::shrink : FitMode::normal;
}

LayoutProfile UiRules::layout(double width, double height) { return LayoutProfile::resolve(width, height); }

bool UiRules::segmentStacked(int options, double width, double textScale) {
  return width < options * 76 * textScale;
}

double UiRules::segmentOptionWidth(int options, double width) {
  if (options <= 0) {
    return 0;
  }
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

double UiRules::segmentWordsFitWidth(const QStringList& fullLabels, const QFont& font, bool compact) {
  const auto options = static_cast<double>(fullLabels.size());
  if (options == 0) {
    return 0;
  }
  const QFontMetricsF metrics(font);
  double word = 0;
  for (const QString& label : fullLabels) {
    for (const QString& w : label.simplified().split(u' ', Qt::SkipEmptyParts)) {
      word = std::max(word, metrics.horizontalAdvance(w));
    }
  }
  // segmentLabelWidth solved for the track's width.
  return std::ceil(options * (word + (compact ? 16 : 24)) + 6 + (3 * options - 3));
}

bool UiRules::rowStacked(double width, double textScale) { return width < 340 || 14 * textScale > 19; }

bool UiRules::fitsOneLine(const QString& text, const QFont& font, double maxWidth) {
  return vantorFitsOneLine(text, font, maxWidth);
}

bool UiRules::fitShrinks(const QString& text, const QFont& font, double width) {
  return vantorFitMode(text, font, width) == FitMode::shrink;
}

double UiRules::sheetMaxHeight(double windowHeight) { return std::max(100.0, windowHeight - 48); }

double UiRules::sidebarWidth(double windowWidth) { return windowWidth >= 900 ? 208 : 192; }

bool UiRules::serverRowNarrow(double textScale, double rowWidth) { return nodeRowNarrow(13 * textScale, rowWidth); }

QString UiRules::flagSource(const QString& code) {
  const std::optional<QString> path = FlagAssets::assetPath(code.isEmpty() ? std::nullopt : std::optional(code));
  const QString assets = QStringLiteral("assets/");
  if (!path || !path->startsWith(assets)) return {};
  return QStringLiteral("image://assets/rounded/") + path->mid(assets.size());
}

bool UiRules::trafficWide(double contentWidth, double textScale) { return trafficCardWide(contentWidth, textScale); }

double UiRules::trafficChartHeight(bool wide, double textScale) { return vantor::trafficChartHeight(wide, textScale); }

QString UiRules::trafficRate(double bytesPerSecond) { return TrafficRate::of(bytesPerSecond).text(); }

}  // namespace vantor
