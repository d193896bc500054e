/*
 * Loads the app's QML scene over fakes, drives the connection check sheet with clicks and keys,
 * and reads the result back by object name. In most tests the fake engine hands out a report
 * stream for each check, and the test publishes to it or drops it by hand. The last two tests put
 * the real EngineSelectionCommands behind the same engine, so they also cover how a check is owned
 * and cancelled.
 */
#include <QAccessible>
#include <QQuickItem>

#include <gtest/gtest.h>

#include "core/engine/engine_selection_commands.h"
#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "pages/check/check_sheet_view.h"
#include "state/vantor_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_connection_checker.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_latency_service.h"
#include "support/fakes/fake_subscription_fetcher.h"
#include "support/fakes/fake_subscription_repository.h"
#include "support/fakes/fake_update_center.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/qt_printers.h"
#include "support/ui/ui_harness.h"
#include "ui/sheet_manager.h"
#include "ui/shell_state.h"

namespace vantor {
namespace {

const std::optional<UiLocale> kSheetEnglish = appLocale(AppLanguage::english);
const AppLocalizations& sheetEn() { return VantorL10n::l10n(kSheetEnglish); }

// Gives all four rows the same state, with texts in the core's Chinese. The sheet is expected to
// show them translated, so tests pass the same strings through coreText.
ConnectionCheckReport reportOf(CheckRowState state, bool pending = false) {
  ConnectionCheckReport r;
  r.phase = CheckPhase::connected;
  r.localNetwork = CheckRow{state, QStringLiteral("网络正常")};
  r.subscriptions = CheckRow{state, QStringLiteral("订阅正常")};
  r.currentNode = CheckRow{state, QStringLiteral("节点正常")};
  r.proxy = CheckRow{state, QStringLiteral("代理正常")};
  r.pending = pending;
  return r;
}

class CheckSheetTest : public testing::Test {
 protected:
  void SetUp() override {
    shell = std::make_unique<ShellState>(ui.session(), controller, &window, QList<UiLocale>{});
    // The shell goes into the QML engine before the scene that uses it is loaded.
    shell->install(ui.engine());
    ui.loadScene("import Vantor.Ui\nVantorApp {}");
    EngineState s;
    // The expected texts are English, so this language is published before any test reads the
    // sheet.
    s.prefs.language = AppLanguage::english;
    s.phase = DisplayPhase::connected;
    engine.publishState(s);
    ui.settle();
  }
  void open() {
    shell->openTool(QStringLiteral("check"));
    ui.settle();
    // A failed ASSERT leaves only this helper, and the calling test runs on.
    ASSERT_EQ(ui.sheets().depth(), 1);
  }
  void publish(const ConnectionCheckReport& report) {
    // Goes to the newest check, so one must have been started before this is called.
    engine.checks.back()->publish(report);
    ui.settle();
  }
  // The check's publisher lets go of its stream: it ended, or failed.
  void endStream() {
    // Empties the slot but leaves it in the list, so checks.size() still counts the ended check.
    engine.checks.back().reset();
    ui.settle();
  }
  QString text(const QString& name) { return ui.property(name, "text").toString(); }
  QString row(const char* key) { return text(QStringLiteral("check-row-%1-value").arg(key)); }
  bool visible(const QString& name) {
    // An item that does not exist and one that is hidden both count as not visible.
    QQuickItem* item = ui.find(name);
    return item != nullptr && item->isVisible();
  }
  // The state shared by every finished check, however it ended: proxy row shown, and a button that
  // is enabled and offers another run.
  void expectDone(const QString& headline) {
    EXPECT_EQ(text("check-headline"), headline);
    EXPECT_TRUE(visible("check-row-proxy"));
    EXPECT_EQ(text("check-button"), sheetEn().checkRerun());
    EXPECT_TRUE(ui.property("check-button", "enabled").toBool());
  }

