#include <QFile>
#include <QJSValue>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/process/child_environment.h"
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

// This process's environment as other threads read it: the list and each entry.
std::vector<const char*> environmentNow() {
  std::vector<const char*> entries{reinterpret_cast<const char*>(environ)};
  for (char** entry = environ; *entry != nullptr; ++entry) entries.push_back(*entry);
  return entries;
}

// The switch that keeps the engine to its interpreter is set as the program
// starts (this program's main does it as the client's does): making the engine
// writes nothing to the environment, which other threads may be reading by
// then, and no program started from here inherits the switch.
TEST(QuickViewTest, TheProgramsEngineCompilesNoScriptToMachineCodeAndChildrenNeverSeeTheSwitch) {
  // In a process of its own: the engine reads the setting as the process's first one is made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::vector<const char*> before = environmentNow();
        QuickView view;
        QJSValue sum = view.engine().evaluate(
            QStringLiteral("(function (n) { let s = 0; for (let i = 0; i < n; ++i) s += i; return s; })"));
        if (environmentNow() != before) std::_Exit(5);
        for (int i = 0; i < 200; ++i) {
          if (sum.call({QJSValue(100)}).toInt() != 4950) std::_Exit(2);
        }
        for (const std::string& entry : process::childEnvironment()) {
          if (entry.starts_with("QV4_")) std::_Exit(4);
        }
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly)) std::_Exit(3);
        std::_Exit(maps.readAll().contains("JITCode") ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vantor
