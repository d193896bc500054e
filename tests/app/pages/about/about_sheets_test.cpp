/*
 * Drives the about, diagnostics and update sheets in a loaded scene and compares what they show
 * with the message catalogues. The usual path is build(), which wires a controller and a shell to
 * the fakes, then openAbout(), then a press on the version line that leads to one of the other two
 * sheets. Tests publish engine or update states and settle the scene before reading items by
 * object name. Time moves through the fake clock. The last fixture puts a real update center
 * behind the controller, with fakes beneath it.
 */
#include <QCoreApplication>
#include <QDir>
#include <QQuickItem>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "core/contracts/file_handoff.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "core/update/update_center.h"
#include "core/update/update_file_system.h"
#include "core/update/update_manifest.h"
#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "models/vantor_validation_exception.h"
#include "pages/about/update_texts.h"
#include "state/vantor_controller.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_clipboard.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_update_installer.h"
#include "support/fakes/fake_update_sources.h"
#include "support/fakes/fake_upgrade_engine_link.h"
#include "support/fakes/fake_update_center.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/event_loop.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/ui/ui_harness.h"
#include "theme/ui_theme.h"
#include "ui/clipboard.h"
#include "ui/sheet_manager.h"
#include "ui/shell_state.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

// Expected texts come from the catalogues, so a reworded message does not break a test. Simplified
// Chinese is what the sheets show in tests that set no language.
const AppLocalizations& aboutZh() { return VantorL10n::l10n(appLocale(AppLanguage::simplifiedChinese)); }
const AppLocalizations& aboutEn() { return VantorL10n::l10n(appLocale(AppLanguage::english)); }

// The default size is 10 << 20, or 10485760 bytes. Notes exist in English and Japanese alone,
// which lets a test with a third language see what is shown in its place.
UpdateOffer offerOf(const QString& version, qint64 size = 10 << 20, bool forced = false) {
  UpdateOffer offer;
  offer.release.version = version;
  offer.release.size = size;
  offer.release.notes = {{QStringLiteral("en"), QStringLiteral("Faster start")},
                         {QStringLiteral("ja"), QStringLiteral("起動が速くなりました")}};
  offer.forced = forced;
  return offer;
}

// Base of the sheet tests. Fakes are set up first where the first display matters, then build() is
// called, then a sheet is opened.
class AboutSheetsTest : public testing::Test {
 protected:
  // The order matters: the shell takes the controller by reference, and it is installed in the QML
  // engine before the scene that uses it is loaded. A null center stands for an application
  // without updates.
  void build(UpdateControl* center) {
    controller = std::make_unique<VantorController>(engine, center, clock);
    shell = std::make_unique<ShellState>(ui.session(), *controller, &window, QList<UiLocale>{});
    shell->install(ui.engine());
    ui.session().clipboard().setWriter(clipboard);
    ui.loadScene("import Vantor.Ui\nVantorApp {}");
    ui.settle();
  }
  void build() { build(&updates); }
  void openAbout() {
    shell->openTool(QStringLiteral("about"));
    ui.settle();
    // Expects that no sheet was open before. A failed ASSERT in a helper leaves the helper and not
    // the test, so the test's later checks still run.
    ASSERT_EQ(ui.sheets().depth(), 1);
  }
  void publishUpdate(UpdateState state) {
    updates.publish(std::move(state));
    ui.settle();
  }
  void setLanguage(AppLanguage language) {
    // Starts from a copy of the current state, so a change of language leaves the other fields as
    // they were.
    EngineState s = engine.state();
    s.prefs.language = language;
    engine.publishState(std::move(s));
    ui.settle();
  }
  // False for a hidden item and also for a name that does not exist. A check that something is not
  // visible therefore cannot tell a hidden item from a misspelt name.
  bool visible(const QString& name) {
    QQuickItem* item = ui.find(name);
    return item != nullptr && item->isVisible();
  }
  // The item of the top sheet's frame with this name.
  static QQuickItem* findIn(QQuickItem* item, const QString& name) {
    // Searches depth first and includes the starting item itself. A null start comes back as null,
    // so callers need no check of their own.
    if (item == nullptr || item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
      if (QQuickItem* hit = findIn(child, name)) return hit;
    }
    return nullptr;
  }
  // Stacked sheets can hold items of the same name, such as the close button. The search therefore
  // starts from the parent of the top sheet's background, which takes in that sheet's frame and
  // leaves out the sheets below.
  QQuickItem* onTop(const QString& name) {
    QObject* top = ui.sheets().top();
    auto* background = top != nullptr ? top->property("background").value<QQuickItem*>() : nullptr;
    return background != nullptr ? findIn(background->parentItem(), name) : nullptr;
  }
  bool visibleOnTop(const QString& name) {
    QQuickItem* item = onTop(name);
    return item != nullptr && item->isVisible();
  }
  QString text(const QString& name) { return ui.property(name, "text").toString(); }
  bool enabled(const QString& name) { return ui.property(name, "enabled").toBool(); }
  QString topTitle() {
    QObject* top = ui.sheets().top();
    return top != nullptr ? top->property("shownTitle").toString() : QString();
  }
  // Moving the clock can set off timers that change the scene, so the scene is settled before
  // anything is read.
  void advance(std::chrono::milliseconds d) {
    clock.advance(d);
    ui.settle();
  }
  // Holds the version line down for `held`.
  void holdVersionLine(std::chrono::milliseconds held) {
    // The length of the press is made by moving the fake clock between the press and the release,
    // which puts a test exactly on either side of the long-press limit.
    QQuickItem* line = ui.find("about-version-area");
    ASSERT_NE(line, nullptr);
    const QPoint at = line->mapToScene(QPointF(line->width() / 2, line->height() / 2)).toPoint();
    QTest::mousePress(&ui.window(), Qt::LeftButton, {}, at);
    advance(held);
    QTest::mouseRelease(&ui.window(), Qt::LeftButton, {}, at);
    ui.settle();
  }

  // The order of the fields is also a rule for their lifetime. The engine is built with the
  // clock's address, and the controller and shell come last because they refer to the fakes and
  // the harness; being last, they are destroyed first, the shell before the controller.
  test::FakeClock clock;
  test::FakeVantorEngine engine{&clock};
  test::FakeUpdateCenter updates;
  test::FakeWindowPlugin window;
  test::FakeClipboard clipboard;
  test::UiHarness ui{{1040, 840}};
  std::unique_ptr<VantorController> controller;
  std::unique_ptr<ShellState> shell;
};

