/*
 * Checks the texts and rules behind the settings rows and the terminal proxy row, without building
 * any UI. The row functions are pure lookups: they take a localization table plus a value and are
 * compared with the table's own entry, so a reworded translation does not break them. The terminal
 * proxy cases go from phase, method, platform and port to a view, and from that view to its detail
 * text, shells and commands. The copy mark is the one stateful piece; its tests drive it with a
 * fake clock and count its change callbacks.
 */
#include <gtest/gtest.h>

#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "pages/settings/settings_rows.h"
#include "pages/settings/terminal_proxy_rules.h"
#include "support/fake_clock.h"

namespace vantor {
namespace {

using ui::ConnectionMethod;
using ui::ConnectionPhase;

const AppLocalizations& settingsEn() { return lookupAppLocalizations(UiLocale(QStringLiteral("en"))); }

TEST(SettingsRows, ValuesFollowTheControllerState) {
  const auto& l = settingsEn();
  EXPECT_EQ(connectionMethodValue(l, ConnectionMethod::tun), l.methodTun());
  EXPECT_EQ(connectionMethodValue(l, ConnectionMethod::quick), l.methodQuick());
  EXPECT_EQ(closeBehaviourValue(l, true), l.closeKeepRunning());
  EXPECT_EQ(closeBehaviourValue(l, false), l.quitApp());
  EXPECT_EQ(themeModeValue(l, ui::ThemeMode::system), l.themeSystem());
  EXPECT_EQ(themeModeValue(l, ui::ThemeMode::light), l.themeLight());
  EXPECT_EQ(themeModeValue(l, ui::ThemeMode::dark), l.themeDark());
  EXPECT_EQ(ruleSourceValue(l, ui::RuleSource::system), l.rulesSystem());
  EXPECT_EQ(ruleSourceValue(l, ui::RuleSource::custom), l.rulesCustom());
}

// The two flags are separate because macOS splits them: it has the desktop group but no method
// row, while Windows has both and the phones neither.
TEST(SettingsRows, DesktopRowsDependOnThePlatform) {
  struct Case {
    VantorPlatform platform;
    bool desktopGroup;
    bool methodRow;
  } cases[] = {{VantorPlatform::windows, true, true},
               {VantorPlatform::macos, true, false},
               {VantorPlatform::android, false, false},
               {VantorPlatform::ios, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(settingsHasDesktopGroup(c.platform), c.desktopGroup) << int(c.platform);
    EXPECT_EQ(settingsHasMethodRow(c.platform), c.methodRow) << int(c.platform);
  }
}

TEST(SettingsRows, LanguageSheetListsElevenEntriesByNativeName) {
  const auto& choices = settingsLanguageChoices();
  ASSERT_EQ(choices.size(), 11);
  EXPECT_EQ(choices.front(), AppLanguage::system);
  EXPECT_EQ(choices.back(), AppLanguage::russian);
  // Position and enum value must agree, 0 to 10 for the eleven entries. The label checks below
  // rely on it when they pick a language by index.
  for (int i = 0; i < choices.size(); ++i) EXPECT_EQ(int(choices[i]), i);  // the declared order
  QStringList labels;
  for (AppLanguage language : choices) labels << appLanguageLabel(language, settingsEn());
  // The language names are expected in their own script even though the English table is passed
  // in; only the system entry is taken from that table.
  EXPECT_EQ(labels[3], QStringLiteral("English"));
  EXPECT_EQ(labels[1], QStringLiteral("简体中文"));
  EXPECT_EQ(labels.front(), settingsEn().languageSystem());
}

// In quick mode an address appears only when the phase is connected and the port is usable. TUN
// shows its own summary even though a port is given, so the method is decided before the port
// matters.
TEST(TerminalProxyRules, RowValueOnWindows) {
  const auto& l = settingsEn();
  struct Case {
    const char* name;
    ConnectionPhase phase;
    ConnectionMethod method;
    // Three ways of having no usable port are covered: none at all, 0, and 65536, which is one
    // above the largest TCP port, 65535. Each one falls back to the text shown before connecting.
    std::optional<int> port;
    QString detail;
  } cases[] = {
      {"tun, connected", ConnectionPhase::connected, ConnectionMethod::tun, 7890, l.terminalProxyTunSummary()},
      {"quick, not connected", ConnectionPhase::disconnected, ConnectionMethod::quick, 7890,
       l.terminalProxyAfterConnect()},
      {"quick, connecting", ConnectionPhase::connecting, ConnectionMethod::quick, 7890, l.terminalProxyAfterConnect()},
      {"quick, connected", ConnectionPhase::connected, ConnectionMethod::quick, 7890, QStringLiteral("127.0.0.1:7890")},
      {"quick, connected, no port", ConnectionPhase::connected, ConnectionMethod::quick, std::nullopt,
       l.terminalProxyAfterConnect()},
      {"quick, connected, port 0", ConnectionPhase::connected, ConnectionMethod::quick, 0,
       l.terminalProxyAfterConnect()},
      {"quick, connected, port 65536", ConnectionPhase::connected, ConnectionMethod::quick, 65536,
       l.terminalProxyAfterConnect()},
  };
  for (const auto& c : cases) {
    const auto view = terminalProxyViewOf(c.phase, c.method, VantorPlatform::windows, c.port);
    // The view is optional, so this has to stop the test before the next line dereferences it.
    ASSERT_TRUE(view) << c.name;
    EXPECT_EQ(terminalProxyDetail(l, *view), c.detail) << c.name;
  }
}

TEST(TerminalProxyRules, ReadyViewOffersPowerShellThenCmd) {
  const auto view =
      terminalProxyViewOf(ConnectionPhase::connected, ConnectionMethod::quick, VantorPlatform::windows, 7890);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->status, TerminalProxyStatus::ready);
  // The order is part of the contract, since the lists are compared element by element. The outer
  // parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(view->shells, (QList<TerminalShell>{TerminalShell::powerShell, TerminalShell::cmd}));
  EXPECT_EQ(TerminalProxyView::command(TerminalShell::powerShell, *view->port),
            QStringLiteral(R"($env:HTTP_PROXY="http://127.0.0.1:7890"; $env:HTTPS_PROXY="http://127.0.0.1:7890")"));
  // In cmd the quotes enclose the whole assignment, so the space before the ampersand does not
  // become part of the value.
  EXPECT_EQ(TerminalProxyView::command(TerminalShell::cmd, *view->port),
            QStringLiteral(R"(set "HTTP_PROXY=http://127.0.0.1:7890" & set "HTTPS_PROXY=http://127.0.0.1:7890")"));
}

TEST(TerminalProxyRules, ADesktopWithPosixTerminalsOffersThePosixCommandForTheRunningPort) {
  // The platform is still Windows here; only the extra host terminals argument changes the offer,
  // from PowerShell and cmd to a single POSIX shell.
  const auto ready = terminalProxyViewOf(ConnectionPhase::connected, ConnectionMethod::quick, VantorPlatform::windows,
                                         7890, HostTerminals::posix);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, TerminalProxyStatus::ready);
  // The port is the one passed in, and fixedPort stays false, so the view is tied to the running
  // connection and not to a constant.
  EXPECT_EQ(ready->port, 7890);
  EXPECT_EQ(ready->shells, QList<TerminalShell>{TerminalShell::posix});
  EXPECT_FALSE(ready->fixedPort);
  EXPECT_EQ(terminalCommandFamilies(ready->shells).first(), QStringLiteral("Menlo"));
  // The quick-mode rules stay: TUN needs nothing, no usable port asks to connect first.
  EXPECT_EQ(terminalProxyViewOf(ConnectionPhase::connected, ConnectionMethod::tun, VantorPlatform::windows, 7890,
                                HostTerminals::posix)
                ->status,
            TerminalProxyStatus::notNeededInTun);
  // Port 0 is dropped from the view instead of being carried along, so a reader of the port finds
  // it empty and cannot build a command with 0.
  const auto waiting = terminalProxyViewOf(ConnectionPhase::connected, ConnectionMethod::quick,
                                           VantorPlatform::windows, 0, HostTerminals::posix);
  EXPECT_EQ(waiting->status, TerminalProxyStatus::needsConnection);
  EXPECT_FALSE(waiting->port);
}

TEST(TerminalProxyRules, OtherPlatforms) {
  EXPECT_FALSE(terminalProxyViewOf(ConnectionPhase::connected, ConnectionMethod::quick, VantorPlatform::android, 7890));
  const auto mac = terminalProxyViewOf(ConnectionPhase::disconnected, ConnectionMethod::tun, VantorPlatform::macos, {});
  ASSERT_TRUE(mac);
  EXPECT_EQ(terminalProxyDetail(settingsEn(), *mac), settingsEn().terminalProxyAddressAfterConnect(QStringLiteral("127.0.0.1:12450")));
  EXPECT_EQ(terminalCommandFamilies(mac->shells).first(), QStringLiteral("Menlo"));
}

TEST(TerminalProxyRules, ShellLabels) {
  // The PowerShell label is the same in the four languages tried, while the cmd label comes from
  // each language's own table.
  for (const char* code : {"zh", "en", "ja", "ru"}) {
    const auto& l = lookupAppLocalizations(UiLocale(QString::fromLatin1(code)));
    EXPECT_EQ(terminalShellLabel(l, TerminalShell::powerShell), QStringLiteral("PowerShell")) << code;
    EXPECT_EQ(terminalShellLabel(l, TerminalShell::cmd), l.terminalProxyShellCmd()) << code;
  }
}

TEST(TerminalProxyRules, CommandFamiliesEndOnAnInstalledMonospace) {
  const QStringList families = terminalCommandFamilies({TerminalShell::powerShell, TerminalShell::cmd});
  // The order is the fallback order. With PowerShell and cmd Consolas leads, whereas the POSIX
  // lists checked above begin with Menlo.
  EXPECT_EQ(families, (QStringList{QStringLiteral("Consolas"), QStringLiteral("Menlo"),
                                   QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono"),
                                   QStringLiteral("Noto Sans Mono CJK SC")}));
}

// Declaration order matters: the mark takes the clock and its callback writes the counter, so both
// must be constructed before it and destroyed after it.
class TerminalProxyCopyMarkTest : public ::testing::Test {
 protected:
  test::FakeClock m_clock;
  int m_changes = 0;
  TerminalProxyCopyMark m_mark{m_clock, [this] { ++m_changes; }};
};

// The first copy happens at 0 ms and the second at 1500 ms, so the mark must last until 3500 ms.
// Had the first timer kept running, it would have cleared the mark at 2000 ms, and the check at
// 3499 ms would fail.
TEST_F(TerminalProxyCopyMarkTest, SecondCopyMovesTheMarkAndRestartsTwoSeconds) {
  m_mark.recordCopy(TerminalShell::cmd, true);
  EXPECT_EQ(m_mark.copiedShell(), TerminalShell::cmd);
  m_clock.advance(std::chrono::milliseconds(1500));
  m_mark.recordCopy(TerminalShell::powerShell, true);
  EXPECT_EQ(m_mark.copiedShell(), TerminalShell::powerShell);
  m_clock.advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(m_mark.copiedShell(), TerminalShell::powerShell);
  m_clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(m_mark.copiedShell());
  // Three changes: the first copy, the move to the other shell, and the expiry.
  EXPECT_EQ(m_changes, 3);
}

TEST_F(TerminalProxyCopyMarkTest, FailedCopyKeepsTheMarkUntilTheNextGoodCopy) {
  m_mark.recordCopy(TerminalShell::cmd, true);
  m_clock.advance(std::chrono::milliseconds(1000));
  // The failure at 1000 ms names another shell, yet the mark stays on cmd, the last one really
  // copied. The failure flag is held next to the mark, not in place of it.
  m_mark.recordCopy(TerminalShell::powerShell, false);
  EXPECT_TRUE(m_mark.copyFailed());
  EXPECT_EQ(m_mark.copiedShell(), TerminalShell::cmd);
  // The failure did not restart the timer.
  m_clock.advance(std::chrono::milliseconds(1000));
  EXPECT_FALSE(m_mark.copiedShell());
  // Expiry at 2000 ms clears the mark only. The failure flag has no timer and goes away with the
  // next successful copy.
  EXPECT_TRUE(m_mark.copyFailed());
  m_mark.recordCopy(TerminalShell::powerShell, true);
  EXPECT_FALSE(m_mark.copyFailed());
  EXPECT_EQ(m_mark.copiedShell(), TerminalShell::powerShell);
}

// Closing must cancel the running two seconds and also turn later calls into no-ops, so that the
// callback cannot reach an owner that has finished with the mark.
TEST_F(TerminalProxyCopyMarkTest, ClosingStopsEveryChange) {
  m_mark.recordCopy(TerminalShell::cmd, true);
  const int before = m_changes;
  m_mark.close();
  m_clock.advance(std::chrono::milliseconds(5000));
  m_mark.recordCopy(TerminalShell::powerShell, false);
  EXPECT_EQ(m_changes, before);
  EXPECT_FALSE(m_mark.copyFailed());
}

}  // namespace
}  // namespace vantor
