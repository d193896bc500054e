/*
 * Publishes latency views for one server and reads back what the QML scene shows, once as plain
 * text and once as a chip. Both items take the same cell, that of tag "a", so one view reaches
 * both of them. The timing tests step the scene's clock by hand, which lets them check the 500 ms
 * hold of the testing look to the millisecond. The focus, key and tap tests count retests in a
 * property of the root item, which the chip's retestAction raises.
 */
#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <QQmlProperty>

#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"
#include "support/qt_printers.h"
#include "support/ui/controller_scene.h"
#include "theme/ui_theme.h"
#include "ui/generated/vantor_texts.h"
#include "ui/latency_dots_item.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

// One server's latency as plain text ("plain") and as a chip ("chip") over the cell of "a".
constexpr const char* kLatencyScene = R"(
  import QtQuick
  import Vantor.Ui
  Item {
    property int retests: 0
    NodeLatency {
      objectName: "plain"
      width: 120; height: 44
      cell: appController.latencyCell("a")
      controller: appController
      serverName: "Tokyo 1"
    }
    NodeLatency {
      objectName: "chip"
      y: 60; width: 120; height: 44
      cell: appController.latencyCell("a")
      controller: appController
      serverName: "Tokyo 1"
      retestAction: () => { parent.retests += 1 }
      chipHeight: 32
    }
  })";

class LatencyChipTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(scene.load(kLatencyScene), nullptr); }
  // Without a value the view is empty and "a" reads as untested. The view never carries a
  // retesting mark, so this call also ends a test begun by testing().
  void result(std::optional<int> ms) {
    LatencyView view;
    if (ms) view.results.insert(QStringLiteral("a"), *ms);
    scene.latency(view);
  }
  // Only the retesting mark is set, so a value published before is missing from this view while
  // the test runs.
  void testing() {
    LatencyView view;
    view.retesting.insert(QStringLiteral("a"));
    scene.latency(view);
  }
  // Reads what the item shows and not what the view says: the property can still be true after the
  // result has arrived.
  bool showsTesting() { return scene.ui.property("plain", "testing").toBool(); }
  QString shownText() { return scene.text("plain-text"); }
  // A grouped or attached property of an item.
  QVariant qmlRead(const char* item, const char* name) {
    // Attached names such as "Accessible.role" resolve through the imports of the item's own QML
    // context, so the context has to be passed along.
    QQuickItem* it = scene.ui.find(item);
    return QQmlProperty(it, name, qmlContext(it)).read();
  }

  test::ControllerScene scene;
};

TEST_F(LatencyChipTest, ValueTextAndColourFollowTheBands) {
  const UiTheme& theme = scene.ui.theme();
  const VantorTexts& texts = scene.ui.texts();
  struct Case {
    std::optional<int> ms;
    QString text;
    QColor colour;
  };
  // 199 and 200 lie on either side of the edge between success and warning, and 500 is already an
  // error. Zero and -1 count as failures, not as very fast results, and a missing value is
  // untested.
  for (const Case& c : {Case{199, "199 ms", theme.success()}, Case{200, "200 ms", theme.warning()},
                        Case{500, "500 ms", theme.error()}, Case{0, texts.latencyFailed(), theme.error()},
                        Case{-1, texts.latencyFailed(), theme.error()},
                        Case{std::nullopt, texts.latencyUntested(), theme.secondaryText()}}) {
    SCOPED_TRACE(c.text.toStdString());
    // No test is running before any of these, so no hold is open and the value shows without a
    // clock step.
    result(c.ms);
    EXPECT_EQ(shownText(), c.text);
    EXPECT_EQ(scene.ui.property("plain-text", "color").value<QColor>(), c.colour);
    EXPECT_EQ(scene.text("chip-chip-text"), c.text);
    EXPECT_EQ(scene.ui.property("chip-chip-text", "color").value<QColor>(), c.colour);
  }
}

// The test starts at 0 ms and its result comes at 120 ms. At 120 + 379 = 499 ms the dots still
// show; one more millisecond reaches 500 and lets 42 through.
TEST_F(LatencyChipTest, AnEarlyResultWaitsForTheEndOfTheTestingLook) {
  result(85);
  testing();
  EXPECT_TRUE(showsTesting());
  EXPECT_TRUE(scene.shown("plain-dots"));
  EXPECT_TRUE(scene.shown("chip-chip-dots"));
  scene.advance(120ms);
  result(42);
  EXPECT_TRUE(showsTesting());
  scene.advance(379ms);
  EXPECT_TRUE(showsTesting());
  scene.advance(1ms);
  EXPECT_FALSE(showsTesting());
  EXPECT_EQ(shownText(), "42 ms");
}