// ---- About sheet and version line -----------------------------------------------------

TEST_F(AboutSheetsTest, AboutShowsLogoNameTaglineVersionAndKernel) {
  // The sheet shows just the number from this longer string: "1.10.0", without the name, the "v"
  // or the platform.
  engine.info.kernelVersion = QStringLiteral("vantor-core v1.10.0 linux amd64");
  build();
  openAbout();
  EXPECT_EQ(topTitle(), aboutZh().aboutTitle());
  EXPECT_EQ(ui.find("about-logo")->width(), 64);
  EXPECT_EQ(text("about-name"), aboutZh().appName());
  EXPECT_EQ(text("about-tagline"), aboutZh().appTagline());
  EXPECT_EQ(text("about-version-text"), QStringLiteral("0.3.5"));
  EXPECT_EQ(text("about-kernel"), aboutZh().aboutKernelVersion(QStringLiteral("1.10.0")));
}

TEST_F(AboutSheetsTest, AKernelVersionItCannotReadShowsUnknown) {
  engine.info.kernelVersion = QStringLiteral("garbage");
  build();
  openAbout();
  EXPECT_EQ(text("about-kernel"), aboutZh().aboutKernelVersion(aboutZh().commonUnknown()));
}

TEST_F(AboutSheetsTest, A800MsPressOpensTheDiagnosticsAboveTheAboutSheetAndA799MsPressIsATap) {
  build();
  openAbout();
  holdVersionLine(799ms);
  EXPECT_EQ(ui.sheets().depth(), 1);
  // The short press counts as a tap and starts one check. The count is still one after the long
  // press below, so opening the diagnostics does not also start a check on release.
  EXPECT_EQ(updates.calls.count(QStringLiteral("checkNow:manual")), 1);
  holdVersionLine(800ms);
  EXPECT_EQ(ui.sheets().depth(), 2);
  EXPECT_EQ(topTitle(), aboutZh().diagTitle());
  EXPECT_EQ(updates.calls.count(QStringLiteral("checkNow:manual")), 1);
}

TEST_F(AboutSheetsTest, TheKeyboardTapsWithEnterAndLongPressesWithShiftEnter) {
  build();
  openAbout();
  // Keys go to the item with the focus, so the version line must have it before Return is sent.
  ui.find("about-version")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Return);
  EXPECT_EQ(updates.calls.count(QStringLiteral("checkNow:manual")), 1);
  ui.key(Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(ui.sheets().depth(), 2);
  EXPECT_EQ(topTitle(), aboutZh().diagTitle());
}

TEST_F(AboutSheetsTest, WithoutAnUpdateCenterThePressDoesNothing) {
  build(nullptr);
  openAbout();
  ui.find("about-version")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Return);
  EXPECT_EQ(text("about-version-text"), QStringLiteral("0.3.5"));
  EXPECT_EQ(ui.sheets().depth(), 1);
}

TEST_F(AboutSheetsTest, WithAnUnsupportedTargetThePressDoesNothing) {
  // Without platform keys the target cannot be updated, even though an update center is present.
  // Unlike the case with a refused folder, no reason is shown and no sheet opens.
  updates.updateTarget.platformKeys.clear();
  build();
  openAbout();
  ui.find("about-version")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Return);
  EXPECT_EQ(text("about-version-text"), QStringLiteral("0.3.5"));
  EXPECT_FALSE(updates.calls.contains(QStringLiteral("checkNow:manual")));
  EXPECT_EQ(ui.sheets().depth(), 1);
  EXPECT_FALSE(visible("about-update-refusal"));
}

// A folder another user could swap keeps updates off: the about sheet names
// it, and the version line opens the update sheet, which says the same.
TEST_F(AboutSheetsTest, AFolderThatKeepsUpdatesOffIsNamedOnTheAboutAndUpdateSheets) {
  updates.updateTarget.kind = UpdateInstallKind::unsupported;
  updates.updateTarget.platformKeys.clear();
  build();
  UpdateState refused;
  refused.refusedFolder = QStringLiteral("/home/u/.cache");
  publishUpdate(refused);
  openAbout();
  // The path as shown: it may break before a "/", never after one.
  const QString why = withPathBreaks(aboutZh().updateFolderNotSafe(QStringLiteral("/home/u/.cache")));
  EXPECT_TRUE(visible("about-update-refusal"));
  EXPECT_EQ(text("about-update-refusal"), why);
  EXPECT_EQ(text("about-version-text"), QStringLiteral("0.3.5"));
  ui.find("about-version")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Return);
  ASSERT_EQ(ui.sheets().depth(), 2);
  EXPECT_EQ(topTitle(), QStringLiteral("应用内更新已停用"));
  EXPECT_EQ(text("update-failed-error"), why);
  EXPECT_FALSE(updates.calls.contains(QStringLiteral("checkNow:manual")));
  // The about sheet is still open below the update sheet, so this shows that its text follows a
  // change of language without being opened again.
  setLanguage(AppLanguage::english);
  EXPECT_EQ(text("about-update-refusal"), withPathBreaks(aboutEn().updateFolderNotSafe(QStringLiteral("/home/u/.cache"))));
}

TEST_F(AboutSheetsTest, AManualCheckReportsOnTheLineAndIsClearedWhenTheSheetCloses) {
  build();
  openAbout();
  ui.find("about-version")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Return);
  UpdateState checking;
  checking.checking = true;
  publishUpdate(checking);
  // The state of the check is added after the version and a separator on the same line; without a
  // state the line is the bare version.
  EXPECT_EQ(text("about-version-text"), QStringLiteral("0.3.5 · ") + aboutZh().aboutUpdateChecking());
  UpdateState upToDate;
  upToDate.manualResult = ManualCheckResult::upToDate;
  publishUpdate(upToDate);
  EXPECT_EQ(text("about-version-text"), QStringLiteral("0.3.5 · ") + aboutZh().aboutUpToDate());
  ui.sheets().closeTop();
  ui.settle();
  // The result belongs to one visit: closing the sheet clears it, so it is not there when the
  // sheet is next opened.
  EXPECT_EQ(updates.calls.count(QStringLiteral("clearManualResult")), 1);
}

