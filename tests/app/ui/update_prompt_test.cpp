/*
 * Runs the QML app over a fake engine, update center, window and clock to check when an update
 * prompt opens its sheet and when it has to wait. A state published by the fake center goes
 * through the controller to the shell, which opens the sheet in the sheet manager; the center's
 * record of promptShown calls tells how often that happened. Waiting is tested by advancing the
 * fake clock, and the fixture's helpers settle the UI after each change, so that sheets are read
 * only once QML has caught up.
 */
#include <QQuickItem>

#include <gtest/gtest.h>

#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "state/vantor_controller.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_update_center.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/qt_printers.h"
#include "support/ui/ui_harness.h"
#include "ui/sheet_manager.h"
#include "ui/shell_state.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

// An offer with its prompt raised. The version matters to the tests: updateSheetOpen() knows the
// sheet by the title made from 0.4.0.
UpdateState prompting() {
  UpdateState s;
  s.phase = UpdatePhase::available;
  s.offer = UpdateOffer{};
  s.offer->release.version = QStringLiteral("0.4.0");
  s.offer->release.size = 1 << 20;
  s.prompt = UpdatePrompt::available;
  return s;
}

class UpdatePromptTest : public testing::Test {
 protected:
  void SetUp() override {
    window.visible = true;
    shell = std::make_unique<ShellState>(ui.session(), controller, &window, QList<UiLocale>{});
    // The shell is put on the engine before the scene that uses it is loaded.
    shell->install(ui.engine());
    ui.loadScene("import Vantor.Ui\nVantorApp {}");
    ui.settle();
  }
  // Changes the phase on a copy of the current state, so the other fields keep what they had.
  void phase(DisplayPhase p) {
    EngineState s = engine.state();
    s.phase = p;
    engine.publishState(s);
    ui.settle();
  }
  void publishUpdate(UpdateState s) {
    updates.publish(std::move(s));
    ui.settle();
  }
  void advance(std::chrono::milliseconds d) {
    clock.advance(d);
    ui.settle();
  }
  int shown() { return updates.calls.count(QStringLiteral("promptShown")); }
  // True only if the top sheet is the one for an available update. The title is compared with the
  // Simplified Chinese catalogue, so a test that switches the language could not use this.
  bool updateSheetOpen() {
    QObject* top = ui.sheets().top();
    return top != nullptr &&
           top->property("shownTitle").toString() ==
               VantorL10n::l10n(appLocale(AppLanguage::simplifiedChinese)).updateAvailableTitle("0.4.0");
  }

  // The order of these members is part of the setup: the controller refers to the fakes above it,
  // and the shell to the controller and the UI. Destruction runs the other way, so the shell goes
  // first and the clock last.
  test::FakeClock clock;
  test::FakeVantorEngine engine{&clock};
  test::FakeUpdateCenter updates;
  test::FakeWindowPlugin window;
  VantorController controller{engine, &updates, clock};
  test::UiHarness ui{{1040, 840}};
  std::unique_ptr<ShellState> shell;
};

TEST_F(UpdatePromptTest, OpensAtOnceWhenTheMomentIsRightAndOnlyOnce) {
  publishUpdate(prompting());
  EXPECT_TRUE(updateSheetOpen());
  EXPECT_EQ(shown(), 1);
  // The center cleared its prompt; closing the sheet does not bring it back.
  UpdateState cleared = prompting();
  // The offer stays and only the prompt goes, so the 10 s below show that an offer alone opens no
  // sheet.
  cleared.prompt.reset();
  publishUpdate(cleared);
  ui.sheets().closeTop();
  ui.settle();
  advance(10s);
  EXPECT_EQ(ui.sheets().depth(), 0);
  EXPECT_EQ(shown(), 1);
  EXPECT_FALSE(shell->updateSheetShowing());
}

