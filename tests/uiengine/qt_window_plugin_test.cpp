/*
 * Drives the window plugin against a real QWindow and reads the outcome back from the window or
 * through the plugin's own queries. Calls that return a task go through test::runTask, while apply
 * is called directly. Expected sizes are taken from the screen's available geometry, so the tests
 * hold on displays of different sizes.
 */
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include "support/run_task.h"
#include "uiengine/qt_window_plugin.h"

namespace vantor {
namespace {

TEST(QtWindowPluginTest, OptionsShapeTheWindow) {
  QWindow window;
  QtWindowPlugin plugin(window);
  WindowOptions options;
  options.size = QSize(1040, 840);
  options.center = true;
  options.minimumSize = QSize(360, 440);
  options.titleBarStyle = TitleBarStyle::hidden;
  test::runTask(plugin.waitUntilReadyToShow(options));
  test::runTask(plugin.setTitle(QStringLiteral("Vantor 岫珀")));
  const QRect area = window.screen()->availableGeometry();
  EXPECT_TRUE(window.flags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window.minimumSize(), QSize(360, 440));
  // boundedTo takes the smaller of each dimension: in a work area of 800 by 600 the expected size
  // is 800 by 600, not 1040 by 840.
  EXPECT_EQ(window.size(), QSize(1040, 840).boundedTo(area.size()));
  EXPECT_EQ(window.geometry().center().x(), area.center().x());
  EXPECT_EQ(window.title(), QStringLiteral("Vantor 岫珀"));
}

TEST(QtWindowPluginTest, SizeIsCappedToTheWorkArea) {
  QWindow window;
  QtWindowPlugin plugin(window);
  WindowOptions options;
  options.size = QSize(100000, 100000);
  plugin.apply(options);
  EXPECT_EQ(window.size(), window.screen()->availableGeometry().size());
}

TEST(QtWindowPluginTest, VisibleMeansShownAndNotMinimised) {
  QWindow window;
  QtWindowPlugin plugin(window);
  EXPECT_FALSE(test::runTask(plugin.isVisible()));
  window.show();
  EXPECT_TRUE(test::runTask(plugin.isVisible()));
  test::runTask(plugin.minimize());
  EXPECT_FALSE(test::runTask(plugin.isVisible()));
  test::runTask(plugin.maximize());
  EXPECT_TRUE(test::runTask(plugin.isMaximized()));
  test::runTask(plugin.restore());
  EXPECT_FALSE(test::runTask(plugin.isMaximized()));
}

TEST(QtWindowPluginTest, CloseGoesToTheOwnerAndAGoneWindowIsIgnored) {
  int requests = 0;
  auto window = std::make_unique<QWindow>();
  QtWindowPlugin plugin(*window);
  // No handler is set yet, so this call must pass without one; the single request counted below
  // comes from the second close.
  test::runTask(plugin.close());
  plugin.onCloseRequested = [&] { ++requests; };
  test::runTask(plugin.close());
  EXPECT_EQ(requests, 1);
  // The plugin outlives its window from here on, and the calls below must cope with that.
  window.reset();
  EXPECT_FALSE(test::runTask(plugin.isVisible()));
  test::runTask(plugin.setTitle(QStringLiteral("x")));
  test::runTask(plugin.startDragging());
}

}  // namespace
}  // namespace vantor
