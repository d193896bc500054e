/*
 * Pins how checkSheetView turns an optional connection report and an ended-stream flag into the
 * sheet's headline, row values and button. Tests build a report, often by changing fields of the
 * all-passed one, and compare the view with texts from the English localizations. Report texts
 * stay Chinese until VantorL10n::coreText translates them for the view.
 */
#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "pages/check/check_sheet_view.h"

namespace vantor {
namespace {

const std::optional<UiLocale> kEnglish = UiLocale(QStringLiteral("en"));
const AppLocalizations& checkEn() { return VantorL10n::l10n(kEnglish); }

CheckRow row(CheckRowState state, const QString& detail = QString()) { return CheckRow{state, detail}; }

// The baseline is a finished check; tests overwrite single fields of the returned copy to reach
// the states in between.
ConnectionCheckReport allPassed() {
  ConnectionCheckReport r;
  r.phase = CheckPhase::connected;
  r.localNetwork = row(CheckRowState::passed, QStringLiteral("网络正常"));
  r.subscriptions = row(CheckRowState::passed, QStringLiteral("订阅正常"));
  r.currentNode = row(CheckRowState::passed, QStringLiteral("节点正常"));
  r.proxy = row(CheckRowState::passed, QStringLiteral("代理正常"));
  return r;
}

TEST(CheckSheetView, IntroductionBeforeTheFirstStart) {
  // An absent report, not an empty one, stands for a check that has never run.
  const auto view = checkSheetView(kEnglish, std::nullopt, false);
  EXPECT_EQ(view.headline, checkEn().checkIntro());
  EXPECT_EQ(view.rowValues, QStringList(3, checkEn().checkWaiting()));
  EXPECT_FALSE(view.showsProxyRow());
  EXPECT_EQ(view.button, checkEn().checkStart());
  EXPECT_TRUE(view.buttonEnabled);
}

TEST(CheckSheetView, StartingReportShowsThreeRowsChecking) {
  const auto view = checkSheetView(kEnglish, checkStartingReport(), false);
  EXPECT_EQ(view.headline, checkEn().checkRunning());
  EXPECT_EQ(view.rowValues, QStringList(3, checkEn().checkRowChecking()));
  EXPECT_EQ(view.button, checkEn().checkRowChecking());
  EXPECT_FALSE(view.buttonEnabled);
}

TEST(CheckSheetView, FinishedReportShowsSummaryAndProxyRow) {
  const auto report = allPassed();
  const auto view = checkSheetView(kEnglish, report, false);
  EXPECT_EQ(view.headline, VantorL10n::coreText(kEnglish, QStringLiteral("当前连接状态正常")));
  // Without this check, a coreText that handed its input back untranslated would still satisfy the
  // comparison above.
  EXPECT_NE(view.headline, QStringLiteral("当前连接状态正常"));
  // Asserted, because the next check reads a fourth value that must exist first.
  ASSERT_TRUE(view.showsProxyRow());
  EXPECT_EQ(view.rowValues[3], VantorL10n::coreText(kEnglish, QStringLiteral("代理正常")));
  EXPECT_EQ(view.button, checkEn().checkRerun());
  EXPECT_TRUE(view.buttonEnabled);
}

TEST(CheckSheetView, PendingReportKeepsRunning) {
  auto report = allPassed();
  // The pending flag outweighs the three passed rows, so the button stays disabled.
  report.pending = true;
  report.proxy = row(CheckRowState::waiting);
  const auto view = checkSheetView(kEnglish, report, false);
  EXPECT_EQ(view.headline, checkEn().checkRunning());
  EXPECT_FALSE(view.showsProxyRow());
  EXPECT_FALSE(view.buttonEnabled);
}

TEST(CheckSheetView, AnEndedStreamEndsTheCheckWithRowsLeftRunning) {
  auto report = allPassed();
  report.currentNode = row(CheckRowState::running);
  report.proxy = row(CheckRowState::waiting);
  ASSERT_FALSE(report.finished());
  // The true flag ends the check although the report is unfinished: the running node row reads as
  // waiting and the button offers a rerun instead of staying disabled.
  const auto view = checkSheetView(kEnglish, report, true);
  EXPECT_EQ(view.headline, VantorL10n::coreText(kEnglish, report.summary()));
  EXPECT_EQ(view.rowValues[2], checkEn().checkWaiting());
  EXPECT_TRUE(view.showsProxyRow());
  EXPECT_EQ(view.button, checkEn().checkRerun());
  EXPECT_TRUE(view.buttonEnabled);
}

}  // namespace
}  // namespace vantor