// The old build is back after an undone install: the sheet says so by itself,
// before any check has brought an offer.
TEST_F(UpdatePromptTest, AnUndoneInstallIsToldUnaskedWithoutAnOffer) {
  UpdateState undone;
  undone.error = QStringLiteral("新版本没能装好，已换回原来的版本，请稍后再试");
  undone.prompt = UpdatePrompt::available;
  publishUpdate(undone);
  ASSERT_EQ(ui.sheets().depth(), 1);
  const AppLocalizations& zh = VantorL10n::l10n(appLocale(AppLanguage::simplifiedChinese));
  // The prompt value is the same as in prompting(); the other title comes from the rest of the
  // state, an error and no offer.
  EXPECT_EQ(ui.sheets().top()->property("shownTitle").toString(), zh.updateFailedTitle());
  EXPECT_EQ(ui.find(QStringLiteral("update-failed-error"))->property("text").toString(), *undone.error);
  EXPECT_EQ(shown(), 1);
}

TEST_F(UpdatePromptTest, WaitsWhileConnectingAndOpensWithinTwoSecondsAfter) {
  phase(DisplayPhase::connecting);
  publishUpdate(prompting());
  advance(6s);
  EXPECT_EQ(ui.sheets().depth(), 0);
  EXPECT_EQ(shown(), 0);
  phase(DisplayPhase::connected);
  // 1999 + 1 = 2000 ms is the latest moment allowed. Nothing is checked in between, so a sheet
  // that opens earlier passes too.
  advance(1999ms);
  advance(1ms);
  EXPECT_TRUE(updateSheetOpen());
  EXPECT_EQ(shown(), 1);
}

TEST_F(UpdatePromptTest, WaitsForTheWindowToBeShown) {
  window.visible = false;
  publishUpdate(prompting());
  advance(4s);
  EXPECT_EQ(ui.sheets().depth(), 0);
  window.visible = true;
  advance(2s);
  EXPECT_TRUE(updateSheetOpen());
}

TEST_F(UpdatePromptTest, WaitsForAnotherSheetToClose) {
  shell->openTool(QStringLiteral("about"));
  ui.settle();
  ASSERT_EQ(ui.sheets().depth(), 1);
  publishUpdate(prompting());
  advance(4s);
  // Depth 1 is still the tool's own sheet: a prompt stacked on it would make 2, and one put in its
  // place would have been counted as shown.
  EXPECT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(shown(), 0);
  ui.sheets().closeTop();
  ui.settle();
  advance(2s);
  EXPECT_TRUE(updateSheetOpen());
}

// Does without the fixture, because the update and the link must both be published before the
// shell exists and the scene is loaded.
TEST(UpdatePromptOrder, ALinkBroughtAlongOpensBeforeThePromptAtTheFirstFrame) {
  test::FakeClock clock;
  test::FakeVantorEngine engine{&clock};
  test::FakeUpdateCenter updates;
  test::FakeWindowPlugin window;
  window.visible = true;
  VantorController controller{engine, &updates, clock};
  updates.publish(prompting());
  engine.publishEvent(ImportRequestEvent{QStringLiteral("https://sub.example.com/a")});
  test::UiHarness ui{{1040, 840}};
  ShellState shell(ui.session(), controller, &window, {});
  shell.install(ui.engine());
  ui.loadScene("import Vantor.Ui\nVantorApp {}");
  ui.settle();
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(ui.property("editor-link", "text").toString(), "https://sub.example.com/a");
  EXPECT_EQ(updates.calls.count(QStringLiteral("promptShown")), 0);
  ui.sheets().closeTop();
  ui.settle();
  clock.advance(2s);
  ui.settle();
  EXPECT_EQ(updates.calls.count(QStringLiteral("promptShown")), 1);
}

TEST_F(UpdatePromptTest, APromptThatGoesAwayStopsTheRetry) {
  phase(DisplayPhase::connecting);
  // Counted after the phase change, so that only the timer of the waiting prompt makes the
  // difference: one more while it waits, and back to this number once it is withdrawn.
  const std::size_t idle = clock.activeTimerCount();
  publishUpdate(prompting());
  EXPECT_EQ(clock.activeTimerCount(), idle + 1);
  UpdateState gone = prompting();
  gone.prompt.reset();
  publishUpdate(gone);
  EXPECT_EQ(clock.activeTimerCount(), idle);
  phase(DisplayPhase::connected);
  advance(4s);
  EXPECT_EQ(ui.sheets().depth(), 0);
}

}  // namespace
}  // namespace vantor
