/*
 * Opens the settings page of the full VantorApp scene on fakes and checks its rows, switches,
 * choice sheets, notification state, focus order and terminal proxy sheet. Published engine state
 * travels through the controller to the texts and marks on the page, while clicks and keys travel
 * back as commands that the fake engine records. Each test first builds the scene, which ends on
 * the settings page, and then changes the state or acts. The fake clock and clipboard let the copy
 * buttons be tested without real waiting or the desktop's clipboard. A language suite and a taller
 * terminal proxy fixture extend the same base.
 */
#include <QFontInfo>
#include <QFontMetricsF>
#include <QQuickItem>
#include <QSet>

#include <gtest/gtest.h>

#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "state/vantor_controller.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_clipboard.h"
#include "support/fakes/fake_update_center.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/qt_printers.h"
#include "support/ui/ui_harness.h"
#include "ui/clipboard.h"
#include "ui/sheet_manager.h"
#include "ui/icon_drawing.h"
#include "ui/shell_state.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

// Most expected texts come from here, because the app speaks Simplified Chinese when build is
// given no system languages.
const AppLocalizations& settingsZh() { return VantorL10n::l10n(appLocale(AppLanguage::simplifiedChinese)); }

class SettingsPageTest : public testing::Test {
 protected:
  // The proxy tests pass a taller window through this parameter.
  explicit SettingsPageTest(QSize window = {1040, 840}) : ui(window) {}

  // The locales stand for the system's languages and are handed over when the shell is created, so
  // a test has to choose them here and not afterwards.
  void build(QList<UiLocale> locales = {}) {
    shell = std::make_unique<ShellState>(ui.session(), controller, &window, std::move(locales));
    shell->install(ui.engine());
    // Replaces the clipboard's writer before anything can be copied, so copied text ends up in the
    // fake.
    ui.session().clipboard().setWriter(clipboard);
    ui.loadScene("import Vantor.Ui\nVantorApp {}");
    ui.settle();
    // The page is made when it is first switched to, so its rows cannot be found before this
    // click.
    ui.click("nav-settings");
    ui.settle();
  }
  // Edits a copy of the engine's present state, so successive calls add up: a field changed by one
  // call keeps its value until another call changes it.
  void publish(const std::function<void(EngineState&)>& change) {
    EngineState s = engine.state();
    change(s);
    engine.publishState(std::move(s));
    ui.settle();
  }
  // An item that was never created and one that is hidden, itself or through a parent, both count
  // as not visible.
  bool visible(const QString& name) {
    QQuickItem* item = ui.find(name);
    return item != nullptr && item->isVisible();
  }
  QString text(const QString& name) { return ui.property(name, "text").toString(); }
  // Relies on the naming rule that a row's value text is called after the row with -value added.
  QString value(const QString& row) { return text(row + "-value"); }
  bool marked(const QString& mark) { return ui.property(mark, "marked").toBool(); }
  // Moves the fake clock and lets the scene catch up, so timed labels can be checked to the
  // millisecond.
  void advance(std::chrono::milliseconds d) {
    clock.advance(d);
    ui.settle();
  }

  test::FakeClock clock;
  test::FakeVantorEngine engine{&clock};
  test::FakeUpdateCenter updates;
  test::FakeWindowPlugin window;
  test::FakeClipboard clipboard;
  // Declared after the engine, updater and clock it is given, and before ui and shell, since
  // members are built in this order and destroyed in reverse.
  VantorController controller{engine, &updates, clock};
  test::UiHarness ui;
  std::unique_ptr<ShellState> shell;
};

