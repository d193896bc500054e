/*
 * Loads one TrafficCard into a QML scene, feeds it engine states and traffic samples, and checks
 * the texts, chart properties, layout and paint count that come out. The scene has to be loaded
 * first, because the other helpers look up items in it or publish to it. A test then connects and
 * adds samples one by one to a series kept in the fixture, settling the scene before it reads
 * anything back.
 */
#include <QQmlProperty>

#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"
#include "support/qt_printers.h"
#include "support/ui/controller_scene.h"
#include "ui/generated/vantor_texts.h"
#include "ui/traffic_chart_item.h"

namespace vantor {
namespace {

constexpr double kCardMiB = 1048576.0;

// The card's width follows its parent, so resizing the window relayouts the card until a test sets
// a width itself.
constexpr const char* kCardScene = R"(
  import QtQuick
  import Vantor.Ui
  Item {
    TrafficCard {
      objectName: "card"
      width: parent.width
      controller: appController
    }
  })";

class TrafficCardTest : public testing::Test {
 protected:
  void SetUp() override { scene.ui.setLanguage(AppLanguage::english); }
  void load() { ASSERT_NE(scene.load(kCardScene), nullptr); }
  void connect() {
    EngineState s;
    s.subscriptions = {test::ControllerScene::provider("s1", {"a"})};
    s.phase = DisplayPhase::connected;
    s.connectedSince = TimePoint(std::chrono::milliseconds(scene.clock.wallMs() - 5000));
    scene.publish(s);
  }
  // One more second of traffic at these rates.
  void second(double down, double up) {
    // The sample takes upload first, the reverse of this helper's arguments. The casts drop
    // fractions: 2.9 MiB becomes 3040870 bytes.
    m_series = m_series.append(TrafficSample{static_cast<qint64>(up), static_cast<qint64>(down)});
    scene.engine.publishTraffic(m_series);
    scene.ui.settle();
  }
  TrafficChartItem* chart() { return qobject_cast<TrafficChartItem*>(scene.ui.find("traffic-chart")); }
  QString figure(const char* metric) {
    return scene.text(QString(metric) + "-value") + " " + scene.text(QString(metric) + "-unit");
  }
  // Beside the figures the chart starts higher than their full height; stacked, it starts at or
  // below it.
  bool stacked() {
    return scene.ui.find("traffic-chart")->y() >= scene.ui.find("traffic-metrics")->height();
  }

  test::ControllerScene scene{{900, 600}};
  // Grows by one sample per second() call and is kept so that a test can publish the very same
  // series again.
  TrafficSeries m_series;
};

TEST_F(TrafficCardTest, DisconnectedShowsZeroRatesAndTheStatus) {
  load();
  EXPECT_EQ(figure("traffic-download"), "0 KB/s");
  EXPECT_EQ(figure("traffic-upload"), "0 KB/s");
  ASSERT_NE(chart(), nullptr);
  EXPECT_FALSE(chart()->live());
  EXPECT_EQ(chart()->status(), scene.ui.texts().statusDisconnected());
  QQuickItem* item = chart();
  // Accessible.name is an attached property, so it is resolved through the item's own QML context.
  EXPECT_EQ(QQmlProperty(item, "Accessible.name", qmlContext(item)).read().toString(),
            scene.ui.texts().trafficIdleSemantics());
}

TEST_F(TrafficCardTest, LiveSnapshotsFillTheFiguresAndRaiseTheScale) {
  load();
  connect();
  EXPECT_EQ(chart()->status(), scene.ui.texts().trafficWaiting());
  second(2.9 * kCardMiB, 512 * 1024);
  EXPECT_EQ(figure("traffic-download"), "2.9 MB/s");
  EXPECT_EQ(figure("traffic-upload"), "512 KB/s");
  // With a tenth of headroom 2.9 MiB needs 3.19 MiB, and the next step up is 5 MiB.
  EXPECT_EQ(chart()->ceiling(), 5 * kCardMiB);
  QQuickItem* item = chart();
  EXPECT_EQ(QQmlProperty(item, "Accessible.name", qmlContext(item)).read().toString(),
            scene.ui.texts().l10n().trafficChartSemantics("2.9 MB/s", "512 KB/s"));
  EXPECT_EQ(chart()->tooltip(), scene.ui.texts().l10n().trafficTooltip("2.9 MB/s", "512 KB/s"));
}

TEST_F(TrafficCardTest, OnlyNewSnapshotsCountTowardsLoweringTheScale) {
  load();
  connect();
  // Adding i makes every sample differ by a byte while staying near 1 MiB, under half of the 3 MiB
  // scale. These are 29 low snapshots, one short of the 30 that lower it.
  for (int i = 0; i < 29; ++i) second(kCardMiB + i, 0);
  EXPECT_EQ(chart()->ceiling(), 3 * kCardMiB);
  // The same series again, and a relayout, bring no new snapshot.
  scene.engine.publishTraffic(m_series);
  scene.ui.resize({700, 600});
  scene.ui.settle();
  EXPECT_EQ(chart()->ceiling(), 3 * kCardMiB);
  // The thirtieth low snapshot: about 1.1 MiB with headroom, so the scale drops to 2 MiB.
  second(kCardMiB + 29, 0);
  EXPECT_EQ(chart()->ceiling(), 2 * kCardMiB);
}

TEST_F(TrafficCardTest, NarrowContentOrLargeTextStacksTheFiguresAboveTheChart) {
  load();
  QQuickItem* card = scene.ui.find("card");
  // 580 is the first width that puts the chart beside the figures.
  for (const auto& [width, isStacked] : {std::pair{579, true}, std::pair{580, false}}) {
    SCOPED_TRACE(width);
    card->setWidth(width);
    scene.ui.settle();
    EXPECT_EQ(stacked(), isStacked);
    EXPECT_EQ(chart()->height(), isStacked ? 104 : 126);
  }
  scene.ui.setTextScale(1.4);
  card->setWidth(1000);
  scene.ui.settle();
  EXPECT_TRUE(stacked());
  // The extra 0.4 of text scale adds 0.4 * 26 = 10.4 to the stacked height.
  EXPECT_NEAR(chart()->height(), 104 + 10.4, 1e-9);
}

TEST_F(TrafficCardTest, TheChartRepaintsOnlyWhenWhatItDrawsChanged) {
  load();
  connect();
  second(kCardMiB, 0);
  // Paint once through the window, then make nothing new.
  scene.ui.window().grabWindow();
  // Earlier frames may have painted too, so the checks below compare against this count and not a
  // fixed number.
  const int painted = chart()->paintCount();
  scene.engine.publishTraffic(m_series);
  scene.ui.settle();
  scene.ui.window().grabWindow();
  EXPECT_EQ(chart()->paintCount(), painted);
  second(2 * kCardMiB, 0);
  scene.ui.window().grabWindow();
  EXPECT_EQ(chart()->paintCount(), painted + 1);
}

}  // namespace
}  // namespace vantor
