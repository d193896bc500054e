/*
 * Loads small QML scenes that put a VantorScrollBar on a Flickable, then checks the bar's geometry
 * and what the mouse does to it. Each test builds its own UiHarness, loads a scene, looks up the
 * items and either sets properties or sends mouse events at points mapped from the bar. Results
 * are read back from the view's content position and from the handle. Tests that scroll with the
 * mouse call settle() after the release and before reading the position.
 */
#include <QTest>

#include <gtest/gtest.h>

#include "support/qt_printers.h"
#include "support/ui/ui_harness.h"

namespace vantor {
namespace {

using test::UiHarness;

// A 400 px view on 1600 px of content: the handle is a quarter of the track.
QByteArray barScene(const char* policy, int contentHeight = 1600) {
  // The policy goes in as bare QML text, so it must be the name of a VantorScrollBar policy. The
  // content is as wide as the view, which leaves only vertical scrolling.
  return QByteArray(R"(
    import QtQuick
    import Vantor.Ui
    Item {
      Flickable {
        id: view
        objectName: "view"
        width: 200; height: 400
        contentWidth: width; contentHeight: )") +
         QByteArray::number(contentHeight) + R"(
        boundsBehavior: Flickable.StopAtBounds
        VantorScrollBar { objectName: "bar"; flickable: view; policy: VantorScrollBar.)" + policy + R"( }
      }
    })";
}

// Plain pointers that own nothing; they are looked up once the scene is loaded.
struct Bar {
  QQuickItem* view;
  QQuickItem* bar;
  QQuickItem* handle;
};

Bar barOf(UiHarness& ui) { return {ui.find("view"), ui.find("bar"), ui.find("bar-handle")}; }

// y counts from the bar's top edge, padding included, so y = 200 is 198 px down the track. Mouse
// events take window coordinates, hence the mapping.
QPoint onBar(const Bar& b, qreal y) { return b.bar->mapToScene(QPointF(b.bar->width() / 2, y)).toPoint(); }

TEST(VantorScrollBarTest, LiesOnTheViewsRightEdgeAndTellsThePartInView) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(barScene("AlwaysOn")), nullptr);
  const Bar b = barOf(ui);
  ASSERT_NE(b.handle, nullptr);
  EXPECT_EQ(b.bar->parentItem(), b.view);
  EXPECT_EQ(b.bar->width(), 10);
  EXPECT_EQ(b.bar->x(), 190);
  EXPECT_EQ(b.bar->height(), 400);
  // 2 px of padding around a 6 px handle on a 396 px track.
  EXPECT_EQ(b.handle->x(), 2);
  EXPECT_EQ(b.handle->width(), 6);
  // 396 * 400 / 1600 = 99.
  EXPECT_DOUBLE_EQ(b.handle->height(), 99);
  EXPECT_DOUBLE_EQ(b.handle->y(), 2);
  b.view->setProperty("contentY", 600);
  // The handle can travel 396 - 99 = 297 px while the content scrolls 1200 px, so 600 px of
  // content is 148.5 px of travel below the padding.
  EXPECT_DOUBLE_EQ(b.handle->y(), 2 + 148.5);
  EXPECT_DOUBLE_EQ(b.handle->opacity(), 0.75);
  b.bar->setProperty("shownOpacity", 1);
  EXPECT_DOUBLE_EQ(b.handle->opacity(), 1);
}

TEST(VantorScrollBarTest, DraggingTheHandleScrollsByTheContentsScale) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(barScene("AlwaysOn")), nullptr);
  const Bar b = barOf(ui);
  // The handle covers 2 to 101, so this press takes hold of it and does not count as a press on
  // the track.
  QTest::mousePress(&ui.window(), Qt::LeftButton, Qt::NoModifier, onBar(b, 50));
  EXPECT_TRUE(b.bar->property("pressed").toBool());
  QTest::mouseMove(&ui.window(), onBar(b, 149));
  QTest::mouseRelease(&ui.window(), Qt::LeftButton, Qt::NoModifier, onBar(b, 149));
  ui.settle();
  // 99 px of track is a quarter of the content.
  EXPECT_DOUBLE_EQ(b.view->property("contentY").toDouble(), 400);
  EXPECT_FALSE(b.bar->property("pressed").toBool());
  // Dragged past the end, the view stops at its end.
  QTest::mousePress(&ui.window(), Qt::LeftButton, Qt::NoModifier, onBar(b, 150));
  // The first drag left the handle at 101 to 200, so the press at 150 is on it again. Only 198 px
  // of travel remain, and the pointer goes 440.
  QTest::mouseMove(&ui.window(), onBar(b, 399));
  QTest::mouseMove(&ui.window(), onBar(b, 590));
  QTest::mouseRelease(&ui.window(), Qt::LeftButton, Qt::NoModifier, onBar(b, 590));
  ui.settle();
  EXPECT_DOUBLE_EQ(b.view->property("contentY").toDouble(), 1200);
}