TEST_F(SettingsPageTest, EveryRowHasAnIconOfItsOwnFromTheSet) {
  build();
  // Holds the denied notifications row too, although it is hidden at this point: its icon name can
  // be read all the same.
  const QStringList rows{"settings-method",        "settings-launch-at-login", "settings-auto-connect",
                         "settings-close",         "settings-appearance",      "settings-language",
                         "settings-rules",         "settings-notifications",   "settings-notifications-denied",
                         "settings-check",         "settings-terminal-proxy",  "settings-about"};
  QSet<QString> seen;
  for (const QString& row : rows) {
    const QString icon = ui.property(row, "iconName").toString();
    // A name without a drawing gives null, so this catches a misspelt icon as well as an empty
    // one.
    EXPECT_NE(iconDrawing(icon), nullptr) << row.toStdString() << ": " << icon.toStdString();
    EXPECT_TRUE(!seen.contains(icon)) << row.toStdString() << " repeats " << icon.toStdString();
    seen.insert(icon);
  }
  // The choice mark is a plain tick, not the connection check's sign.
  EXPECT_NE(ui.property("settings-check", "iconName"), QStringLiteral("tick"));
}

TEST_F(SettingsPageTest, RowsShowTheControllersValues) {
  build();
  // The first group of checks reads the default preferences, before anything has been published.
  EXPECT_EQ(value("settings-method"), settingsZh().methodQuick());
  EXPECT_EQ(value("settings-close"), settingsZh().closeKeepRunning());
  EXPECT_EQ(value("settings-appearance"), settingsZh().themeSystem());
  EXPECT_EQ(value("settings-rules"), settingsZh().rulesSystem());
  EXPECT_EQ(value("settings-language"), QStringLiteral("简体中文"));
  publish([](EngineState& s) {
    s.prefs.tunnelMethod = TunnelMethod::tun;
    s.prefs.keepRunningOnClose = false;
    s.prefs.ruleSource = UserRuleSource::custom;
    s.prefs.appearance = Appearance::dark;
  });
  EXPECT_EQ(value("settings-method"), settingsZh().methodTun());
  EXPECT_EQ(value("settings-close"), settingsZh().quitApp());
  EXPECT_EQ(value("settings-appearance"), settingsZh().themeDark());
  EXPECT_EQ(value("settings-rules"), settingsZh().rulesCustom());
  // Only the appearance changes here; the other preferences keep what the previous publish set.
  publish([](EngineState& s) { s.prefs.appearance = Appearance::light; });
  EXPECT_EQ(value("settings-appearance"), settingsZh().themeLight());
  // On a Windows layout every group is there, the terminal proxy row included.
  for (const char* row : {"settings-method", "settings-launch-at-login", "settings-auto-connect", "settings-close",
                          "settings-check", "settings-terminal-proxy", "settings-about"}) {
    EXPECT_TRUE(visible(row)) << row;
  }
  // With the TUN method chosen the row already shows the TUN summary, though no connection has
  // been published.
  EXPECT_EQ(value("settings-terminal-proxy"), settingsZh().terminalProxyTunSummary());
}

TEST_F(SettingsPageTest, SwitchesSendTheirCommands) {
  build();
  ui.click("settings-launch-at-login-switch");
  EXPECT_EQ(engine.script.setLaunchAtLogin.calls(), 1);
  ui.click("settings-auto-connect-switch");
  // A switch asks for the opposite of the value it shows, so the first click on a switch that is
  // off sends true.
  EXPECT_EQ(engine.autoConnects, QList<bool>{true});
  ui.click("settings-notifications-switch");
  EXPECT_EQ(engine.script.setNotificationsEnabled.calls(), 1);
  // The switch follows the engine's state and not the click. Only after this publish does it show
  // on, so the next click sends false.
  publish([](EngineState& s) { s.prefs.autoConnect = true; });
  EXPECT_TRUE(ui.property("settings-auto-connect-switch", "value").toBool());
  ui.click("settings-auto-connect-switch");
  EXPECT_EQ(engine.autoConnects, (QList<bool>{true, false}));
}

