#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "uiengine/quick_view.h"

namespace vantor {
namespace {

TEST(QuickViewTest, TheWindowIsMadeWhenFirstNeededAndItsHooksRunThenInOrder) {
  QuickView view;
  std::vector<std::string> seen;
  QObject kept;
  auto gone = std::make_unique<QObject>();
  view.whenWindow(&kept, [&seen](QQuickWindow&) { seen.push_back("first"); });
  view.whenWindow(gone.get(), [&seen](QQuickWindow&) { seen.push_back("context gone"); });
  view.whenWindow(nullptr, [&seen](QQuickWindow&) { seen.push_back("no context"); });
  gone.reset();
  view.runScene([](QQmlEngine&) { return new QQuickItem(); });
  EXPECT_FALSE(view.hasWindow());
  EXPECT_TRUE(seen.empty());

  // The scene brings the window, whose hooks have run before the scene is made.
  view.setEngineSetup([&seen](QQmlEngine&) { seen.push_back("engine"); });
  view.markReady();
  ASSERT_TRUE(view.hasWindow());
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "no context", "engine"}));
  EXPECT_EQ(view.scene()->parentItem(), view.window().contentItem());

  // Once it exists, a hook runs at once.
  view.whenWindow(nullptr, [&seen](QQuickWindow&) { seen.push_back("late"); });
  EXPECT_EQ(seen.back(), "late");
}

}  // namespace
}  // namespace vantor