  test::FakeClock clock;
  test::FakeVantorEngine engine{&clock};
  test::FakeUpdateCenter updates;
  test::FakeWindowPlugin window;
  VantorController controller{engine, &updates, clock};
  test::UiHarness ui{{1040, 840}};
  // Declared last, so it is destroyed before the harness, controller and window it was built from.
  std::unique_ptr<ShellState> shell;
};

TEST_F(CheckSheetTest, OpensOnTheIntroductionAndRunsACheckToItsSummary) {
  open();
  EXPECT_EQ(text("check-headline"), sheetEn().checkIntro());
  for (const char* key : {"network", "subscriptions", "server"}) EXPECT_EQ(row(key), sheetEn().checkWaiting()) << key;
  EXPECT_FALSE(visible("check-row-proxy"));
  EXPECT_EQ(text("check-button"), sheetEn().checkStart());
  // Opening the sheet must not start a check by itself.
  EXPECT_TRUE(engine.checks.isEmpty());

  ui.click("check-button");
  ASSERT_EQ(engine.checks.size(), 1);
  EXPECT_EQ(text("check-headline"), sheetEn().checkRunning());
  for (const char* key : {"network", "subscriptions", "server"}) EXPECT_EQ(row(key), sheetEn().checkRowChecking()) << key;
  EXPECT_FALSE(ui.property("check-button", "enabled").toBool());
  // The button is disabled now, so this second click must not start another check.
  ui.click("check-button");
  EXPECT_EQ(engine.checks.size(), 1);

  publish(reportOf(CheckRowState::passed));
  const QString healthy = VantorL10n::coreText(kSheetEnglish, QStringLiteral("当前连接状态正常"));
  // Proves that a translation exists. If coreText returned its input, the headline check would
  // pass on untranslated Chinese.
  EXPECT_NE(healthy, QStringLiteral("当前连接状态正常"));
  expectDone(healthy);
  EXPECT_EQ(row("proxy"), VantorL10n::coreText(kSheetEnglish, QStringLiteral("代理正常")));

  // Again: a fresh check from the starting report.
  ui.click("check-button");
  EXPECT_EQ(engine.checks.size(), 2);
  EXPECT_EQ(text("check-headline"), sheetEn().checkRunning());
  EXPECT_FALSE(visible("check-row-proxy"));
}

// The QML warnings (and any other) printed while alive.
class QmlWarnings {
 public:
  QmlWarnings() {
    s_lines.clear();
    // Qt takes a plain function pointer here, so the lambda can't capture and the lines live in a
    // static list. Two of these alive at once would share that list. Messages are not passed on to
    // the previous handler while this one is installed.
    m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type != QtDebugMsg && type != QtInfoMsg) s_lines << text;
    });
  }
  ~QmlWarnings() { qInstallMessageHandler(m_previous); }
  const QStringList& lines() const { return s_lines; }

 private:
  static inline QStringList s_lines;
  QtMessageHandler m_previous = nullptr;
};

TEST_F(CheckSheetTest, OpeningAndClosingTheSheetPrintsNoWarning) {
  QmlWarnings warnings;
  // No report is published, so each round closes the sheet with its check still running. The
  // second round also covers opening it again after that.
  for (int round = 0; round < 2; ++round) {
    open();
    ui.click("check-button");
    ui.sheets().closeTop();
    ui.settle();
  }
  EXPECT_EQ(warnings.lines(), QStringList()) << warnings.lines().join(u'\n').toStdString();
}

TEST_F(CheckSheetTest, ClosingDuringACheckDropsItsLateReports) {
  open();
  ui.click("check-button");
  // Holding a copy keeps the stream alive after the sheet is closed, so a late report can still be
  // sent through it.
  CheckReportStream first = engine.checks.back();
  ui.sheets().closeTop();
  ui.settle();
  open();
  EXPECT_EQ(text("check-headline"), sheetEn().checkIntro());
  first->publish(reportOf(CheckRowState::passed));
  ui.settle();
  EXPECT_EQ(text("check-headline"), sheetEn().checkIntro());
  EXPECT_EQ(row("network"), sheetEn().checkWaiting());
}

TEST_F(CheckSheetTest, AStreamThatFailsOrEndsUnfinishedStillEndsTheCheck) {
  open();
  // Fails before any report.
  ui.click("check-button");
  endStream();
  // With no report received, the summary is that of the starting report.
  expectDone(VantorL10n::coreText(kSheetEnglish, checkStartingReport().summary()));

  // Ends on a report with a row still running (cancelled from elsewhere).
  ui.click("check-button");
  // A pending report with a running row keeps the button disabled. Only the end of the stream
  // finishes the check, and the rows already received stay on show.
  ConnectionCheckReport cut = reportOf(CheckRowState::passed, true);
  cut.currentNode = CheckRow{CheckRowState::running, QString()};
  publish(cut);
  EXPECT_FALSE(ui.property("check-button", "enabled").toBool());
  endStream();
  expectDone(VantorL10n::coreText(kSheetEnglish, cut.summary()));
  EXPECT_EQ(row("network"), VantorL10n::coreText(kSheetEnglish, QStringLiteral("网络正常")));
}