TEST_F(SettingsPageTest, UnderAnEnglishSystemTheLanguageRowNamesEnglishAndTheSheetMarksTheSystemEntry) {
  // The language preference stays on the system entry. The row shows the language this leads to,
  // while the sheet marks the entry that was chosen.
  build({UiLocale(QStringLiteral("en"))});
  EXPECT_EQ(value("settings-language"), QStringLiteral("English"));
  ui.click("settings-language");
  EXPECT_TRUE(marked("choice-language-system-mark"));
  EXPECT_FALSE(marked("choice-language-english-mark"));
  // The eleven entries in their order, each by its own name.
  const QStringList names{"system", "simplifiedChinese", "traditionalChinese", "english", "japanese", "korean",
                          "german", "spanish", "french", "brazilianPortuguese", "russian"};
  // Starts above the window so that the first entry passes; each later one must stand strictly
  // lower than the one before.
  double lastY = -1;
  for (const QString& name : names) {
    QQuickItem* row = ui.find("choice-language-" + name);
    ASSERT_NE(row, nullptr) << name.toStdString();
    const double y = row->mapToScene({0, 0}).y();
    EXPECT_GT(y, lastY) << name.toStdString();
    lastY = y;
  }
  const auto title = [&](const char* name) { return text(QStringLiteral("choice-language-%1-title").arg(name)); };
  EXPECT_EQ(title("japanese"), QStringLiteral("日本語"));
  EXPECT_EQ(title("traditionalChinese"), QStringLiteral("繁體中文"));
  // The system entry is worded in the language in use, whereas the others carry their own names
  // whatever that language is.
  EXPECT_EQ(title("system"), VantorL10n::l10n(appLocale(AppLanguage::english)).languageSystem());
}

// Under each system language, every row's title stands on one line within its row,
// beside its value. (Built out of sight, rows passed through a narrow width that
// stacked them and wrapped their titles a letter a line; once wide, the layouts gave
// up putting them back, and the titles ran down over the rows below.)
class SettingsPageLanguageTest : public SettingsPageTest, public testing::WithParamInterface<AppLanguage> {};

