// A user's journeys through the whole client: its window driven by clicks and
// keys, the stand-in helper and kernel, a provider over HTTPS, two SOCKS5
// upstreams and a target that tells which upstream a request came through.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDir>
#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdlib>
#include <map>
#include <string>

#include "journeys/journey_fixture.h"
#include "support/qt_printers.h"

namespace vantor::test {
namespace {

using Journey = JourneyTest;

const QString kQuit = QStringLiteral("退出岫珀");

TEST_F(Journey, FirstStartAddsASubscriptionByLinkAndListsItsServers) {
  ASSERT_TRUE(startClient());
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  EXPECT_GE(subscriptionFetches(), 1);
  gone(QStringLiteral("home-empty"));
  EXPECT_EQ(read(a, QStringLiteral("text")), kNodeA);
  EXPECT_EQ(read(b, QStringLiteral("text")), kNodeB);
  // The subscriptions page lists it as one package.
  click(QStringLiteral("nav-subscriptions"));
  wait(QStringLiteral("subs-card-0"));
  gone(QStringLiteral("subs-empty"));
}

// A subscription's update interval, chosen in its detail sheet: the choice closes the
// interval sheet, the detail shows it, and it outlives a reopening of the detail.
TEST_F(Journey, AnUpdateIntervalChosenInTheDetailSheetIsShownAndKept) {
  ASSERT_TRUE(startClient());
  ASSERT_FALSE(addSubscriptionByLink().first.isEmpty());
  click(QStringLiteral("nav-subscriptions"));
  click(QStringLiteral("subs-card-0"));
  wait(QStringLiteral("detail-frequency"));
  const QString before = read(QStringLiteral("detail-frequency"), QStringLiteral("value"));
  click(QStringLiteral("detail-frequency"));
  wait(QStringLiteral("interval-6"));
  click(QStringLiteral("interval-6"));
  gone(QStringLiteral("interval-6"));
  const QString chosen = read(QStringLiteral("detail-frequency"), QStringLiteral("value"));
  EXPECT_NE(chosen, before);
  EXPECT_TRUE(chosen.contains(u'6')) << chosen.toStdString();
  closeSheetsDownTo(0);
  click(QStringLiteral("subs-card-0"));
  wait(QStringLiteral("detail-frequency"));
  EXPECT_EQ(read(QStringLiteral("detail-frequency"), QStringLiteral("value")), chosen);
}

TEST_F(Journey, QuickModeCarriesRequestsThroughTheChosenNodeAndFollowsSwitchesOfNodeAndMode) {
  ASSERT_TRUE(startClient());
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  click(a);
  wait(a + QStringLiteral("-tick"));
  connectInQuickMode();
  EXPECT_EQ(requestThroughSystemProxy(), kAddressA);
  EXPECT_EQ(kernelMode(), QStringLiteral("rule"));

  click(b);
  wait(b + QStringLiteral("-tick"));
  EXPECT_EQ(requestThroughSystemProxy(), kAddressB);

  click(QStringLiteral("home-routing-segment-option-1"));
  wait(QStringLiteral("home-routing-segment"), {QStringLiteral("current=global")});
  gone(QStringLiteral("home-rules-link"));
  ASSERT_TRUE(waitForKernelLine(QStringLiteral("quick mode: mode global"), 1));
  EXPECT_EQ(kernelMode(), QStringLiteral("global"));
  EXPECT_EQ(requestThroughSystemProxy(), kAddressB);
  click(QStringLiteral("home-routing-segment-option-0"));
  wait(QStringLiteral("home-routing-segment"), {QStringLiteral("current=smart")});
  wait(QStringLiteral("home-rules-link"));
  ASSERT_TRUE(waitForKernelLine(QStringLiteral("quick mode: mode rule"), 1));
  EXPECT_EQ(kernelMode(), QStringLiteral("rule"));
  EXPECT_EQ(requestThroughSystemProxy(), kAddressB);
}

// Commands copied into a terminal and applications set by hand keep working
// after a reconnect: the connections the last kernel served are still closing
// on its port, and quick mode takes the same port again.
TEST_F(Journey, QuickModeKeepsItsPortWhenItReconnectsAfterTraffic) {
  ASSERT_TRUE(startClient());
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  click(a);
  connectInQuickMode();
  const std::optional<int> port = proxyPort();
  ASSERT_TRUE(port.has_value());
  // The first free candidate; another client on this machine may hold 36500.
  EXPECT_GE(*port, 36500);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(requestThroughSystemProxy(), kAddressA);

  const int downs = appLogCount(QStringLiteral("disconnect: confirmed"));
  click(QStringLiteral("home-switch"));
  wait(QStringLiteral("home-switch"), {QStringLiteral("value=false")});
  ASSERT_TRUE(waitForAppLog(QStringLiteral("disconnect: confirmed"), downs + 1));
  ASSERT_FALSE(proxyPort().has_value());
  click(QStringLiteral("home-switch"));
  wait(QStringLiteral("home-switch"), {QStringLiteral("value=true")});
  // The app log starts anew with each connection: the proxy tells it is up.
  ASSERT_TRUE(waitForProxyPort());
  EXPECT_EQ(proxyPort(), port);
  EXPECT_EQ(requestThroughSystemProxy(), kAddressA);
}

TEST_F(Journey, SpeedTestShowsEachServersLatencyAndRetestsOne) {
  ASSERT_TRUE(startClient());
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  const int before = targetRequestsFrom(kAddressA);
  click(groupAction(QStringLiteral("-test")));
  wait(a + QStringLiteral("-latency"), {QStringLiteral("testing=true")});
  wait(a + QStringLiteral("-latency"), {QStringLiteral("testing=false"), QStringLiteral("text~ms")});
  wait(b + QStringLiteral("-latency"), {QStringLiteral("testing=false"), QStringLiteral("text~ms")});
  EXPECT_GT(targetRequestsFrom(kAddressA), before);
  EXPECT_GE(targetRequestsFrom(kAddressB), 1);

  // One server again, from its chip.
  const int afterRound = targetRequestsFrom(kAddressA);
  const int fromB = targetRequestsFrom(kAddressB);
  click(a + QStringLiteral("-latency-chip"));
  wait(a + QStringLiteral("-latency"), {QStringLiteral("testing=true")});
  wait(a + QStringLiteral("-latency"), {QStringLiteral("testing=false"), QStringLiteral("text~ms")});
  EXPECT_EQ(targetRequestsFrom(kAddressA), afterRound + 1);
  EXPECT_EQ(targetRequestsFrom(kAddressB), fromB);
}

TEST_F(Journey, ASpeedTestWhileConnectedAgainstUnreachableServersShowsThatItRan) {
  // Every server's test ends at once: its upstream is refused the test URL.
  ASSERT_TRUE(startClient({}, {{QStringLiteral("STANDIN_CORE_URLTEST_URL"), refusedUrl()}}));
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  click(a);
  connectInQuickMode();
  const QString action = groupAction(QStringLiteral("-test"));
  wait(action, {QStringLiteral("busy=false"), QStringLiteral("text=测速")});
  click(action);
  // The action is busy and says so, and the rows show their test running.
  wait(action, {QStringLiteral("busy=true"), QStringLiteral("text=测速中…")});
  wait(a + QStringLiteral("-latency"), {QStringLiteral("testing=true")});
  wait(b + QStringLiteral("-latency"), {QStringLiteral("testing=true")});
  // Then each row gives its verdict and the action is free again.
  wait(a + QStringLiteral("-latency"), {QStringLiteral("testing=false"), QStringLiteral("text=超时")});
  wait(b + QStringLiteral("-latency"), {QStringLiteral("testing=false"), QStringLiteral("text=超时")});
  wait(action, {QStringLiteral("busy=false"), QStringLiteral("text=测速")});
  wait(QStringLiteral("home-switch"), {QStringLiteral("value=true")});
  // The round went through the tunnel and measured both servers.
  ASSERT_TRUE(waitForLatencyLog(QStringLiteral("result: ok=0 failed=2 total=2"))) << latencyLog().toStdString();
  EXPECT_TRUE(latencyLog().contains(QStringLiteral("latency probe (via tunnel)"))) << latencyLog().toStdString();
}

TEST_F(Journey, TheConnectionCheckFromItsSheetGivesEveryRowAVerdict) {
  ASSERT_TRUE(startClient());
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  click(a);
  connectInQuickMode();
  click(QStringLiteral("tool-check"));
  wait(QStringLiteral("check-button"));
  // Before it runs, every row waits.
  const QString waiting = read(QStringLiteral("check-row-network"), QStringLiteral("value"));
  click(QStringLiteral("check-button"));
  // The button waits while the check runs.
  picture(QStringLiteral("check-running.png"), QStringLiteral("check-button"), {QStringLiteral("enabled=false")});
  // The proxy row shows once the check is over.
  wait(QStringLiteral("check-row-proxy"));
  picture(QStringLiteral("check-done.png"), QStringLiteral("check-button"), {QStringLiteral("enabled=true")});
  for (const char* row : {"network", "subscriptions", "server", "proxy"}) {
    const QString value = read(QStringLiteral("check-row-") + QLatin1String(row), QStringLiteral("value"));
    EXPECT_FALSE(value.isEmpty()) << row;
    EXPECT_NE(value, waiting) << row;
  }
}

TEST_F(Journey, TunModeThroughTheHelperConnectsChangesModeWithoutReconnectingSwitchesNodeAndDisconnects) {
  ASSERT_TRUE(startClient());
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  click(a);
  click(QStringLiteral("home-method-segment-option-0"));
  wait(QStringLiteral("home-method-segment"), {QStringLiteral("current=tun")});
  click(QStringLiteral("home-switch"));
  wait(QStringLiteral("home-switch"), {QStringLiteral("value=true")});
  ASSERT_TRUE(waitForHelperCalls(QStringLiteral("start"), 1));

  click(QStringLiteral("home-routing-segment-option-1"));
  wait(QStringLiteral("home-routing-segment"), {QStringLiteral("current=global")});
  ASSERT_TRUE(waitForHelperCalls(QStringLiteral("setMode"), 1));
  click(b);
  wait(b + QStringLiteral("-tick"));
  ASSERT_TRUE(waitForHelperCalls(QStringLiteral("switchNode"), 1));
  // One mode change, taken at once: no second try, no new tunnel.
  EXPECT_EQ(helperCalls(QStringLiteral("setMode")), 1);
  EXPECT_EQ(helperCalls(QStringLiteral("start")), 1);
  EXPECT_EQ(helperCalls(QStringLiteral("stop")), 0);
  wait(QStringLiteral("home-switch"), {QStringLiteral("value=true")});
  gone(QStringLiteral("home-failure"));

  click(QStringLiteral("home-switch"));
  wait(QStringLiteral("home-switch"), {QStringLiteral("value=false")});
  ASSERT_TRUE(waitForHelperCalls(QStringLiteral("stop"), 1));
  EXPECT_EQ(helperCalls(QStringLiteral("start")), 1);
  EXPECT_EQ(helperCalls(QStringLiteral("setMode")), 1);
  // The helper's answer to the mode change was taken as done.
  EXPECT_FALSE(appLog().contains(QStringLiteral("setMode"))) << appLog().toStdString();
}

TEST_F(Journey, QuitFromTheTrayDuringALatencyRoundInQuickModeLeavesNothingBehind) {
  // Each node's result comes a minute late: the round is still running at the quit.
  ASSERT_TRUE(startClient({}, {{QStringLiteral("STANDIN_CORE_LINE_DELAY_MS"), QStringLiteral("60000")},
                               {QStringLiteral("STANDIN_CORE_SWITCH_ONLY"), QStringLiteral("-urltest")}}));
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  click(a);
  connectInQuickMode();
  ASSERT_TRUE(proxyPort().has_value());
  click(groupAction(QStringLiteral("-test")));
  wait(a + QStringLiteral("-latency"), {QStringLiteral("testing=true")});
  // The round's kernel has its configuration.
  ASSERT_TRUE(waitForUrlTestFile());

  tray(kQuit);
  ASSERT_TRUE(waitForClientEnd());
  EXPECT_FALSE(proxy().Enabled()) << proxy().server;
  EXPECT_EQ(kernelsLeftRunning(), std::vector<pid_t>{});
  const QStringList left = kernelConfigsLeft();
  EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
}

TEST_F(Journey, SighupWhileConnectedInQuickModeRestoresTheProxy) {
  ASSERT_TRUE(startClient());
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  click(a);
  connectInQuickMode();
  ASSERT_TRUE(proxyPort().has_value());
  ::kill(clientPid(), SIGHUP);
  ASSERT_TRUE(waitForClientEnd());
  EXPECT_FALSE(proxy().Enabled()) << proxy().server;
  EXPECT_EQ(kernelsLeftRunning(), std::vector<pid_t>{});
  EXPECT_EQ(kernelConfigsLeft(), QStringList{});
}

// The servers show once they are in memory; their write is then still under way.
TEST_F(Journey, ASubscriptionAddedJustBeforeATermSignalIsReadBackAtTheNextStart) {
  ASSERT_TRUE(startClient());
  wait(QStringLiteral("home-empty"));
  addByLink(QStringLiteral("home-add"), manyNodesUrl());
  click(QStringLiteral("nav-subscriptions"));
  wait(QStringLiteral("subs-card-0-servers"), {QStringLiteral("text~%1").arg(kManyNodes)});
  ::kill(clientPid(), SIGTERM);
  ASSERT_TRUE(waitForClientEnd());
  EXPECT_TRUE(clientEndedNormally());

  ASSERT_TRUE(startClient());
  const QString loaded = QStringLiteral("读盘：1 份订阅，合并 %1 条线路").arg(kManyNodes);
  EXPECT_TRUE(waitForAppLog(loaded, 1)) << appLog().right(3000).toStdString();
  wait(QStringLiteral("home-providers"));
}

TEST_F(Journey, TheXServerGoingAwayWhileConnectedInQuickModeRestoresTheProxy) {
  ASSERT_TRUE(startClient());
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  click(a);
  connectInQuickMode();
  ASSERT_TRUE(proxyPort().has_value());
  stopX();
  ASSERT_TRUE(waitForClientEnd());
  EXPECT_TRUE(clientEndedNormally()) << "the client crashed";
  EXPECT_FALSE(proxy().Enabled()) << proxy().server;
  EXPECT_EQ(kernelsLeftRunning(), std::vector<pid_t>{});
  // The kernel's configuration holds the nodes' passwords.
  EXPECT_EQ(kernelConfigsLeft(), QStringList{});
}

TEST_F(Journey, AfterAKillWhileConnectedTheNextStartRestoresTheUsersLanFlagsAndPac) {
  const sysproxy::ProxySnapshot users = seedUsersProxy();
  ASSERT_EQ(users.connflags, 15u);
  ASSERT_TRUE(startClient());
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  click(a);
  connectInQuickMode();
  ASSERT_TRUE(proxyPort().has_value());
  // Quick mode holds the LAN record too.
  EXPECT_NE(usersLanRecord(), seededLanRecord());
  ::kill(clientPid(), SIGKILL);
  ASSERT_TRUE(waitForClientEnd());

  ASSERT_TRUE(startClient());
  wait(QStringLiteral("home-providers"));
  const sysproxy::ProxySnapshot now = proxy();
  EXPECT_EQ(now.connflags, users.connflags);
  EXPECT_EQ(now.pac, users.pac);
  EXPECT_EQ(now.server, users.server);
  EXPECT_EQ(now.enable, users.enable);
  EXPECT_EQ(usersLanRecord(), seededLanRecord());
}

TEST_F(Journey, AnUnreadableKeyFileAtStartLeavesTheSubscriptionsInPlace) {
  ASSERT_TRUE(startClient());
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  tray(kQuit);
  ASSERT_TRUE(waitForClientEnd());
  const QMap<QString, QByteArray> before = userStateFiles();

  ASSERT_TRUE(makeKeyFileUnreadable());
  ASSERT_TRUE(startClient());
  wait(QStringLiteral("home-header"));
  tray(kQuit);
  ASSERT_TRUE(waitForClientEnd());
  EXPECT_EQ(userStateFiles(), before);

  ASSERT_TRUE(makeKeyFileReadable());
  ASSERT_TRUE(startClient());
  wait(QStringLiteral("home-providers"));
  gone(QStringLiteral("home-empty"));
}

// Ink of the chart's texts in its last row of pixels: a glyph that reaches the
// chart's edge runs past it and is cut there.
int inkOnLastRow(const QImage& shot, const QRect& chart) {
  const int y = chart.bottom();
  const int background = qGray(shot.pixel(chart.center().x(), y));
  int ink = 0;
  for (int x = chart.left(); x <= chart.right(); ++x) {
    if (std::abs(qGray(shot.pixel(x, y)) - background) > 40) ++ink;
  }
  return ink;
}

// The home page's speed chart while connected, at the narrowest and a desktop
// window, in the languages whose axis labels reach lowest (CJK) and run longest.
TEST_F(Journey, TheSpeedChartOnTheHomePageShowsItsAxisLabelsWholeInEveryLanguageAndWidth) {
  ASSERT_TRUE(startClient());
  const auto [a, b] = addSubscriptionByLink();
  ASSERT_FALSE(a.isEmpty());
  click(a);
  connectInQuickMode();
  const QString folder = takingPictures() ? qEnvironmentVariable("VANTOR_JOURNEY_PICTURES") : home();
  QDir().mkpath(folder);
  // The subscriptions page, made in the first language, says its count in each next one.
  const std::map<std::string, QString> imported{{"simplifiedChinese", QStringLiteral("已导入 1 份订阅")},
                                                {"french", QStringLiteral("1 abonnement importé")},
                                                {"russian", QStringLiteral("Импортирована 1 подписка")}};
  for (const char* language : {"simplifiedChinese", "french", "russian"}) {
    if (QLatin1String(language) != QLatin1String("simplifiedChinese")) {
      click(QStringLiteral("nav-settings"));
      click(QStringLiteral("settings-language"));
      click(QStringLiteral("choice-language-") + QLatin1String(language));
      wait(QStringLiteral("settings-language"));
    }
    click(QStringLiteral("nav-subscriptions"));
    wait(QStringLiteral("subs-imported"), {QStringLiteral("text=") + imported.at(language)});
    click(QStringLiteral("nav-home"));
    for (const QSize size : {QSize(360, 640), QSize(1040, 840)}) {
      SCOPED_TRACE(std::string(language) + " " + std::to_string(size.width()));
      expectOk(send(QStringLiteral("resize %1 %2").arg(size.width()).arg(size.height())));
      const QString file = QDir(folder).absoluteFilePath(
          QStringLiteral("traffic-%1x%2-%3.png").arg(size.width()).arg(size.height()).arg(QLatin1String(language)));
      const QStringList reply = send(QStringLiteral("grab ") + file + QStringLiteral("\ttraffic-chart")).split(u' ');
      ASSERT_EQ(reply.size(), 5) << reply.join(u' ').toStdString();
      const QRect chart(reply[1].toInt(), reply[2].toInt(), reply[3].toInt(), reply[4].toInt());
      const QImage shot(file);
      ASSERT_TRUE(QRect(QPoint(0, 0), shot.size()).contains(chart));
      EXPECT_EQ(inkOnLastRow(shot, chart), 0);
      // The labels are there: ink just above the edge, under "30 s ago".
      EXPECT_GT(inkOnLastRow(shot, chart.adjusted(0, 0, -chart.width() / 2, -4)), 0);
    }
  }
}

}  // namespace
}  // namespace vantor::test