TEST_F(CheckSheetTest, TheCardIsAStatusRegionAndTheButtonActsOnEnter) {
  open();
  QQuickItem* card = ui.find("check-card");
  QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(card);
  ASSERT_NE(a11y, nullptr);
  EXPECT_EQ(a11y->role(), QAccessible::StatusBar);
  ui.find("check-button")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Return);
  EXPECT_EQ(engine.checks.size(), 1);
  // The card's description carries the live row texts, so a screen reader can get the progress
  // from it.
  EXPECT_TRUE(a11y->text(QAccessible::Description).contains(sheetEn().checkRowChecking()));
}

// The engine's own check command, which keeps a check's stream only while it runs, behind the sheet.
struct EngineCheckCommand {
  // The ports return fixed defaults, which is enough to run a check. checkSource captures this, so
  // the struct must stay where it is for as long as the engine may start one.
  explicit EngineCheckCommand(test::FakeClock& clock, test::FakeVantorEngine& engine)
      : commands{connection, repository, latency, checker, fetcher, clock,
                 EngineSelectionPorts{
                     .state = [] { return EngineState{}; },
                     .prefs = [] { return AppPreferences{}; },
                     .setPrefs = [](AppPreferences) {},
                     .clearEngineNote = [] {},
                     .publish = [] {},
                     .removingIds = [] { return QSet<QString>{}; },
                     .failureText = [] { return std::optional<QString>(); },
                     .flagOf = [](const QString& name) { return NodeFlag{std::nullopt, name}; },
                     .autoSelect = {},
                 }} {
    engine.checkSource = [this] { return commands.runConnectionCheck(); };
    ConnectionCheckReport running = reportOf(CheckRowState::passed, true);
    running.proxy = CheckRow{CheckRowState::running, QString()};
    checker.reports = {running, reportOf(CheckRowState::passed)};
    // The first report goes out at once and the last waits for release(), which gives tests a
    // point where the check is surely still running.
    checker.holdLast = true;
  }

  test::FakeConnectionService connection;
  test::FakeSubscriptionRepository repository;
  test::FakeLatencyService latency;
  test::FakeConnectionChecker checker;
  test::FakeSubscriptionFetcher fetcher;
  // Built from the fakes above, so it has to stay below them.
  EngineSelectionCommands commands;
};

TEST_F(CheckSheetTest, ACheckFromTheEnginesCommandRunsToItsSummary) {
  EngineCheckCommand check{clock, engine};
  open();
  ui.click("check-button");
  // The network text shows that the first report has arrived, while the held one keeps the check
  // open.
  ASSERT_TRUE(test::spinUntil([&] { return row("network") == VantorL10n::coreText(kSheetEnglish, QStringLiteral("网络正常")); }));
  EXPECT_EQ(check.checker.runs.size(), 1);
  EXPECT_FALSE(ui.property("check-button", "enabled").toBool());
  EXPECT_TRUE(check.commands.isChecking());

  check.checker.release();
  ASSERT_TRUE(test::spinUntil([&] { return ui.property("check-button", "enabled").toBool(); }));
  ui.settle();
  expectDone(VantorL10n::coreText(kSheetEnglish, QStringLiteral("当前连接状态正常")));
  EXPECT_EQ(row("proxy"), VantorL10n::coreText(kSheetEnglish, QStringLiteral("代理正常")));
  EXPECT_FALSE(check.commands.isChecking());
  // A whole check cancels running latency retests exactly once.
  EXPECT_EQ(check.latency.cancelRetestsCalls, 1);
}

TEST_F(CheckSheetTest, ClosingTheSheetMidCheckStopsTheEnginesProbesAtOnce) {
  EngineCheckCommand check{clock, engine};
  open();
  ui.click("check-button");
  ASSERT_TRUE(test::spinUntil([&] { return row("network") == VantorL10n::coreText(kSheetEnglish, QStringLiteral("网络正常")); }));
  ASSERT_EQ(check.checker.runs.size(), 1);
  // Not cancelled before the close, so the cancel seen afterwards comes from closing the sheet.
  ASSERT_FALSE(check.checker.runs[0].cancel.isCancelled());

  // The checker holds its last report: nothing but the sheet closing can stop the run.
  ui.sheets().closeTop();
  ui.settle();
  EXPECT_TRUE(check.checker.runs[0].cancel.isCancelled());
  EXPECT_FALSE(check.commands.isChecking());
}

}  // namespace
}  // namespace vantor