TEST_F(LatencyChipTest, ALateResultShowsAtOnce) {
  testing();
  // This is past the 500 ms hold, so from here only the running test keeps the dots up.
  scene.advance(800ms);
  result(230);
  EXPECT_FALSE(showsTesting());
  EXPECT_EQ(shownText(), "230 ms");
}

// The hold runs from 0 to 500 ms. 42 arrives at 100 and waits, and the second test at 300 discards
// it. A restarted hold would last until 800 and keep 77 back, yet 77 shows at 500.
TEST_F(LatencyChipTest, ASecondTestDuringTheHoldDropsTheFirstResultWithoutRestartingTheHold) {
  testing();
  scene.advance(100ms);
  result(42);
  scene.advance(200ms);
  testing();
  scene.advance(200ms);  // the first hold's end
  EXPECT_TRUE(showsTesting());
  result(77);
  EXPECT_FALSE(showsTesting());
  EXPECT_EQ(shownText(), "77 ms");
}

TEST_F(LatencyChipTest, ReducedMotionRestsTheDotsAtOneOpacity) {
  scene.ui.system().setReducedMotion(true);
  testing();
  auto* dots = qobject_cast<LatencyDotsItem*>(scene.ui.find("plain-dots"));
  ASSERT_NE(dots, nullptr);
  EXPECT_FALSE(dots->animating());
  QImage image(24, 12, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  dots->paint(&painter);
  painter.end();
  // The resting opacity multiplies the alpha of the dot's colour: an opaque colour gives 0.55 *
  // 255 = 140.25, so 140. The tolerance of 3 leaves room for rounding while painting.
  const int expected = qRound(dots->color().alphaF() * 0.55 * 255);
  for (int x : {2, 12, 22}) EXPECT_NEAR(qAlpha(image.pixel(x, 8)), expected, 3) << x;

  // The test is still running, so the dots begin to move without a new one.
  scene.ui.system().setReducedMotion(false);
  scene.ui.settle();
  EXPECT_TRUE(dots->animating());
}

TEST_F(LatencyChipTest, AFocusedChipShowsTheAccentOutlineAndSpaceRetests) {
  result(85);
  QQuickItem* chip = scene.ui.find("chip-chip");
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(qmlRead("chip-chip-chip", "border.width").toDouble(), 0);
  chip->forceActiveFocus(Qt::TabFocusReason);
  scene.ui.settle();
  EXPECT_EQ(qmlRead("chip-chip-chip", "border.width").toDouble(), 1);
  EXPECT_EQ(qmlRead("chip-chip-chip", "border.color").value<QColor>(), scene.ui.theme().accent());
  // Space and Return each add exactly one retest, so the count goes from 1 to 2.
  scene.ui.key(Qt::Key_Space);
  EXPECT_EQ(scene.ui.root()->property("retests").toInt(), 1);
  scene.ui.key(Qt::Key_Return);
  EXPECT_EQ(scene.ui.root()->property("retests").toInt(), 2);
}

TEST_F(LatencyChipTest, TheChipIsOneButtonWithAFullTouchTarget) {
  result(85);
  QQuickItem* chip = scene.ui.find("chip-chip");
  ASSERT_NE(chip, nullptr);
  EXPECT_GE(chip->width(), 44);
  // The height follows the scene's chipHeight and not the 44 of the item around it.
  EXPECT_EQ(chip->height(), 32);
  EXPECT_EQ(qmlRead("chip-chip", "Accessible.role").toInt(), static_cast<int>(QAccessible::Button));
  // The name tells the action and the server, the description the current latency, so one button
  // carries both for a screen reader.
  EXPECT_EQ(qmlRead("chip-chip", "Accessible.name").toString(), scene.ui.texts().l10n().retestSemantics("Tokyo 1"));
  EXPECT_EQ(qmlRead("chip-chip", "Accessible.description").toString(), "85 ms");
  testing();
  EXPECT_EQ(qmlRead("chip-chip", "Accessible.description").toString(), scene.ui.texts().latencyTesting());
  // A tap while testing still retests.
  scene.ui.click(chip);
  EXPECT_EQ(scene.ui.root()->property("retests").toInt(), 1);
}

}  // namespace
}  // namespace vantor
