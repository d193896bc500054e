/*
 * Tests the chart's logic directly, without a QML scene. Rates turn into text, snapshots pass
 * through a ceiling object that remembers its value and a count of low snapshots, and width and
 * text scale pick the layout. A chart spec is then checked twice: as computed geometry, and as
 * pixels painted into an image. The expected numbers rest on a few fixed sizes, such as 31 point
 * slots and the insets around the plot.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <limits>

#include "core/model/app_language.h"
#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "theme/vantor_theme.h"
#include "ui/traffic_chart.h"

namespace vantor {
namespace {

constexpr double kMiB = 1048576.0;
constexpr double kKiB = 1024.0;

// Sets just the newest point of a default snapshot. Upload is a quarter of download, so download
// is the peak, and a peak of 0 leaves both at zero.
ui::TrafficSnapshot withPeak(double peak) {
  ui::TrafficSnapshot s;
  s.points.last() = ui::TrafficPoint{peak, peak / 4};
  return s;
}

TEST(TrafficRateTest, UnitsAndRounding) {
  struct Case {
    double rate;
    const char* shown;
  };
  // Rates round to the nearest 1024 bytes, so 511 gives 0 and 512 gives 1. The unit is picked
  // before rounding, which is why one byte below 1 MiB reads 1024 KB/s. Negative, NaN and infinite
  // rates show as zero.
  for (const Case& c : {Case{0, "0 KB/s"}, Case{511, "0 KB/s"}, Case{512, "1 KB/s"}, Case{1048575, "1024 KB/s"},
                        Case{1048576, "1.0 MB/s"}, Case{1610612736, "1.5 GB/s"}, Case{-5, "0 KB/s"},
                        Case{std::numeric_limits<double>::quiet_NaN(), "0 KB/s"},
                        Case{std::numeric_limits<double>::infinity(), "0 KB/s"}}) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(TrafficRate::of(c.rate).text(), QString::fromLatin1(c.shown));
  }
  EXPECT_EQ(TrafficRate::of(1048576), (TrafficRate{"1.0", "MB/s"}));
}

TEST(TrafficCeilingTest, NiceSteps) {
  // Steps are 1, 2 or 5 times a power of ten within the unit: 3.19 MiB goes up to 5 MiB.
  EXPECT_DOUBLE_EQ(trafficNiceCeiling(1.1 * 2.9 * kMiB), 5 * kMiB);
  EXPECT_DOUBLE_EQ(trafficNiceCeiling(1.1 * kMiB), 2 * kMiB);
  EXPECT_DOUBLE_EQ(trafficNiceCeiling(1.1 * 100 * kKiB), 200 * kKiB);
  // 770 KiB goes to 1000 KiB and not to 1 MiB, so the label keeps a round number in its own unit.
  EXPECT_DOUBLE_EQ(trafficNiceCeiling(1.1 * 700 * kKiB), 1000 * kKiB);
  EXPECT_EQ(TrafficRate::of(1000 * kKiB).text(), "1000 KB/s");
  EXPECT_DOUBLE_EQ(trafficNiceCeiling(0), kKiB);  // never below one step
  EXPECT_DOUBLE_EQ(trafficNiceCeiling(9.5 * kMiB), 10 * kMiB);
}

TEST(TrafficCeilingTest, GrowsAtOnceNearTheTop) {
  TrafficCeiling ceiling;
  // The ceiling starts at 3 MiB. A peak of 2.9 MiB lifts it on the first snapshot, while going
  // down takes thirty.
  EXPECT_DOUBLE_EQ(ceiling.of(withPeak(2.9 * kMiB), 1), 5 * kMiB);
  EXPECT_EQ(ceiling.lowCount(), 0);
}

TEST(TrafficCeilingTest, ShrinksOnTheThirtiethLowSnapshot) {
  TrafficCeiling ceiling;
  quint64 id = 0;
  // 1 MiB is under half of 3 MiB, so each snapshot with a new id counts as low, yet the value
  // holds through the 29th.
  for (int i = 0; i < 29; ++i) EXPECT_DOUBLE_EQ(ceiling.of(withPeak(kMiB), ++id), 3 * kMiB);
  EXPECT_DOUBLE_EQ(ceiling.of(withPeak(kMiB), ++id), 2 * kMiB);
  EXPECT_EQ(ceiling.lowCount(), 0);
}

TEST(TrafficCeilingTest, HalfFullOrSilentSnapshotsRestartTheCount) {
  // 1.5 MiB is exactly half of the ceiling and no longer low; 0 is silence. Either one clears the
  // 20 low snapshots counted before it. Had they been kept, the 29 that follow would pass thirty
  // and lower the ceiling too early.
  for (double breaker : {1.5 * kMiB, 0.0}) {
    SCOPED_TRACE(breaker);
    TrafficCeiling ceiling;
    quint64 id = 0;
    for (int i = 0; i < 20; ++i) ceiling.of(withPeak(kMiB), ++id);
    ceiling.of(withPeak(breaker), ++id);
    EXPECT_EQ(ceiling.lowCount(), 0);
    for (int i = 0; i < 29; ++i) ceiling.of(withPeak(kMiB), ++id);
    EXPECT_DOUBLE_EQ(ceiling.value(), 3 * kMiB);
    EXPECT_DOUBLE_EQ(ceiling.of(withPeak(kMiB), ++id), 2 * kMiB);
  }
}

TEST(TrafficCeilingTest, OneSnapshotCountsOnce) {
  TrafficCeiling ceiling;
  const ui::TrafficSnapshot low = withPeak(kMiB);
  // Repeating id 7 stands for redrawing the same snapshot, so forty calls add one to the count.
  for (int i = 0; i < 40; ++i) ceiling.of(low, 7);
  EXPECT_EQ(ceiling.lowCount(), 1);
  EXPECT_DOUBLE_EQ(ceiling.value(), 3 * kMiB);
}

TEST(TrafficLayoutTest, WideNeedsRoomAndModestText) {
  EXPECT_TRUE(trafficCardWide(580, 1.0));
  EXPECT_FALSE(trafficCardWide(579, 1.0));
  EXPECT_TRUE(trafficCardWide(900, 1.3));
  // Above the text scale limit no width is enough for the wide layout.
  EXPECT_FALSE(trafficCardWide(5000, 1.4));
  EXPECT_DOUBLE_EQ(trafficChartHeight(true, 1.0), 126);
  // Text smaller than normal does not shrink the chart below 104.
  EXPECT_DOUBLE_EQ(trafficChartHeight(false, 0.9), 104);
  EXPECT_DOUBLE_EQ(trafficChartHeight(false, 1.4) - trafficChartHeight(false, 1.0), 10.4);
}

// A ceiling of 1000 lets point values read as thousandths of the plot height. Pure blue and red
// let the pixel test tell the two lines apart by colour channel.
TrafficChartSpec liveSpec(QList<ui::TrafficPoint> points) {
  TrafficChartSpec spec;
  spec.points = std::move(points);
  spec.ceiling = 1000;
  spec.download = Qt::blue;
  spec.upload = Qt::red;
  spec.grid = Qt::gray;
  spec.label = Qt::darkGray;
  spec.live = true;
  spec.leftLabel = QStringLiteral("30s");
  spec.rightLabel = QStringLiteral("now");
  return spec;
}

TEST(TrafficChartTest, NewestPointSitsAtTheRightEdge) {
  // Three points fill the last three of 31 slots; values clamp to the ceiling.
  const TrafficChartSpec spec = liveSpec({{0, 0}, {500, 250}, {2000, 1000}});
  const TrafficChartGeometry g = trafficChartGeometry(spec, 306, 170);
  ASSERT_TRUE(g.curves);
  EXPECT_DOUBLE_EQ(g.top, 22);
  EXPECT_DOUBLE_EQ(g.bottom, 146);
  ASSERT_EQ(g.download.size(), 3);
  // The 300 pixels between the side insets hold 30 steps of 10, so three points take slots 28 to
  // 30, at x 283, 293 and 303.
  EXPECT_DOUBLE_EQ(g.download[0].x(), 3 + 28 * 10);
  EXPECT_DOUBLE_EQ(g.download[2].x(), 303);
  EXPECT_DOUBLE_EQ(g.download[0].y(), 146);
  // The plot is 146 - 22 = 124 high, so 500 of 1000 lies 62 above the bottom, at y 84.
  EXPECT_DOUBLE_EQ(g.download[1].y(), 146 - 0.5 * 124);
  EXPECT_DOUBLE_EQ(g.download[2].y(), 22);
  EXPECT_DOUBLE_EQ(g.upload[1].y(), 146 - 0.25 * 124);
  EXPECT_EQ(g.ceilingText, "1 KB/s");
  // Each step is one cubic whose control points sit at the horizontal midpoint.
  const QPainterPath::Element c1 = g.downloadPath.elementAt(1);
  EXPECT_EQ(c1.type, QPainterPath::CurveToElement);
  EXPECT_DOUBLE_EQ(c1.x, (g.download[0].x() + g.download[1].x()) / 2);
  EXPECT_DOUBLE_EQ(c1.y, g.download[0].y());
  EXPECT_DOUBLE_EQ(g.downloadPath.elementAt(2).y, g.download[1].y());
}

TEST(TrafficChartTest, OnlyTheLastThirtyOnePointsAndTheTextScale) {
  // Nine points more than fit; the oldest nine are dropped and the rest start at the left inset.
  QList<ui::TrafficPoint> many(40);
  many.last() = {1000, 0};
  TrafficChartSpec spec = liveSpec(many);
  spec.textScale = 1.5;
  const TrafficChartGeometry g = trafficChartGeometry(spec, 306, 200);
  ASSERT_EQ(g.download.size(), 31);
  EXPECT_DOUBLE_EQ(g.download.first().x(), 3);
  // Larger text pushes both edges inwards: the top inset goes from 22 to 26, the bottom one from
  // 24 to 28.
  EXPECT_DOUBLE_EQ(g.top, 26);
  EXPECT_DOUBLE_EQ(g.bottom, 200 - 24 - 4);
  EXPECT_DOUBLE_EQ(g.labelSize, 15);
}

TEST(TrafficChartTest, IdleOrEmptyShowsTheStatusAndTinyCanvasesNothing) {
  TrafficChartSpec idle = liveSpec({{1, 1}});
  idle.live = false;
  const TrafficChartGeometry g = trafficChartGeometry(idle, 300, 170);
  EXPECT_FALSE(g.curves);
  // The text is centred across the width at y 79, five above the plot's middle at 84.
  EXPECT_EQ(g.statusAt, QPointF(150, (22 + 146 - 10) / 2.0));
  EXPECT_FALSE(trafficChartGeometry(liveSpec({}), 300, 170).curves);
  EXPECT_TRUE(trafficChartGeometry(liveSpec({{1, 1}}), 0.5, 170).empty);
}

TEST(TrafficChartTest, PaintsASolidDownloadAndADashedUploadLine) {
  // Flat series at known heights: download at 3/4 of the ceiling, upload at 1/4.
  const TrafficChartSpec spec = liveSpec(QList<ui::TrafficPoint>(31, ui::TrafficPoint{750, 250}));
  QImage image(306, 170, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the image is read.
    QPainter painter(&image);
    paintTrafficChart(painter, spec, image.width(), image.height());
  }
  // Download lies at 146 - 93 = 53 and upload at 146 - 31 = 115.
  const int downY = qRound(146 - 0.75 * 124);
  const int upY = qRound(146 - 0.25 * 124);
  int downInk = 0;
  int upInk = 0;
  for (int x = 40; x < 260; ++x) {
    // White is high in every channel, so a low red value is what separates the blue line from the
    // background; green does the same for the red line below.
    if (qBlue(image.pixel(x, downY)) > 200 && qRed(image.pixel(x, downY)) < 150) ++downInk;
    if (qRed(image.pixel(x, upY)) > 200 && qGreen(image.pixel(x, upY)) < 150) ++upInk;
  }
  // x runs from 40 to 259, which makes 220 columns; a solid line inks every one. The dashed line
  // gets loose bounds, as its exact count depends on where the dashes fall.
  EXPECT_EQ(downInk, 220);             // unbroken
  EXPECT_GT(upInk, 60);                // drawn ...
  EXPECT_LT(upInk, 190);               // ... with gaps
  EXPECT_EQ(image.pixel(150, 35), qRgb(255, 255, 255));  // nothing above the curves
  EXPECT_NE(image.pixel(150, 120), qRgb(255, 255, 255));  // the faint area under the download line
}

// Painted into an image taller than the chart, nothing of the axis labels may fall past
// the chart's bottom edge, where the item's own surface ends and cuts them off.
TEST(TrafficChartTest, AxisLabelsStayWholeInsideTheCanvas) {
  for (const AppLanguage language :
       {AppLanguage::simplifiedChinese, AppLanguage::japanese, AppLanguage::french, AppLanguage::russian}) {
    for (const double scale : {1.0, 1.5}) {
      const AppLocalizations& l10n = lookupAppLocalizations(appLocale(language));
      SCOPED_TRACE(l10n.traffic30sAgo().toStdString() + " @" + std::to_string(scale));
      // With no points there are no curves, and a white grid vanishes on the white image, so the
      // dark pixels come from text.
      TrafficChartSpec spec;
      spec.label = Qt::black;
      spec.grid = Qt::white;
      spec.textScale = scale;
      spec.leftLabel = l10n.traffic30sAgo();
      spec.rightLabel = l10n.trafficNow();
      const int width = 300;
      const int height = qRound(trafficChartHeight(false, scale));
      // The 30 spare rows catch whatever is painted below the chart's height.
      QImage image(width, height + 30, QImage::Format_RGB32);
      image.fill(Qt::white);
      {
        QPainter painter(&image);
        QFont font;
        // Glyph heights differ between font families, so each language is drawn with its own list.
        font.setFamilies(themeFontFamilies(language));
        painter.setFont(font);
        paintTrafficChart(painter, spec, width, height);
      }
      // Counts the rows holding at least one dark pixel, stopping at the first one found in a row.
      // The grey limit leaves out faint antialiased edges.
      const auto inkRows = [&](int from, int to) {
        int rows = 0;
        for (int y = from; y < to; ++y) {
          for (int x = 0; x < width; ++x) {
            if (qGray(image.pixel(x, y)) < 160) {
              ++rows;
              break;
            }
          }
        }
        return rows;
      };
      EXPECT_GT(inkRows(height - qRound(20 * scale), height), 5);  // the labels are drawn
      EXPECT_EQ(inkRows(height, image.height()), 0);
    }
  }
}

}  // namespace
}  // namespace vantor