TEST_P(SettingsPageLanguageTest, EveryRowTitleStandsOnOneLineInItsRow) {
  // As in the client: the page is built when first switched to, in slices between the
  // window's frames.
  ui.engine().setIncubationController(ui.window().incubationController());
  shell = std::make_unique<ShellState>(ui.session(), controller, &window, QList<UiLocale>{appLocale(GetParam())});
  shell->install(ui.engine());
  ui.loadScene("import Vantor.Ui\nVantorApp {}");
  ui.settle();
  // The click settles: the page and its cards, each made in slices of its own, are whole.
  ui.click("nav-settings");
  // Shows that the tested language is in force before any title is measured.
  ASSERT_EQ(value("settings-language"), appLanguageLabel(GetParam(), settingsZh()));
  const QStringList rows{"settings-method",     "settings-launch-at-login", "settings-auto-connect",
                         "settings-close",      "settings-appearance",      "settings-language",
                         "settings-rules",      "settings-notifications",   "settings-check",
                         "settings-terminal-proxy", "settings-about"};
  for (const QString& row : rows) {
    SCOPED_TRACE(row.toStdString());
    QQuickItem* box = ui.find(row);
    QQuickItem* title = ui.find(row + "-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->property("lineCount").toInt(), 1);
    // A title can keep to one line and still be cut off, so its box must also be as wide as its
    // text.
    EXPECT_GE(title->width(), title->property("contentWidth").toDouble());
    // The title's lower edge, in the row's own coordinates, must not pass the row's bottom.
    EXPECT_LE(title->mapToItem(box, QPointF(0, title->height())).y(), box->height());
  }
}

INSTANTIATE_TEST_SUITE_P(TenLanguages, SettingsPageLanguageTest,
                         testing::Values(AppLanguage::simplifiedChinese, AppLanguage::traditionalChinese,
                                         AppLanguage::english, AppLanguage::japanese, AppLanguage::korean,
                                         AppLanguage::german, AppLanguage::spanish, AppLanguage::french,
                                         AppLanguage::brazilianPortuguese, AppLanguage::russian),
                         [](const testing::TestParamInfo<AppLanguage>& info) {
                           // Test names may not contain hyphens, so they are taken out of the
                           // language code.
                           return appLanguageCode(info.param).remove('-').toStdString();
                         });

TEST_F(SettingsPageTest, ChoosingTheMarkedEntryStillSendsTheCommandAndCloses) {
  build();
  // One row, the entry in its sheet that is already the current value, and a check that the
  // command arrived. The check is a function because it has to run after the click.
  struct Case {
    const char* row;
    const char* choice;
    std::function<bool()> sent;
  };
  const std::vector<Case> cases = {
      {"settings-appearance", "choice-theme-system", [&] { return engine.appearances == QList{Appearance::system}; }},
      {"settings-language", "choice-language-system", [&] { return engine.languages == QList{AppLanguage::system}; }},
      {"settings-close", "choice-close-keepRunning", [&] { return engine.keepRunning == QList<bool>{true}; }},
      {"settings-method", "choice-method-quick", [&] { return engine.script.setTunnelMethod.calls() == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    ui.click(c.row);
    ASSERT_EQ(ui.sheets().depth(), 1);
    // The mark shows that the entry is already chosen, so the click below changes nothing and must
    // still send its command.
    EXPECT_TRUE(marked(QString::fromLatin1(c.choice) + "-mark"));
    ui.click(c.choice);
    EXPECT_EQ(ui.sheets().depth(), 0);
    EXPECT_TRUE(c.sent());
  }
}

TEST_F(SettingsPageTest, CloseSheetKeepsItsMarkWhileAppearanceFollowsTheController) {
  build();
  ui.click("settings-close");
  EXPECT_TRUE(marked("choice-close-keepRunning-mark"));
  publish([](EngineState& s) { s.prefs.keepRunningOnClose = false; });
  // The close sheet takes its mark when it opens and ignores later changes of state, while the
  // appearance sheet below moves its mark as the state changes.
  EXPECT_TRUE(marked("choice-close-keepRunning-mark"));
  EXPECT_FALSE(marked("choice-close-quit-mark"));
  // Each sheet is closed before the next row is clicked, as that row lies beneath it.
  ui.sheets().closeTop();
  ui.settle();

  ui.click("settings-appearance");
  EXPECT_TRUE(marked("choice-theme-system-mark"));
  publish([](EngineState& s) { s.prefs.appearance = Appearance::dark; });
  EXPECT_TRUE(marked("choice-theme-dark-mark"));
  EXPECT_FALSE(marked("choice-theme-system-mark"));
  ui.sheets().closeTop();
  ui.settle();

  ui.click("settings-language");
  publish([](EngineState& s) { s.prefs.language = AppLanguage::japanese; });
  EXPECT_TRUE(marked("choice-language-japanese-mark"));
  // The open sheet is also reworded at once: the system entry is now in Japanese.
  EXPECT_EQ(text("choice-language-system-title"), VantorL10n::l10n(appLocale(AppLanguage::japanese)).languageSystem());
}

TEST_F(SettingsPageTest, DeniedNotificationsShowTheRowUntilTheSystemAllowsThemAgain) {
  build();
  EXPECT_FALSE(visible("settings-notifications-denied"));
  // The engine found the permission denied while notifications were on: it turns them off.
  publish([](EngineState& s) {
    s.prefs.notificationsEnabled = false;
    s.notificationsBlockedBySystem = true;
  });
  EXPECT_FALSE(ui.property("settings-notifications-switch", "value").toBool());
  ASSERT_TRUE(visible("settings-notifications-denied"));
  EXPECT_EQ(text("settings-notifications-denied-title"), settingsZh().settingsNotificationsDenied());
  ui.click("settings-notifications-denied");
  EXPECT_EQ(engine.script.openNotificationSettings.calls(), 1);

  // Allowed again in the system: the next visit reconciles, and the engine clears the flag.
  ui.click("nav-home");
  // Earlier visits may have counted already, build's own among them, so the check is for one call
  // more and not for a fixed number.
  const int before = engine.script.reconcileNotifications.calls();
  ui.click("nav-settings");
  EXPECT_EQ(engine.script.reconcileNotifications.calls(), before + 1);
  publish([](EngineState& s) { s.notificationsBlockedBySystem = false; });
  EXPECT_FALSE(visible("settings-notifications-denied"));
  // Getting the permission back only removes the row. Notifications stay off until the user turns
  // them on again.
  EXPECT_FALSE(ui.property("settings-notifications-switch", "value").toBool());
}

// The cards below the first screen are made after the rest: once in, they stand
// under the footnote in their order, and Tab walks into them from the last switch above.
TEST_F(SettingsPageTest, TheCardsBelowTheFirstScreenFollowInTheirPlaceAndTabOrder) {
  build();
  const auto topOf = [&](const char* name) {
    QQuickItem* item = ui.find(name);
    // A missing item gives -1, which places it above everything on the page, so a lower card that
    // was not made fails the comparison.
    return item != nullptr ? item->mapToScene(QPointF()).y() : -1.0;
  };
  EXPECT_GT(topOf("settings-check"), topOf("settings-notifications-footnote"));
  EXPECT_GT(topOf("settings-about"), topOf("settings-terminal-proxy"));
  // Begins on the last switch above the late cards. The hidden denied row must not take a stop
  // between them.
  ui.find("settings-notifications-switch")->forceActiveFocus(Qt::TabFocusReason);
  for (const char* next : {"settings-check", "settings-terminal-proxy", "settings-about"}) {
    ui.key(Qt::Key_Tab);
    EXPECT_EQ(ui.window().activeFocusItem()->objectName(), QString::fromLatin1(next));
  }
}

TEST_F(SettingsPageTest, TabReachesEveryRowAndSwitchAndSpaceOrEnterActs) {
  build();
  QStringList reached;
  // Stops at the first settings item met twice, when the focus has gone full circle; 60 is only a
  // limit in case it never does. Items outside the page are passed over.
  for (int i = 0; i < 60; ++i) {
    ui.key(Qt::Key_Tab);
    QQuickItem* focus = ui.window().activeFocusItem();
    if (focus != nullptr && focus->objectName().startsWith(QStringLiteral("settings-"))) {
      if (reached.contains(focus->objectName())) break;
      reached.append(focus->objectName());
    }
  }
  // Rows that hold a switch are reached through the switch, so it is the switch's name that is
  // listed for them.
  for (const char* name : {"settings-method", "settings-launch-at-login-switch", "settings-auto-connect-switch",
                           "settings-close", "settings-appearance", "settings-language", "settings-rules",
                           "settings-notifications-switch", "settings-check", "settings-terminal-proxy",
                           "settings-about"}) {
    EXPECT_TRUE(reached.contains(QString::fromLatin1(name))) << name;
  }
  ui.find("settings-auto-connect-switch")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Space);
  ui.key(Qt::Key_Return);
  // Both presses send true, because no state is published between them and the switch therefore
  // still shows off.
  EXPECT_EQ(engine.autoConnects, (QList<bool>{true, true}));

  ui.find("settings-appearance")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Return);
  ASSERT_EQ(ui.sheets().depth(), 1);
  // The whole choice can be made by keyboard: Enter opened the sheet, and Space on an entry sends
  // the command and closes it.
  ui.find("choice-theme-dark")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Space);
  EXPECT_EQ(engine.appearances, QList{Appearance::dark});
  EXPECT_EQ(ui.sheets().depth(), 0);
}