TEST_F(AboutSheetsTest, ACheckThatRaisesAPromptOpensTheUpdateSheetByItself) {
  build();
  openAbout();
  ui.find("about-version")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Return);
  UpdateState found;
  found.phase = UpdatePhase::available;
  found.offer = offerOf(QStringLiteral("0.4.0"));
  // The prompt makes the sheet open without a second press. The sheet reports back once that it
  // was shown, which is the promptShown call counted below.
  found.prompt = UpdatePrompt::available;
  publishUpdate(found);
  EXPECT_EQ(ui.sheets().depth(), 2);
  EXPECT_EQ(topTitle(), aboutZh().updateAvailableTitle(QStringLiteral("0.4.0")));
  EXPECT_EQ(updates.calls.count(QStringLiteral("promptShown")), 1);
}

TEST_F(AboutSheetsTest, WithAnOfferThePressOpensTheSheetAtOnceWithoutACheck) {
  build();
  // The same offer without a prompt: no sheet opens by itself, which openAbout() confirms by
  // expecting a depth of one. The press then goes straight to the offer.
  UpdateState available;
  available.phase = UpdatePhase::available;
  available.offer = offerOf(QStringLiteral("0.4.0"));
  publishUpdate(available);
  openAbout();
  EXPECT_EQ(text("about-version-text"), QStringLiteral("0.3.5 · ") + aboutZh().aboutUpdateAvailable(QStringLiteral("0.4.0")));
  EXPECT_TRUE(ui.property("about-version-text", "color").value<QColor>() == ui.theme().accent());
  ui.find("about-version")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Return);
  EXPECT_EQ(ui.sheets().depth(), 2);
  EXPECT_EQ(updates.calls.count(QStringLiteral("checkNow:manual")), 0);
}

// ---- Diagnostics sheet ----------------------------------------------------------------

class DiagnosticsTest : public AboutSheetsTest {
 protected:
  // The log is read when the sheet opens, so a test sets the engine's text, failure or held answer
  // before calling this. Shift with Return stands for the long press.
  void openDiagnostics() {
    build();
    openAbout();
    ui.find("about-version")->forceActiveFocus(Qt::TabFocusReason);
    ui.key(Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_EQ(ui.sheets().depth(), 2);
  }
  // The texts of the line items the log view has built, in order of their lines.
  QStringList builtLines() {
    QStringList shown;
    for (int i = 0;; ++i) {
      QQuickItem* line = ui.find(QStringLiteral("diag-line-%1").arg(i));
      if (line == nullptr && i >= lineCount()) return shown;
      shown << (line != nullptr ? line->property("text").toString() : QStringLiteral("<none>"));
    }
  }
  int lineCount() { return ui.property("diag-scroller", "count").toInt(); }
  // The window point at the start of the character at `offset` of a built line item.
  QPoint spot(int line, int offset) {
    QQuickItem* item = ui.find(QStringLiteral("diag-line-%1").arg(line));
    // EXPECT is used because ASSERT needs a function that returns void; the null check below then
    // returns an empty point.
    EXPECT_NE(item, nullptr) << "line " << line << " is not built";
    if (item == nullptr) return {};
    QVariant rectangle;
    QMetaObject::invokeMethod(item, "positionToRectangle", Q_RETURN_ARG(QVariant, rectangle), Q_ARG(QVariant, offset));
    const QRectF at = rectangle.toRectF();
    // Takes the left edge of the character and the middle of its height, so a press lands inside
    // the line and just at the wanted offset.
    return item->mapToScene(QPointF(at.x(), at.center().y())).toPoint();
  }
  QString selectedIn(int line) {
    return ui.property(QStringLiteral("diag-line-%1").arg(line), "selectedText").toString();
  }
  // Takes the name of one of the list view's own positioning methods. Settling afterwards lets the
  // view build the line items that have come into sight.
  void scrollTo(const char* where) {
    QMetaObject::invokeMethod(ui.find("diag-scroller"), where);
    ui.settle();
  }
  const QString log = QStringLiteral("==== 应用日志 ====\n12:00:01 INFO engine started\n==== 延迟 ====\n(空)\n");
};

TEST_F(DiagnosticsTest, ATextOfSectionTitlesOnlyCountsAsEmpty) {
  engine.screenText = QStringLiteral("==== 应用日志 ====\n(空)\n==== 延迟 ====\n(空)\n");
  openDiagnostics();
  EXPECT_TRUE(visible("diag-empty"));
  EXPECT_EQ(text("diag-empty"), aboutZh().diagEmpty());
  EXPECT_FALSE(enabled("diag-copy"));
  EXPECT_FALSE(enabled("diag-export"));
}

TEST_F(DiagnosticsTest, AFailedReadShowsItAndKeepsBothButtonsOff) {
  // A failed read is not the same as an empty log: the status line carries the message and the log
  // view is hidden.
  engine.script.diagnosticScreenText.pushFailure(std::runtime_error("unreadable"));
  openDiagnostics();
  EXPECT_EQ(text("diag-status"), aboutZh().diagReadFailed());
  EXPECT_FALSE(visible("diag-scroller"));
  EXPECT_FALSE(enabled("diag-copy"));
  EXPECT_FALSE(enabled("diag-export"));
}

TEST_F(DiagnosticsTest, CopyPutsTheWholeTextOnTheClipboardAndStaysCopied) {
  engine.screenText = log;
  engine.info.kernelVersion = QStringLiteral("vantor-core v1.10.0");
  openDiagnostics();
  EXPECT_FALSE(visible("diag-status"));
  EXPECT_EQ(builtLines(), log.split(u'\n'));
  EXPECT_EQ(text("diag-kernel"), aboutZh().diagKernel(QStringLiteral("vantor-core v1.10.0")));
  ui.click("diag-copy");
  EXPECT_EQ(clipboard.held, log);
  EXPECT_EQ(text("diag-copy"), aboutZh().diagCopied());
  // The label does not fall back to its first wording with time; a minute later it still says that
  // the text was copied.
  advance(60s);
  EXPECT_EQ(text("diag-copy"), aboutZh().diagCopied());
}

TEST_F(DiagnosticsTest, ALongLogBuildsOnlyTheLinesInSightYetScrollsAndCopiesWhole) {
  QString big;
  for (int i = 0; i < 12000; ++i) {
    big += QStringLiteral("2026-12-14 09:00:00 INFO engine latency round %1: 18 nodes, fastest hk-02\n").arg(i);
  }
  // Holding the answer keeps the sheet in its reading state long enough to check the message and
  // the disabled button.
  auto held = engine.script.diagnosticScreenText.pushHeld();
  openDiagnostics();
  EXPECT_EQ(text("diag-status"), aboutZh().diagReading());
  EXPECT_FALSE(enabled("diag-copy"));

  held.complete(big);
  ASSERT_TRUE(test::spinUntil([&] { return enabled("diag-copy"); }));
  ui.settle();
  EXPECT_FALSE(visible("diag-status"));
  // 12000 entries that each end in a newline give 12001 lines, the last of them empty, so the last
  // line with text is number 11999.
  EXPECT_EQ(lineCount(), 12001);
  QQuickItem* view = ui.find("diag-scroller");
  EXPECT_EQ(view->height(), 360);
  // Counts the line items that really exist among the children of the view's content, not the
  // lines of the model.
  const auto built = [&] {
    QStringList names;
    for (QQuickItem* item : view->property("contentItem").value<QQuickItem*>()->childItems()) {
      if (item->objectName().startsWith(QStringLiteral("diag-line-"))) names << item->objectName();
    }
    return names;
  };
  EXPECT_LT(built().size(), 100);
  EXPECT_EQ(text("diag-line-0"), QStringLiteral("2026-12-14 09:00:00 INFO engine latency round 0: 18 nodes, fastest hk-02"));

  QMetaObject::invokeMethod(view, "positionViewAtEnd");
  ui.settle();
  // Still few after the jump to the end: the items for the first lines are given up or reused and
  // do not pile up while scrolling.
  EXPECT_LT(built().size(), 100);
  EXPECT_EQ(text("diag-line-11999"),
            QStringLiteral("2026-12-14 09:00:00 INFO engine latency round 11999: 18 nodes, fastest hk-02"));

  ui.click("diag-copy");
  // The copy comes from the whole text. Fewer than 100 of the lines have an item at this point, so
  // the visible items could not supply it.
  EXPECT_EQ(clipboard.held, big);
  EXPECT_EQ(text("diag-copy"), aboutZh().diagCopied());
}

TEST_F(DiagnosticsTest, ADragSelectsAcrossLinesAndCopyTakesThatTextWhileAClickClearsIt) {
  engine.screenText = log;
  openDiagnostics();
  QTest::mousePress(&ui.window(), Qt::LeftButton, {}, spot(1, 9));
  QTest::mouseMove(&ui.window(), spot(2, 2));
  QTest::mouseMove(&ui.window(), spot(2, 5));
  QTest::mouseRelease(&ui.window(), Qt::LeftButton, {}, spot(2, 5));
  ui.settle();
  EXPECT_EQ(selectedIn(0), QString());
  EXPECT_EQ(selectedIn(1), QStringLiteral("INFO engine started"));
  EXPECT_EQ(selectedIn(2), QStringLiteral("==== "));
  EXPECT_EQ(selectedIn(3), QString());
  ui.key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard.held, QStringLiteral("INFO engine started\n==== "));
  // Copying a part from the keyboard does not count as copying the log: the button keeps its first
  // label.
  EXPECT_EQ(text("diag-copy"), aboutZh().diagCopy());

