/*
 * Runs VantorApp on a QuickView to check the order of start-up: what is there after run(), and
 * what waits for markReady(). The app is given either a controller or a StartupFailure; the scene
 * is built once the view is ready and something has been run, and the tests cover both orders of
 * those two calls. What the scene shows is found by object name, and what the app told the core is
 * read from the lists kept by the fake engine.
 */
#include <QQuickItem>

#include <gtest/gtest.h>

#include "app.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "state/vantor_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/ui/fake_system_appearance.h"
#include "theme/ui_theme.h"
#include "ui/sheet_manager.h"
#include "ui/ui_session.h"
#include "ui/shell_state.h"
#include "uiengine/quick_view.h"

namespace vantor {
namespace {

// Searches depth first, the item itself before its children, so the first match in child order
// wins if a name occurs twice. It goes by visual children, whichever object owns them.
QQuickItem* findNamed(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* hit = findNamed(child, name)) return hit;
  }
  return nullptr;
}

// A controller over a fake engine, and the app on a fresh view.
struct AppRig {
  // The controller refers to the engine and clock, so they come first. Tests declare the app after
  // the rig, which makes the app go before everything it uses.
  test::FakeClock clock;
  test::FakeVantorEngine engine{&clock};
  VantorController controller{engine, nullptr, clock};
  test::FakeWindowPlugin window;
  test::FakeSystemAppearance appearance;
  QuickView view;
};

TEST(VantorAppTest, SceneAskedForEarlyIsBuiltOnceTheViewIsReady) {
  AppRig rig;
  test::FakeVantorEngine& engine = rig.engine;
  QuickView& view = rig.view;
  view.window().resize(1040, 840);
  VantorApp app(view, rig.appearance, &rig.window, {});
  app.run(&rig.controller);
  EXPECT_EQ(view.scene(), nullptr);
  // Nor is a QML engine made before the scene: the non-visual half runs without it.
  EXPECT_FALSE(view.hasEngine());
  // The texts for core and host do not wait for the scene.
  EXPECT_EQ(engine.trayLabels.size(), 1);
  view.markReady();
  ASSERT_NE(view.scene(), nullptr);
  EXPECT_EQ(view.scene()->size(), QSizeF(1040, 840));
  EXPECT_NE(findNamed(view.window().contentItem(), "shell"), nullptr);
  // The scene took the window's size when it was built; this shows that it also follows later
  // changes.
  view.window().resize(800, 600);
  EXPECT_EQ(view.scene()->size(), QSizeF(800, 600));
}

TEST(VantorAppTest, AnEngineAskedForBeforeTheSceneCarriesTheSessionAndTheShell) {
  AppRig rig;
  QuickView& view = rig.view;
  VantorApp app(view, rig.appearance, &rig.window, {});
  app.run(&rig.controller);
  // A sheet's component asks for the engine while the window is still hidden.
  QQmlEngine* early = app.session().sheets().engine();
  ASSERT_TRUE(view.hasEngine());
  EXPECT_EQ(early, &view.engine());
  // Shell and theme are read back from the engine before markReady(), so they must have been set
  // on it by the time engine() returned.
  EXPECT_EQ(early->property("vantorShell").value<ShellState*>(), app.shell());
  EXPECT_EQ(early->property("vantorTheme").value<UiTheme*>(), &app.session().theme());
  view.markReady();
  EXPECT_NE(findNamed(view.window().contentItem(), "shell"), nullptr);
}

TEST(VantorAppTest, ARootViewRunBeforeTheWindowIsMadeIsHiddenThenFollowsTheWindow) {
  AppRig rig;
  test::FakeVantorEngine& engine = rig.engine;
  QuickView& view = rig.view;
  VantorApp app(view, rig.appearance, &rig.window, {});
  app.run(&rig.controller);
  EXPECT_FALSE(view.hasWindow());
  ASSERT_FALSE(engine.appActive.isEmpty());
  EXPECT_FALSE(engine.appActive.back());
  EXPECT_FALSE(engine.foregrounds.back());

  // The first show makes the window; the shell follows it from then on.
  view.markReady();
  ASSERT_TRUE(view.hasWindow());
  view.window().show();
  view.window().requestActivate();
  // Activation comes from the windowing system through the event loop, so the last reported value
  // is waited for instead of read at once.
  EXPECT_TRUE(test::spinUntil([&] { return !engine.foregrounds.isEmpty() && engine.foregrounds.back(); }));
  EXPECT_TRUE(engine.appActive.back());
}

TEST(VantorAppTest, StartupFailureShowsItsTextInTheSystemLanguage) {
  test::FakeSystemAppearance appearance;
  QuickView view;
  view.markReady();
  // Neither a controller nor a host window is needed on this path: the window plugin is null and
  // run() gets only the failure.
  VantorApp app(view, appearance, nullptr, {UiLocale(QStringLiteral("en"))});
  const QString text = QStringLiteral("岫珀没能正常启动（读不出本机数据），请彻底关闭岫珀后重新打开；仍不行请联系客服。");
  app.run(StartupFailure{text});
  QQuickItem* shown = findNamed(view.window().contentItem(), "startup-failure-text");
  ASSERT_NE(shown, nullptr);
  // The failure carries a Chinese sentence, but the expected text is the English catalogue's, so
  // the app must have recognised the sentence and looked it up in the given locale.
  EXPECT_EQ(shown->property("text").toString(),
            lookupAppLocalizations(UiLocale(QStringLiteral("en"))).coreStartupFailed());
  EXPECT_EQ(findNamed(view.window().contentItem(), "shell"), nullptr);
}

}  // namespace
}  // namespace vantor
