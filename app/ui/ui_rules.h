#pragma once

#include <QFont>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "ui/layout_profile.h"

namespace vantor {

// True when `text` set in one line in `font` fits `maxWidth` (a negative width counts
// as 0). A line break never fits one line.
bool vantorFitsOneLine(const QString& text, const QFont& font, double maxWidth);

// How a self-fitting label shows its text at a width: normally (wrapping as needed),
// or one line scaled down because a single word does not fit.
enum class FitMode { normal, shrink };
FitMode vantorFitMode(const QString& text, const QFont& font, double width);

// True when `text`, wrapped as a self-fitting label wraps it at `width` (every word fits
// by itself), would be broken inside a word: the line breaker also breaks between kana
// and ideographs ("TUN モー" / "ド").
bool vantorBreaksAWord(const QString& text, const QFont& font, double width);

// Where a segment's options go on a track `width` wide: stacked, each across the track,
// when the track is narrower than 76 per option at the text scale; else side by side in
// equal shares. Each label is a self-fitting one: it wraps between its words, and a word
// wider than its option shrinks rather than breaks. Only a label that its equal share
// would break inside a word gets the width of its one line, the others sharing the rest.
struct SegmentLayout {
  bool stacked = false;
  bool shortLabels = false;
  QList<double> offsets;  // each option's left edge on the track
  QList<double> widths;
};
// `shortLabels` is empty or as long as `fullLabels`, an empty entry meaning none.
SegmentLayout vantorSegmentLayout(const QStringList& fullLabels, const QStringList& shortLabels, const QFont& font,
                                  double width, double textScale, bool compact);

// The size rules of the shared components: what QML asks instead of computing.
// Stateless; every method is a pure function of its arguments.
class UiRules final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Rules)
  QML_SINGLETON
  Q_PROPERTY(double sheetMaxWidth MEMBER kSheetMaxWidth CONSTANT)
  Q_PROPERTY(double minTarget MEMBER kMinTarget CONSTANT)
  Q_PROPERTY(double rowMinHeight MEMBER kRowMinHeight CONSTANT)
  Q_PROPERTY(double titleBarHeight MEMBER kTitleBarHeight CONSTANT)
  Q_PROPERTY(double drawerWidth MEMBER kDrawerWidth CONSTANT)
  Q_PROPERTY(double sheetSideInset MEMBER kSheetSideInset CONSTANT)

 public:
  static constexpr double kSheetMaxWidth = 540;
  static constexpr double kMinTarget = 44;
  static constexpr double kRowMinHeight = 54;
  static constexpr double kTitleBarHeight = 44;
  static constexpr double kDrawerWidth = 208;
  static constexpr double kSheetSideInset = 40;

  using QObject::QObject;

  Q_INVOKABLE static vantor::LayoutProfile layout(double width, double height);
  // The text scale as the components use it: scaled 14-point text over 14.
  Q_INVOKABLE static bool segmentStacked(int options, double width, double textScale);
  // The width of one option in a row of `options` on a track `width` wide.
  Q_INVOKABLE static double segmentOptionWidth(int options, double width);
  // The width one option's label may take in a row of `options`.
  Q_INVOKABLE static double segmentLabelWidth(int options, double width, bool compact);
  // Whether a row of options shows its short labels: only when some full label
  // overflows its share of the width.
  // vantorSegmentLayout for QML: { stacked, shortLabels, offsets, widths }.
  Q_INVOKABLE static QVariantMap segmentLayout(const QStringList& fullLabels, const QStringList& shortLabels,
                                               const QFont& font, double width, double textScale, bool compact);
  Q_INVOKABLE static bool segmentUsesShortLabels(const QStringList& fullLabels, const QFont& font, double width,
                                                 bool compact);
  // The width of a row of options in which the longest word of every full label
  // stands on one line, so that a label wraps only between its words.
  Q_INVOKABLE static double segmentWordsFitWidth(const QStringList& fullLabels, const QFont& font, bool compact);
  Q_INVOKABLE static bool rowStacked(double width, double textScale);
  Q_INVOKABLE static bool fitsOneLine(const QString& text, const QFont& font, double maxWidth);
  // True when a label shrinks its text onto one line.
  Q_INVOKABLE static bool fitShrinks(const QString& text, const QFont& font, double width);
  Q_INVOKABLE static double sheetMaxHeight(double windowHeight);
  Q_INVOKABLE static double sidebarWidth(double windowWidth);
  // A server row's trailing part goes to a second line (see nodeRowNarrow).
  Q_INVOKABLE static bool serverRowNarrow(double textScale, double rowWidth);
  // The flag picture of a region code with slightly rounded corners
  // ("image://assets/rounded/flags/<code>.svg", see AssetImageProvider), empty when
  // the code has none.
  Q_INVOKABLE static QString flagSource(const QString& code);
  // The traffic card's figures beside the chart, and the chart's height.
  Q_INVOKABLE static bool trafficWide(double contentWidth, double textScale);
  Q_INVOKABLE static double trafficChartHeight(bool wide, double textScale);
  // A rate as the traffic card writes it: "<value> <unit>".
  Q_INVOKABLE static QString trafficRate(double bytesPerSecond);
};

}  // namespace vantor