  // A marker in the clipboard. After the click has cleared the selection, the copy keys must leave
  // it untouched and not write an empty text over it.
  clipboard.held = QStringLiteral("before");
  ui.clickAt(spot(0, 3));
  EXPECT_EQ(selectedIn(1), QString());
  EXPECT_EQ(selectedIn(2), QString());
  ui.key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard.held, QStringLiteral("before"));

  ui.key(Qt::Key_A, Qt::ControlModifier);
  ui.settle();
  EXPECT_EQ(selectedIn(0), QStringLiteral("==== 应用日志 ===="));
  EXPECT_EQ(selectedIn(3), QStringLiteral("(空)"));
  ui.key(Qt::Key_C, Qt::ControlModifier);
  // Select all takes in the newline after the last entry as well, so the result equals the log
  // exactly.
  EXPECT_EQ(clipboard.held, log);
}

TEST_F(DiagnosticsTest, ADragHeldBelowTheLogScrollsItAndCarriesTheSelectionToTheEnd) {
  QString text;
  for (int i = 0; i < 120; ++i) text += QStringLiteral("12:00:%1 INFO latency round %1\n").arg(i);
  engine.screenText = text;
  openDiagnostics();
  QQuickItem* view = ui.find("diag-scroller");
  // The log must be longer than the view, or the wait for the end further down would be met
  // without any scrolling.
  ASSERT_FALSE(view->property("atYEnd").toBool());
  const QPoint below = view->mapToScene(QPointF(view->width() / 2, view->height() + 80)).toPoint();
  QTest::mousePress(&ui.window(), Qt::LeftButton, {}, spot(1, 5));
  QTest::mouseMove(&ui.window(), below);
  // The pointer rests below the view and no more moves are sent, so the scrolling has to go on by
  // itself while the button is held.
  EXPECT_TRUE(test::spinUntil([&] { return view->property("atYEnd").toBool(); }, 30000));
  QTest::mouseRelease(&ui.window(), Qt::LeftButton, {}, below);
  ui.settle();
  ui.key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard.held, text.mid(text.indexOf(u'\n') + 1 + 5));
}