TEST(VantorScrollBarTest, APressOnTheTrackBringsTheHandlesMiddleThere) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(barScene("AlwaysOn")), nullptr);
  const Bar b = barOf(ui);
  QTest::mouseClick(&ui.window(), Qt::LeftButton, Qt::NoModifier, onBar(b, 200));
  ui.settle();
  // The middle at 198 px of the track: the handle from 148.5 px, 600 px of content.
  EXPECT_DOUBLE_EQ(b.view->property("contentY").toDouble(), 600);
}

TEST(VantorScrollBarTest, AsNeededShowsTheHandleOnlyWhileInUseAndOnlyWithSomethingToScroll) {
  struct Case {
    int contentHeight;
    bool shownWhilePressed;
  };
  // With 400 px of content in a 400 px view there is nothing to scroll, so even a press leaves the
  // handle unseen.
  for (const Case c : {Case{1600, true}, Case{400, false}}) {
    SCOPED_TRACE(c.contentHeight);
    UiHarness ui;
    ASSERT_NE(ui.loadScene(barScene("AsNeeded", c.contentHeight)), nullptr);
    const Bar b = barOf(ui);
    EXPECT_TRUE(b.bar->isVisible());
    EXPECT_EQ(b.handle->opacity(), 0);
    QTest::mousePress(&ui.window(), Qt::LeftButton, Qt::NoModifier, onBar(b, 20));
    // Settled with the button still down, since the handle is to show during the press.
    ui.settle();
    EXPECT_EQ(b.handle->opacity(), c.shownWhilePressed ? 0.75 : 0);
    QTest::mouseRelease(&ui.window(), Qt::LeftButton, Qt::NoModifier, onBar(b, 20));
  }
}

TEST(VantorScrollBarTest, AHorizontalBarLiesOnTheBottomEdgeAndScrollsAcross) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(R"(
    import QtQuick
    import Vantor.Ui
    Item {
      Flickable {
        id: view
        objectName: "view"
        width: 400; height: 100
        contentWidth: 1600; contentHeight: height
        VantorScrollBar {
          objectName: "bar"; flickable: view; orientation: Qt.Horizontal
          policy: VantorScrollBar.AlwaysOn; padding: 0; thickness: 4
        }
      }
    })"),
            nullptr);
  const Bar b = barOf(ui);
  EXPECT_EQ(b.bar->y(), 96);
  EXPECT_EQ(b.bar->width(), 400);
  EXPECT_EQ(b.handle->height(), 4);
  EXPECT_DOUBLE_EQ(b.handle->width(), 100);
  // onBar() varies y, so a horizontal bar needs its own mapping; 2 is the middle of the 4 px
  // thickness.
  const auto at = [&](qreal x) { return b.bar->mapToScene(QPointF(x, 2)).toPoint(); };
  QTest::mousePress(&ui.window(), Qt::LeftButton, Qt::NoModifier, at(50));
  QTest::mouseMove(&ui.window(), at(150));
  QTest::mouseRelease(&ui.window(), Qt::LeftButton, Qt::NoModifier, at(150));
  ui.settle();
  // Without padding the travel is 400 - 100 = 300 px for 1200 px of content, so a 100 px drag
  // scrolls 400.
  EXPECT_DOUBLE_EQ(b.view->property("contentX").toDouble(), 400);
  EXPECT_DOUBLE_EQ(b.handle->x(), 100);
}

TEST(VantorScrollBarTest, AlwaysOffHidesTheBar) {
  UiHarness ui;
  ASSERT_NE(ui.loadScene(barScene("AlwaysOff")), nullptr);
  // The item itself is hidden here, whereas an idle AsNeeded bar stays visible with a handle of
  // zero opacity.
  EXPECT_FALSE(barOf(ui).bar->isVisible());
}

}  // namespace
}  // namespace vantor
