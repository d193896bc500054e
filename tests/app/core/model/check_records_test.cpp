/*
 * Pins down the plain records behind a connection check and the hint for using the local proxy
 * from a terminal. A report holds four rows and a phase, and reduces them to one sentence and a
 * finished flag; the line facts and the proxy view are derived from their inputs in the same way,
 * with no state shared between tests. The larger tests walk tables whose entries carry a reason,
 * which is printed when that entry fails.
 */
#include <gtest/gtest.h>

#include "core/model/check_row.h"
#include "core/contracts/connection_check_context.h"
#include "core/model/connection_check_report.h"
#include "core/model/terminal_proxy_view.h"

using namespace vantor;

namespace {

// Varies just what the summary depends on, state, advice and priority. The texts "d" and "c" are
// fixed so that a summary built from either of them would stand out as wrong.
CheckRow row(CheckRowState state, std::optional<QString> advice = std::nullopt, int priority = 0) {
  return CheckRow{state, QStringLiteral("d"), std::move(advice), priority, QStringLiteral("c"), std::nullopt};
}

const CheckRow kPassed = row(CheckRowState::passed);

}  // namespace

TEST(ConnectionCheckReport, Summarize) {
  using S = CheckRowState;
  struct Case {
    const char* why;
    CheckPhase phase;
    QList<CheckRow> rows;
    QString expected;
  };
  // Advice is taken from failed or warning rows, and the lowest priority number wins whatever the
  // state: a warning at 5 beats a failure at 10. At 3 against 3 the earlier row wins. The passed
  // row at -1 would win on number alone, so its state must be checked first. Without usable
  // advice, the phase and the row states pick a fixed sentence, and one skipped row is enough to
  // lose the "all normal" one.
  const Case cases[] = {
      {"failed row without advice", CheckPhase::connected, {row(S::failed), kPassed, kPassed, kPassed},
       QStringLiteral("可以先检查这些地方")},
      {"empty advice does not count", CheckPhase::connected, {row(S::failed, QString()), kPassed, kPassed, kPassed},
       QStringLiteral("可以先检查这些地方")},
      {"equal priority: earlier row", CheckPhase::failed,
       {kPassed, row(S::failed, QStringLiteral("A"), 3), row(S::failed, QStringLiteral("B"), 3), kPassed},
       QStringLiteral("A")},
      {"warning with lower priority wins", CheckPhase::connected,
       {row(S::failed, QStringLiteral("F"), 10), row(S::warning, QStringLiteral("W"), 5), kPassed, kPassed},
       QStringLiteral("W")},
      {"advice of a passed row is ignored", CheckPhase::connected,
       {row(S::passed, QStringLiteral("P"), -1), row(S::warning, QStringLiteral("W"), 9), kPassed, kPassed},
       QStringLiteral("W")},
      {"all passed, connected", CheckPhase::connected, {kPassed, kPassed, kPassed, kPassed},
       QStringLiteral("当前连接状态正常")},
      {"all passed, disconnected", CheckPhase::disconnected, {kPassed, kPassed, kPassed, kPassed},
       QStringLiteral("没发现问题，可以连接")},
      {"all passed, failed", CheckPhase::failed, {kPassed, kPassed, kPassed, kPassed},
       QStringLiteral("没发现问题，可以连接")},
      {"all passed, disconnecting", CheckPhase::disconnecting, {kPassed, kPassed, kPassed, kPassed},
       QStringLiteral("可以先检查这些地方")},
      {"connecting", CheckPhase::connecting, {row(S::running), kPassed, row(S::skipped), kPassed},
       QStringLiteral("正在连接，连上后可以再检查一次")},
      {"skipped row while connected", CheckPhase::connected, {kPassed, row(S::skipped), kPassed, kPassed},
       QStringLiteral("可以先检查这些地方")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ConnectionCheckReport::summarize(c.phase, c.rows), c.expected);
  }
}

TEST(ConnectionCheckReport, FinishedCopyWithAndRows) {
  ConnectionCheckReport report{kPassed, kPassed, kPassed, kPassed, CheckPhase::connected, true};
  EXPECT_FALSE(report.finished());  // pending is never finished
  EXPECT_EQ(report.summary(), QStringLiteral("当前连接状态正常"));

  const CheckRow proxyRow = row(CheckRowState::warning, QStringLiteral("换一条线路"), 2);
  // Members left out of the braces keep the report's own values, so the phase stays connected
  // while the proxy row and the pending flag change.
  const ConnectionCheckReport done = report.copyWith({.proxy = proxyRow, .pending = false});
  EXPECT_TRUE(done.finished());
  // List equality depends on order, so this also fixes the proxy row as the last of the four.
  EXPECT_EQ(done.rows(), (QList<CheckRow>{kPassed, kPassed, kPassed, proxyRow}));
  EXPECT_EQ(done.phase, CheckPhase::connected);
  EXPECT_EQ(done.summary(), QStringLiteral("换一条线路"));
  // Pending is already false here, so the single waiting row alone makes the report unfinished.
  EXPECT_FALSE(done.copyWith({.localNetwork = row(CheckRowState::waiting)}).finished());

  EXPECT_EQ(CheckRow::skippedRow(), (CheckRow{CheckRowState::skipped, QString(), std::nullopt, 0, QString(), std::nullopt}));
  // An empty text still leaves its comma and space behind, while an empty code adds nothing; the
  // failed row below shows the code as a third part.
  EXPECT_EQ(CheckRow::skippedRow().toString(), QStringLiteral("CheckRow(skipped, )"));
  EXPECT_EQ((CheckRow{CheckRowState::failed, QStringLiteral("没有网络"), {}, 1, QStringLiteral("net.none")}).toString(),
            QStringLiteral("CheckRow(failed, 没有网络, net.none)"));
}