// The log lies in a sheet above the about sheet: the wheel turns over it reach it.
TEST_F(DiagnosticsTest, TheMouseWheelOverTheLogScrollsItDownAndBackUp) {
  QString text;
  for (int i = 0; i < 120; ++i) text += QStringLiteral("12:00:%1 INFO latency round %1\n").arg(i);
  engine.screenText = text;
  openDiagnostics();
  QQuickItem* view = ui.find("diag-scroller");
  ASSERT_EQ(view->property("contentY").toReal(), 0);
  const QPointF at = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
  // A notch as a mouse sends it, through the window as the platform delivers it, each
  // stamped later than the one before (the view reads its speed from the stamps).
  quint64 stamp = 1000;
  // An angle of 120 is one notch of a common mouse wheel. A negative value turns the wheel towards
  // the user and scrolls the log down, a positive one scrolls it back up.
  const auto turn = [&](int delta) {
    QWheelEvent wheel(at, ui.window().mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    wheel.setTimestamp(stamp += 400);
    QCoreApplication::sendEvent(&ui.window(), &wheel);
  };
  for (int i = 0; i < 3; ++i) turn(-120);
  ASSERT_TRUE(test::spinUntil([&] { return view->property("contentY").toReal() > 0; }));
  // Waits until the view rests before noting its position. If it were still gliding down, the
  // comparison after the turn back would start from a place the view had already left.
  ASSERT_TRUE(test::spinUntil([&] { return !view->property("moving").toBool(); }));
  const qreal down = view->property("contentY").toReal();
  turn(120);
  EXPECT_TRUE(test::spinUntil([&] { return view->property("contentY").toReal() < down; }));
}

TEST_F(DiagnosticsTest, ASelectionOfALongLogCopiesTheLinesOutOfSightFromTheWholeText) {
  QString big;
  for (int i = 0; i < 12000; ++i) {
    big += QStringLiteral("2026-12-14 09:00:00 INFO engine latency round %1: 18 nodes, fastest hk-02\n").arg(i);
  }
  engine.screenText = big;
  openDiagnostics();
  ASSERT_TRUE(test::spinUntil([&] { return enabled("diag-copy"); }));
  ui.settle();
  const QStringList lines = big.split(u'\n');
  const auto position = [&](int line, int offset) {
    qsizetype at = 0;
    for (int i = 0; i < line; ++i) at += lines[i].size() + 1;
    return at + offset;
  };

  // Pressed on line 1, scrolled to the end while held, let go on the next to last line.
  QTest::mousePress(&ui.window(), Qt::LeftButton, {}, spot(1, 5));
  scrollTo("positionViewAtEnd");
  QTest::mouseMove(&ui.window(), spot(11998, 10));
  QTest::mouseRelease(&ui.window(), Qt::LeftButton, {}, spot(11998, 10));
  ui.settle();
  EXPECT_EQ(selectedIn(11998), lines[11998].left(10));
  EXPECT_EQ(selectedIn(11997), lines[11997]);
  ui.key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard.held, big.mid(position(1, 5), position(11998, 10) - position(1, 5)));

  // Back at the top, the reused items show their part, and a shift-click moves the loose end.
  scrollTo("positionViewAtBeginning");
  EXPECT_EQ(selectedIn(1), lines[1].mid(5));
  EXPECT_EQ(selectedIn(0), QString());
  QTest::mouseClick(&ui.window(), Qt::LeftButton, Qt::ShiftModifier, spot(0, 2));
  ui.settle();
  ui.key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboard.held, big.mid(2, position(1, 5) - 2));
}

TEST_F(DiagnosticsTest, ExportShowsProgressThenTheSavedLineInTheInterfaceLanguage) {
  engine.screenText = log;
  ui.setLanguage(AppLanguage::english);
  // The two held answers serve the two exports in the order of the clicks, so each export can be
  // looked at while it runs and completed separately.
  auto first = engine.script.exportDiagnostics.pushHeld();
  auto second = engine.script.exportDiagnostics.pushHeld();
  openDiagnostics();
  setLanguage(AppLanguage::english);
  ui.click("diag-export");
  EXPECT_EQ(text("diag-export"), aboutEn().diagExporting());
  EXPECT_FALSE(enabled("diag-export"));
  first.complete(FileHandoffSaved{QStringLiteral("/home/u/Downloads/diag-1.zip"), true});
  ui.settle();
  const QString saved1 = VantorL10n::coreText(appLocale(AppLanguage::english),
                                              QStringLiteral("已存到「下载」文件夹：diag-1.zip"));
  EXPECT_EQ(text("diag-export-result"), saved1);
  // Shows that a translation was really found. If coreText() gave the Chinese text back unchanged,
  // the check above could pass with an untranslated line on screen.
  EXPECT_NE(saved1, QStringLiteral("已存到「下载」文件夹：diag-1.zip"));
  EXPECT_TRUE(enabled("diag-export"));

  ui.click("diag-export");
  // Starting another export removes the result of the one before, so the old file name does not
  // stand beside the new progress.
  EXPECT_FALSE(visible("diag-export-result"));
  // Sharing, unlike saving, leaves neither a result line nor an error.
  second.complete(FileHandoffShared{});
  ui.settle();
  EXPECT_FALSE(visible("diag-export-result"));
  EXPECT_FALSE(visible("diag-export-error"));
}

TEST_F(DiagnosticsTest, EveryExportFailureEndsTheExportWithItsTextInTheErrorColour) {
  engine.screenText = log;
  // The failures are used up in order. The text of a file handoff failure is shown as it is, while
  // another exception gives a general message and its own words, here "socket closed", do not
  // appear.
  engine.script.exportDiagnostics.pushFailure(FileHandoffException(QStringLiteral("没能保存到「下载」文件夹")));
  engine.script.exportDiagnostics.pushFailure(std::runtime_error("socket closed"));
  openDiagnostics();
  ui.click("diag-export");
  EXPECT_EQ(text("diag-export-error"), QStringLiteral("没能保存到「下载」文件夹"));
  EXPECT_EQ(ui.property("diag-export-error", "color").value<QColor>(), ui.theme().error());
  EXPECT_TRUE(enabled("diag-export"));
  ui.click("diag-export");
  EXPECT_EQ(text("diag-export-error"), QStringLiteral("没能导出诊断日志，请稍后再试；也可以用「复制日志」。"));
  EXPECT_EQ(text("diag-export"), aboutZh().diagExport());
  EXPECT_TRUE(enabled("diag-export"));
}

// ---- Update sheet --------------------------------------------------------------------