// ---- Terminal proxy ------------------------------------------------------------------

class TerminalProxyTest : public SettingsPageTest {
 protected:
  // Tall enough for the terminal-proxy row, which is below the fold at 840.
  TerminalProxyTest() : SettingsPageTest({1040, 1300}) {}

  // Puts the quick method in a connected state with the given port, or with none.
  void quickConnected(std::optional<int> port) {
    // The port is held by the engine and not by the published state, so it is set first and is in
    // place when the change is announced.
    engine.proxyPort = port;
    publish([](EngineState& s) {
      s.prefs.tunnelMethod = TunnelMethod::quick;
      s.phase = DisplayPhase::connected;
    });
  }
  void openSheet() {
    ui.click("settings-terminal-proxy");
    // Stops only this helper when it fails, not the test that called it.
    ASSERT_EQ(ui.sheets().depth(), 1);
  }
};

TEST_F(TerminalProxyTest, TunConnectedNeedsNothing) {
  build();
  publish([](EngineState& s) {
    s.prefs.tunnelMethod = TunnelMethod::tun;
    s.phase = DisplayPhase::connected;
  });
  EXPECT_EQ(value("settings-terminal-proxy"), settingsZh().terminalProxyTunSummary());
  openSheet();
  EXPECT_EQ(text("terminal-proxy-body-text"), settingsZh().terminalProxyTunBody());
  // TUN needs no proxy commands, so the sheet keeps to its explanation and offers neither an
  // address nor a copy button.
  EXPECT_FALSE(visible("terminal-proxy-address"));
  EXPECT_FALSE(visible("terminal-proxy-copy-posix"));
  ui.click("terminal-proxy-ok");
  EXPECT_EQ(ui.sheets().depth(), 0);
}