TEST(CheckLineFacts, TargetConnectableNeedsTheTagAmongTheNodes) {
  CheckLineFacts facts{.nodes = {CheckNode{QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("S1")}}};
  EXPECT_FALSE(facts.targetConnectable());
  // A tag that is set but matches no node must fail just as an unset one does. The sole node has
  // tag "a", so "b" is refused and "a" accepted.
  facts.targetTag = QStringLiteral("b");
  EXPECT_FALSE(facts.targetConnectable());
  facts.targetTag = QStringLiteral("a");
  EXPECT_TRUE(facts.targetConnectable());
}

TEST(TerminalProxyView, Resolve) {
  using St = TerminalProxyStatus;
  const QList<TerminalShell> win = {TerminalShell::powerShell, TerminalShell::cmd};
  struct Case {
    const char* why;
    // Same order as the arguments of resolve. Four bools in a row are easy to swap without a
    // compile error, so keep the two in step.
    bool connected, mac, quick, windows;
    std::optional<int> port;
    std::optional<TerminalProxyView> expected;
  };
  // On Windows outside quick mode the given 7890 is dropped, as no proxy is needed. In quick mode
  // ready takes both a connection and a port from 1 to 65535, so 0 and 65536 fall back to
  // needsConnection without a port. On macOS the port is 12450 whatever was passed in, and is
  // shown even while disconnected. Other platforms get no view at all.
  const Case cases[] = {
      {"windows tun", true, false, false, true, 7890, TerminalProxyView{St::notNeededInTun, std::nullopt, win, false}},
      {"windows quick, port 0", true, false, true, true, 0, TerminalProxyView{St::needsConnection, std::nullopt, win, false}},
      {"windows quick, port 65535", true, false, true, true, 65535, TerminalProxyView{St::ready, 65535, win, false}},
      {"windows quick, port 65536", true, false, true, true, 65536,
       TerminalProxyView{St::needsConnection, std::nullopt, win, false}},
      {"windows quick, no port", true, false, true, true, std::nullopt,
       TerminalProxyView{St::needsConnection, std::nullopt, win, false}},
      {"windows quick, disconnected", false, false, true, true, 7890,
       TerminalProxyView{St::needsConnection, std::nullopt, win, false}},
      {"macOS connected", true, true, false, false, std::nullopt,
       TerminalProxyView{St::ready, 12450, {TerminalShell::posix}, true}},
      {"macOS disconnected", false, true, true, false, 7890,
       TerminalProxyView{St::needsConnection, 12450, {TerminalShell::posix}, true}},
      {"other platform", true, false, true, false, 7890, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(TerminalProxyView::resolve(c.connected, c.mac, c.quick, c.windows, c.port), c.expected);
  }
  EXPECT_EQ((TerminalProxyView{St::ready, 7890, win, false}).address(), QStringLiteral("127.0.0.1:7890"));
  EXPECT_EQ(TerminalProxyView{}.address(), std::nullopt);
}

TEST(TerminalProxyView, Commands) {
  // The quotes enclose the whole assignment because cmd would otherwise take the space before "&"
  // into the value.
  EXPECT_EQ(TerminalProxyView::command(TerminalShell::cmd, 7890),
            QStringLiteral(R"(set "HTTP_PROXY=http://127.0.0.1:7890" & set "HTTPS_PROXY=http://127.0.0.1:7890")"));
  EXPECT_EQ(TerminalProxyView::command(TerminalShell::powerShell, 7890),
            QStringLiteral(R"($env:HTTP_PROXY="http://127.0.0.1:7890"; $env:HTTPS_PROXY="http://127.0.0.1:7890")"));
  // Port 1 is the lowest one accepted. The posix form also sets all_proxy, with a socks5 scheme on
  // the same port.
  EXPECT_EQ(TerminalProxyView::command(TerminalShell::posix, 1),
            QStringLiteral("export https_proxy=http://127.0.0.1:1 http_proxy=http://127.0.0.1:1 "
                           "all_proxy=socks5://127.0.0.1:1"));
  // Both sides of the valid range are tried, next to the edge (0 and 65536) and further out; each
  // must give no command instead of one with an unusable port.
  for (int bad : {0, -1, 65536, 70000}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(TerminalProxyView::command(TerminalShell::posix, bad), std::nullopt);
  }
}