class UpdateSheetTest : public AboutSheetsTest {
 protected:
  // Opens the sheet from the about sheet's version line with `state` current.
  void openWith(UpdateState state) {
    // A test may have called build() itself, for example to set the language first, so the scene
    // is built only when there is no shell yet.
    if (!shell) build();
    // Closes what an earlier round left open. This allows repeated calls within one test, since
    // openAbout() expects to open the first sheet.
    while (ui.sheets().depth() > 0) {
      ui.sheets().closeTop();
      ui.settle();
    }
    publishUpdate(std::move(state));
    openAbout();
    ui.find("about-version")->forceActiveFocus(Qt::TabFocusReason);
    ui.key(Qt::Key_Return);
    ASSERT_EQ(ui.sheets().depth(), 2);
  }
  // Gives a state with an offer and no error, prompt or progress. Tests add the field they are
  // about, so the difference stays visible in the test.
  static UpdateState inPhase(UpdatePhase phase, UpdateOffer offer = offerOf(QStringLiteral("0.4.0"))) {
    UpdateState s;
    s.phase = phase;
    s.offer = std::move(offer);
    return s;
  }
  int count(const char* call) { return updates.calls.count(QString::fromLatin1(call)); }
};

TEST_F(UpdateSheetTest, TheMainButtonsFourLabels) {
  UpdateState downloading = inPhase(UpdatePhase::downloading);
  // 42 % of 10485760 bytes is 4404019.2, which whole-number division cuts to 4404019, just under
  // 42 %. The added byte lifts it over the mark, so the label reads 42 even when the fraction is
  // dropped.
  downloading.received = (10 << 20) * 42 / 100 + 1;
  openWith(inPhase(UpdatePhase::available));
  EXPECT_EQ(text("update-main"), aboutZh().updateNow());
  EXPECT_TRUE(enabled("update-main"));
  ui.click("update-main");
  EXPECT_EQ(count("startUpdate"), 1);
  publishUpdate(downloading);
  EXPECT_EQ(text("update-main"), aboutZh().updateDownloading(QStringLiteral("42")));
  EXPECT_FALSE(enabled("update-main"));
  EXPECT_TRUE(visible("update-background"));
  // While the download runs, leaving it in the background takes the place of putting the offer
  // off.
  EXPECT_FALSE(visible("update-later"));
  publishUpdate(inPhase(UpdatePhase::installing));
  EXPECT_EQ(text("update-main"), aboutZh().updateInstalling());
  UpdateState failed = inPhase(UpdatePhase::available);
  // An offer that carries an error keeps its phase; the main button then offers another try and
  // the message is shown with it.
  failed.error = QStringLiteral("下载失败");
  publishUpdate(failed);
  EXPECT_EQ(text("update-main"), aboutZh().updateRetry());
  EXPECT_EQ(text("update-error"), QStringLiteral("下载失败"));
}

// The old build back after its install was undone: the sheet says so above
// the offer before the user takes it again, and does not call it ready. A
// package whose install failed in this run is still the ready one.
TEST_F(UpdateSheetTest, AnUndoneInstallIsSaidAboveTheOfferedUpdate) {
  build();
  setLanguage(AppLanguage::english);
  UpdateState undone = inPhase(UpdatePhase::ready);
  undone.error = QStringLiteral("新版本没能装好，已换回原来的版本，请稍后再试");
  undone.unfinishedInstall = true;
  openWith(undone);
  EXPECT_EQ(topTitle(), aboutEn().updateFailedTitle());
  EXPECT_EQ(text("update-error"), aboutEn().coreUpdateUndone());
  EXPECT_EQ(text("update-main"), aboutEn().updateRetry());

  // Also ready and also with an error, but unfinishedInstall is not set: the title goes back to
  // saying that the update is ready, while the button still offers a retry.
  UpdateState failed = inPhase(UpdatePhase::ready);
  failed.error = QStringLiteral("没能启动安装程序，请稍后再试");
  publishUpdate(failed);
  EXPECT_EQ(topTitle(), aboutEn().updateReadyTitle());
  EXPECT_EQ(text("update-error"), aboutEn().coreUpdateLaunchFailed());
  EXPECT_EQ(text("update-main"), aboutEn().updateRetry());
}

TEST_F(UpdateSheetTest, AReleaseOfSizeZeroShowsZeroPercent) {
  UpdateState downloading = inPhase(UpdatePhase::downloading, offerOf(QStringLiteral("0.4.0"), 0));
  // Bytes received against a size of zero have no meaningful share, and the label must show 0 and
  // not the result of dividing by zero.
  downloading.received = 5000;
  openWith(downloading);
  EXPECT_EQ(text("update-main"), aboutZh().updateDownloading(QStringLiteral("0")));
}

TEST_F(UpdateSheetTest, TheTitleTurnsToReadyWhenTheDownloadCompletesWhileOpen) {
  openWith(inPhase(UpdatePhase::downloading));
  EXPECT_EQ(topTitle(), aboutZh().updateAvailableTitle(QStringLiteral("0.4.0")));
  // The sheet is not opened again here, so its title has to follow the published state.
  publishUpdate(inPhase(UpdatePhase::ready));
  EXPECT_EQ(topTitle(), aboutZh().updateReadyTitle());
  EXPECT_EQ(text("update-version-line"), aboutZh().updateVersionLine(QStringLiteral("0.4.0")));
}

TEST_F(UpdateSheetTest, TheNotesFollowTheLanguageInEffect) {
  build();
  setLanguage(AppLanguage::japanese);
  publishUpdate(inPhase(UpdatePhase::available));
  openAbout();
  ui.find("about-version")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Return);
  EXPECT_EQ(text("update-notes"), QStringLiteral("起動が速くなりました"));
  // The offer has no German notes, so the English ones are shown. The sheet stays open across the
  // change.
  setLanguage(AppLanguage::german);
  EXPECT_EQ(text("update-notes"), QStringLiteral("Faster start"));
}