TEST_F(TerminalProxyTest, QuickWithoutAUsablePortAsksToConnectFirst) {
  build();
  // Not connected yet: the row gives the same advice as it does for the unusable ports below.
  EXPECT_EQ(value("settings-terminal-proxy"), settingsZh().terminalProxyAfterConnect());
  // No port at all, and the two values just outside the valid range of 1 to 65535.
  for (const std::optional<int> port : {std::optional<int>(), std::optional<int>(0), std::optional<int>(65536)}) {
    // The trace shows -1 for the case without a port.
    SCOPED_TRACE(port.value_or(-1));
    quickConnected(port);
    EXPECT_EQ(value("settings-terminal-proxy"), settingsZh().terminalProxyAfterConnect());
  }
  // Opened while 65536 is still set, so the sheet itself must refuse that port, not just the row.
  openSheet();
  EXPECT_EQ(text("terminal-proxy-body-text"), settingsZh().terminalProxyQuickBody());
  EXPECT_FALSE(visible("terminal-proxy-address"));
}

TEST_F(TerminalProxyTest, QuickConnectedShowsTheCommandsInAFixedPitchFace) {
  ui.setLanguage(AppLanguage::german);
  build();
  publish([](EngineState& s) { s.prefs.language = AppLanguage::german; });
  quickConnected(7890);
  // A usable port turns the row's advice into the address itself.
  EXPECT_EQ(value("settings-terminal-proxy"), QStringLiteral("127.0.0.1:7890"));
  openSheet();
  EXPECT_EQ(text("terminal-proxy-address"), QStringLiteral("127.0.0.1:7890"));
  // Terminals here run a POSIX shell: its command alone, and no fixed-port note.
  EXPECT_EQ(text("terminal-proxy-command-posix"),
            QStringLiteral("export https_proxy=http://127.0.0.1:7890 http_proxy=http://127.0.0.1:7890 "
                           "all_proxy=socks5://127.0.0.1:7890"));
  EXPECT_EQ(ui.property("terminal-proxy-label-posix", "text").toString(), VantorL10n::l10n(appLocale(AppLanguage::german)).terminalProxyShellPosix());
  // Looked up directly, since the commands for other shells must not be created at all; the notes
  // below only have to be out of sight.
  EXPECT_EQ(ui.find("terminal-proxy-command-powerShell"), nullptr);
  EXPECT_EQ(ui.find("terminal-proxy-command-cmd"), nullptr);
  EXPECT_FALSE(visible("terminal-proxy-mac-port-note"));
  EXPECT_FALSE(visible("terminal-proxy-needs-connection"));
  // A fixed-pitch face installed here, behind the two the commands ask for, every
  // Latin glyph as wide as the next.
  for (const char* name : {"terminal-proxy-address", "terminal-proxy-command-posix"}) {
    const QFont font = ui.property(name, "font").value<QFont>();
    // QFontInfo reports the face actually in use, not the one requested, so this check depends on
    // the fonts installed where the tests run.
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans Mono")) << name;
    const QFontMetricsF metrics(font);
    // Four narrow letters measure the same as four wide ones only in a fixed-pitch face.
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("WWWW")))
        << name;
  }
}