TEST_F(UpdateSheetTest, ClosingRunsTheClosingRuleOnTheStateAtThatMoment) {
  struct Case {
    const char* name;
    UpdateState state;
    QStringList expected;
  };
  UpdateState prompted = inPhase(UpdatePhase::available);
  // Same phase as the "available" case, but with a prompt waiting. Closing then must not postpone,
  // or the prompt that is still to come would be put off with it.
  prompted.prompt = UpdatePrompt::ready;
  const std::vector<Case> cases = {
      {"downloading", inPhase(UpdatePhase::downloading), {"backgroundDownload"}},
      {"available", inPhase(UpdatePhase::available), {"postpone"}},
      {"installing", inPhase(UpdatePhase::installing), {}},
      {"prompt pending", prompted, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openWith(c.state);
    // Drops the calls made while opening, so the list holds what follows from here on.
    updates.calls.clear();
    ASSERT_NE(onTop("sheet-close"), nullptr);
    ui.click(onTop("sheet-close"));
    ui.settle();
    EXPECT_EQ(ui.sheets().depth(), 1);
    QStringList calls = updates.calls;
    // This call reports that a prompt was displayed and is no part of the closing rule, so it is
    // taken out before the comparison.
    calls.removeAll(QStringLiteral("promptShown"));
    EXPECT_EQ(calls, c.expected);
  }
}

TEST_F(UpdateSheetTest, AForcedOfferCannotBePutOffAndItsWithdrawalStillCloses) {
  openWith(inPhase(UpdatePhase::available, offerOf(QStringLiteral("0.4.0"), 1 << 20, true)));
  EXPECT_FALSE(visibleOnTop("sheet-close"));
  EXPECT_TRUE(visibleOnTop("sheet-close-spacer"));
  EXPECT_TRUE(visible("update-forced-hint"));
  EXPECT_EQ(text("update-forced-hint"), aboutZh().updateForcedHint());
  for (const char* button : {"update-later", "update-ignore", "update-background"}) {
    EXPECT_FALSE(visible(button)) << button;
  }
  // Tries two other ways to dismiss a sheet, the Escape key and a click near the window's corner;
  // the forced offer stays open through both.
  ui.key(Qt::Key_Escape);
  ui.clickAt({3, 3});
  EXPECT_EQ(ui.sheets().depth(), 2);
  // A forced offer cannot be sent to the background either, even though the same phase has that
  // button for an ordinary offer.
  publishUpdate(inPhase(UpdatePhase::downloading, offerOf(QStringLiteral("0.4.0"), 1 << 20, true)));
  EXPECT_FALSE(visible("update-background"));

  // The offer goes away: the failed view's acknowledge button closes the sheet.
  UpdateState withdrawn;
  // No offer is set, just the error. The sheet then turns to its failed view, whose button is the
  // way out that the forced offer did not give.
  withdrawn.error = QStringLiteral("下载失败");
  publishUpdate(withdrawn);
  EXPECT_EQ(topTitle(), aboutZh().updateFailedTitle());
  EXPECT_EQ(text("update-failed-error"), QStringLiteral("下载失败"));
  updates.calls.clear();
  ui.click("update-ok");
  EXPECT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(updates.calls, QStringList{QStringLiteral("postpone")});
}

TEST_F(UpdateSheetTest, LaterAndSkipCloseTheSheet) {
  for (const char* button : {"update-later", "update-ignore"}) {
    SCOPED_TRACE(button);
    openWith(inPhase(UpdatePhase::available));
    updates.calls.clear();
    ui.click(button);
    EXPECT_EQ(ui.sheets().depth(), 1);
    // Looks at the first call alone, because closing the sheet may add calls of its own after the
    // one made by the button.
    EXPECT_EQ(updates.calls.first(), QString::fromLatin1(button) == "update-later" ? "postpone" : "ignore");
  }
}

TEST_F(UpdateSheetTest, AndroidStatesHaveTheirOwnBodies) {
  UpdateState permission = inPhase(UpdatePhase::ready);
  permission.needsPermission = true;
  openWith(permission);
  EXPECT_EQ(topTitle(), aboutZh().updatePermissionTitle());
  ui.click("update-permission-open");
  EXPECT_EQ(count("requestInstallPermission"), 1);

  // 5 << 20 is 5242880 bytes, shown as "5.0" when divided by 1048576. The state is published into
  // the sheet that is already open, which changes its title and body in place.
  UpdateState metered = inPhase(UpdatePhase::available, offerOf(QStringLiteral("0.4.0"), 5 << 20));
  metered.needsMeteredConsent = true;
  publishUpdate(metered);
  EXPECT_EQ(topTitle(), aboutZh().updateMeteredTitle());
  EXPECT_EQ(text("update-metered-body"), aboutZh().updateMeteredBody(QStringLiteral("5.0")));
  ui.click("update-metered-continue");
  EXPECT_EQ(count("confirmMeteredDownload"), 1);
}

// ---- The update center on screen ----------------------------------------------------

// The real update center behind the controller, after its install of build 16
// ("0.4.0") was undone: the old build has started again and its installer said so.
class UndoneInstallOnScreenTest : public AboutSheetsTest {
 protected:
  void SetUp() override {
    // The temporary directory creates only its own root, so the folder below it has to be made
    // before the center works in it.
    QDir().mkpath(work);
    // The stored traces of the install must be in place before start(): the number of the awaited
    // build and the receipt for it, stamped with the fake clock's present time. The running build
    // is 14, so build 16 did not take over.
    prefs->put(UpdateCenter::kPendingBuildKey, qint64(16));
    prefs->put(UpdateCenter::kReceiptKey,
               QStringLiteral(R"({"at":%1,"platform":"windows-x64","build":16,"sha256":"%2","file":"p.exe"})")
                   .arg(clock.wallMs())
                   .arg(QString(64, u'a')));
    installer.targetCall.setFallback(UpdateTarget{
        UpdateInstallKind::windowsInstaller, false, {QStringLiteral("windows-x64")}, work, QStringLiteral(".exe"),
        QStringLiteral("pictures"), QString(),
        InstallFailed{QStringLiteral("undone"), QStringLiteral("rolledback stopped by TERM")}});
    // An empty answer for fetches that no test has scripted, so an offer appears only once check()
    // supplies one.
    checker.fetchCall.setFallback(ManifestFetch{});
    window.visible = true;
    // Built before the center starts, so the shell is already there when the center tells of the
    // undone install. The notice is therefore open when each test body begins.
    build(&center);
    test::runTask(center.start());
    ui.settle();
  }
  // The controller and the shell hold the center: they go first.
  void TearDown() override {
    // The center belongs to this class and would be destroyed before the base class's fields, so
    // the shell and the controller have to be released here, while it still exists.
    shell.reset();
    controller.reset();
  }
  // A manifest offering `build` as `version`; forced when `minBuild` is above 14.
  static ManifestFetch offering(qint64 build, const QString& version, qint64 minBuild = 0) {
    // The size of 1000 bytes makes progress easy to read: 420 bytes received are 42 %. The default
    // minBuild of 0 leaves the offer optional, while 15 is above the running build 14 and forces
    // it.
    const QByteArray payload = R"({"published_at":"2026-03-01T08:00:00Z","platforms":{"windows-x64":{"version":")" +
                               version.toUtf8() + R"(","build":)" + QByteArray::number(build) + R"(,"min_build":)" +
                               QByteArray::number(minBuild) + R"(,"rollout":100,"size":1000,"sha256":")" +
                               QByteArray(64, 'b') + R"(","urls":["https://dl.example/p"]}}})";
    return ManifestFetch{UpdateManifest::parsePayload(payload), {}};
  }
  void check(const ManifestFetch& fetch) {
    // Scripts the answer for one fetch ahead of the empty fallback, then runs the check to its
    // end.
    checker.fetchCall.push(fetch);
    test::runTask(center.checkNow());
    ui.settle();
  }
  // Returns what follows the version, or an empty text when no state is shown. The separator is
  // three characters long: in "0.3.5 · x" it begins at index 5, so the state begins at index 8.
  QString versionLineStatus() {
    const QString line = text("about-version-text");
    const qsizetype dot = line.indexOf(QStringLiteral(" · "));
    return dot < 0 ? QString() : line.mid(dot + 3);
  }

  // The order counts here too: the folder's path comes from the directory, the store is built from
  // the preferences and the log, and the center comes last because it is given the fields above
  // it.
  QTemporaryDir temp;
  QString work = temp.path() + QStringLiteral("/updates");
  test::FakeDiagnosticLog log;
  std::shared_ptr<test::FakePlatformPreferences> prefs = std::make_shared<test::FakePlatformPreferences>();
  SharedPreferencesKeyValueStore store{prefs, log};
  test::FakeManifestSource checker;
  test::FakePackageSource downloader;
  test::FakeUpdateInstaller installer;
  test::FakeUpgradeEngineLink upgrade;
  UpdateCenter center{UpdateCenter::Inputs{.checker = checker,
                                           .downloader = downloader,
                                           .installer = installer,
                                           .packageHold = {},
                                           .store = store,
                                           .currentBuild = 14,
                                           .currentNetwork = {},
                                           .engine = upgrade,
                                           .log = log,
                                           .clock = clock,
                                           .files = UpdateFileSystem::local()}};
};