TEST_F(TerminalProxyTest, ACommandStaysOnOneLineAndScrollsWhenTheBoxIsNarrower) {
  build();
  quickConnected(7890);
  openSheet();
  QQuickItem* command = ui.find("terminal-proxy-command-posix");
  QQuickItem* scroller = ui.find("terminal-proxy-command-posix-scroller");
  ASSERT_NE(command, nullptr);
  ASSERT_NE(scroller, nullptr);
  // Never cut inside a part ("127.0.0 / .1:7890" or after "http://").
  EXPECT_EQ(command->property("lineCount").toInt(), 1);
  // The implicit width is what the command needs on a single line, whatever the width of the box
  // around it.
  const double full = command->implicitWidth();
  // Makes sure that this window really leaves the command too long for its box; otherwise the
  // scrolling checks would prove nothing.
  EXPECT_GT(full, scroller->width());
  EXPECT_EQ(scroller->property("contentWidth").toDouble(), full);
  EXPECT_EQ(scroller->property("contentX").toDouble(), 0);  // the command's start in view
  // Selecting to the end brings the end into view.
  QMetaObject::invokeMethod(command, "selectAll");
  ui.settle();
  EXPECT_GT(scroller->property("contentX").toDouble(), 0);
  // Scrolling must not shorten the selection: it still covers the whole command.
  EXPECT_EQ(command->property("selectedText").toString(), text("terminal-proxy-command-posix"));
  // The address fits and does not scroll.
  EXPECT_EQ(ui.property("terminal-proxy-address-scroller", "contentX").toDouble(), 0);
  EXPECT_LE(ui.find("terminal-proxy-address")->implicitWidth(), ui.find("terminal-proxy-address-scroller")->width());
}

TEST_F(TerminalProxyTest, TheMarkLastsTwoSecondsAfterTheLastCopyAndAFailureLeavesIt) {
  build();
  quickConnected(7890);
  openSheet();
  // Reads the button again at each call, because its text changes between the copy and copied
  // wordings.
  const auto label = [&] { return text(QStringLiteral("terminal-proxy-copy-posix")); };
  EXPECT_EQ(label(), settingsZh().terminalProxyCopy());
  ui.click("terminal-proxy-copy-posix");
  EXPECT_EQ(label(), settingsZh().terminalProxyCopied());
  EXPECT_EQ(clipboard.held, QStringLiteral("export https_proxy=http://127.0.0.1:7890 http_proxy=http://127.0.0.1:7890 "
                                           "all_proxy=socks5://127.0.0.1:7890"));
  advance(1500ms);
  ui.click("terminal-proxy-copy-posix");  // restarts the two seconds
  // Now 3499 ms after the first copy but 1999 ms after the second. Without the restart the mark
  // would have gone at 2000 ms; with it, one millisecond more ends it.
  advance(1999ms);
  EXPECT_EQ(label(), settingsZh().terminalProxyCopied());
  advance(1ms);
  EXPECT_EQ(label(), settingsZh().terminalProxyCopy());

  ui.click("terminal-proxy-copy-posix");
  // The copy just before this has set the mark again. The failed attempt must then show its own
  // note without taking away the mark of the copy that worked.
  clipboard.fail = true;
  ui.click("terminal-proxy-copy-posix");
  EXPECT_TRUE(visible("terminal-proxy-copy-failed"));
  EXPECT_EQ(label(), settingsZh().terminalProxyCopied());
  clipboard.fail = false;
  ui.click("terminal-proxy-copy-posix");
  // The next copy that succeeds clears the failure note.
  EXPECT_FALSE(visible("terminal-proxy-copy-failed"));
}

TEST_F(TerminalProxyTest, TheSheetShowsTheCommandsOnceAQuickConnectionComesUp) {
  build();
  // Opened before there is a connection, so the explanation has to give way to the commands while
  // the sheet stays open.
  openSheet();
  EXPECT_TRUE(visible("terminal-proxy-body-text"));
  quickConnected(7890);
  EXPECT_FALSE(visible("terminal-proxy-body-text"));
  EXPECT_EQ(text("terminal-proxy-address"), QStringLiteral("127.0.0.1:7890"));
  // Copy buttons and the acknowledge button are reached by Tab and act on Enter.
  ui.find("terminal-proxy-copy-posix")->forceActiveFocus(Qt::TabFocusReason);
  ui.key(Qt::Key_Return);
  // One press of Enter makes exactly one copy.
  EXPECT_EQ(clipboard.copies.size(), 1);
}

}  // namespace
}  // namespace vantor