// Told at once, the undone install belongs to build 16: a newer build offered
// afterwards downloads with its progress on the version line and opens as a
// ready new version, with nothing of the undone install said above it.
TEST_F(UndoneInstallOnScreenTest, ANewerBuildIsOfferedAsANewOneAfterTheNotice) {
  // No sheet was opened by the test: the notice came up by itself during SetUp().
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(topTitle(), aboutZh().updateFailedTitle());
  EXPECT_EQ(text("update-failed-error"), QStringLiteral("新版本没能装好，已换回原来的版本，请稍后再试"));
  ui.click("update-ok");
  ASSERT_EQ(ui.sheets().depth(), 0);

  // Holds the download open, so check() returns while the phase is still downloading and the
  // progress can be followed on the version line.
  auto gate = downloader.downloadCall.pushHeld();
  check(offering(17, QStringLiteral("0.4.1")));
  ASSERT_EQ(center.current().phase, UpdatePhase::downloading);
  openAbout();
  EXPECT_EQ(versionLineStatus(), aboutZh().aboutUpdateDownloading(QStringLiteral("0")));
  // Calls the progress function of the latest download with 420 of its 1000 bytes, as the package
  // source would while receiving.
  downloader.progress.back()(420);
  ui.settle();
  EXPECT_EQ(versionLineStatus(), aboutZh().aboutUpdateDownloading(QStringLiteral("42")));
  // Closed before the download ends, so that the depth of one further down can only be the update
  // sheet.
  ui.sheets().closeTop();
  ui.settle();

  // Writes a package file for the offered release into the work folder and hands it over as the
  // result of the held download.
  gate.complete(test::FakePackageSource::writePackage(center.current().offer->release, work, QStringLiteral(".exe")));
  ui.settle();
  advance(2s);
  ASSERT_EQ(ui.sheets().depth(), 1) << "the ready build asks for itself";
  EXPECT_EQ(topTitle(), aboutZh().updateReadyTitle());
  EXPECT_EQ(text("update-version-line"), aboutZh().updateVersionLine(QStringLiteral("0.4.1")));
  EXPECT_EQ(text("update-main"), aboutZh().updateNow());
  EXPECT_FALSE(visible("update-error"));
}

// A forced offer arriving while the notice is on screen leaves the notice as it
// is; answered, the forced offer opens as itself.
TEST_F(UndoneInstallOnScreenTest, AForcedOfferArrivingUnderTheNoticeOpensAsItselfOnceAnswered) {
  ASSERT_EQ(ui.sheets().depth(), 1);
  // The minimum build of 15 forces the offer on build 14. The checks that follow still find the
  // notice with its own button, so the arriving state has not replaced it.
  check(offering(17, QStringLiteral("0.4.1"), 15));
  EXPECT_EQ(topTitle(), aboutZh().updateFailedTitle());
  EXPECT_TRUE(visible("update-ok"));
  ui.click("update-ok");
  advance(2s);
  ASSERT_EQ(ui.sheets().depth(), 1);
  // Checks that an offer exists before looking into it, and confirms that the center itself took
  // it as forced.
  ASSERT_TRUE(center.current().offer && center.current().offer->forced);
  EXPECT_EQ(topTitle(), aboutZh().updateReadyTitle());
  EXPECT_EQ(text("update-version-line"), aboutZh().updateVersionLine(QStringLiteral("0.4.1")));
  EXPECT_EQ(text("update-forced-hint"), aboutZh().updateForcedHint());
  // The undone install was answered with the notice, so nothing of it is repeated above the new
  // offer.
  EXPECT_FALSE(visible("update-error"));
  EXPECT_FALSE(visibleOnTop("sheet-close"));
}

}  // namespace
}  // namespace vantor
