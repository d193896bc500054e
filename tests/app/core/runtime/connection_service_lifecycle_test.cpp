#include <gtest/gtest.h>

#include "connection_service_fixture.h"
#include "core/runtime/runtime_texts.h"
#include "support/qt_printers.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

using LifecycleOutcome = DefaultConnectionService::Outcome;

class ConnectionServiceLifecycleTest : public ::testing::Test, public ConnectionServiceFixture {};

// "[since=+<s>s][ <up>/<down>…]", or "empty" for a series without a start time.
QString seriesLine(const TrafficSeries& series) {
  QStringList parts;
  if (series.since) {
    parts << QStringLiteral("since=+%1s").arg((epochMsFloor(*series.since) - ConnectionServiceFixture::kWallMs) / 1000);
  }
  for (const TrafficSample& sample : series.samples) parts << QStringLiteral("%1/%2").arg(sample.up).arg(sample.down);
  return parts.isEmpty() ? QStringLiteral("empty") : parts.join(u' ');
}

}  // namespace

// The meter follows the tunnel from the time it came up, samples the platform once a second with a
// 10 s limit on each reading, and stops with a drop or a disconnect.
TEST_F(ConnectionServiceLifecycleTest, TrafficFollowsTheTunnel) {
  DefaultConnectionService& s = make();
  QStringList series;
  Subscription sub = s.trafficChanges().subscribe([&](const TrafficSeries& t) { series << seriesLine(t); });
  platform.script.trafficRate.setFallback(TrafficSample{100, 200});
  bringUp();  // up at 0 s, one reading at 1 s
  EXPECT_EQ(series, QStringList({"since=+0s", "since=+0s 100/200"}));
  EXPECT_EQ(s.traffic().since, s.snapshot().connectedSince);

  // A reading that does not answer counts as none after 10 s; no second reading starts meanwhile.
  series.clear();
  Completer<std::optional<TrafficSample>> slow = platform.script.trafficRate.pushHeld();
  clock.advance(1s);
  const qsizetype asked = platform.script.trafficRate.calls();
  clock.advance(9999ms);
  EXPECT_EQ(series, QStringList());
  EXPECT_EQ(platform.script.trafficRate.calls(), asked);
  platform.script.trafficRate.setFallback(TrafficSample{300, 400});
  clock.advance(1ms);  // the last sample again, then the next tick's reading
  EXPECT_EQ(series, QStringList({"since=+0s 100/200 100/200", "since=+0s 100/200 100/200 300/400"}));
  slow.complete(TrafficSample{1, 1});  // too late to count

  // A drop stops the meter.
  series.clear();
  store.setBool(QStringLiteral("vantor.network.autoReconnect"), false);
  reportState(TunnelState::disconnected, failure(FailureCode::tunnelDroppedBySystem));
  clock.advance(1s);
  EXPECT_EQ(series, QStringList{"empty"});
  const qsizetype afterDrop = platform.script.trafficRate.calls();
  clock.advance(5s);
  EXPECT_EQ(platform.script.trafficRate.calls(), afterDrop);

  // So does a disconnect, as soon as it begins.
  bringUp();  // up at 19 s
  series.clear();
  Completer<bool> stop = platform.script.stop.pushHeld();
  auto stopped = watch(s.disconnect(StopReason::user));
  clock.advance(0us);
  EXPECT_EQ(series, QStringList{"empty"});
  const qsizetype afterStop = platform.script.trafficRate.calls();
  clock.advance(5s);
  EXPECT_EQ(platform.script.trafficRate.calls(), afterStop);
  stop.complete(true);
  reportState(TunnelState::disconnected);
  clock.advance(1s);
  EXPECT_TRUE(stopped.isDone());
  EXPECT_EQ(series, QStringList{"empty"});
}

// The note of a drop outlives the app and goes only when the user acknowledges it.
TEST_F(ConnectionServiceLifecycleTest, TheDropNoteSurvivesARestartUntilAcknowledged) {
  const QString note = QStringLiteral("连接服务的内核被其他程序结束了，已自动断开。请重新连接。") +
                       RuntimeTexts::ranFor(std::chrono::seconds(2));
  make();
  bringUp();
  reportState(TunnelState::disconnected, failure(FailureCode::coreKilled));
  clock.advance(1s);
  EXPECT_EQ(store.getString(QStringLiteral("vantor.connection.lastDisconnectNote")), note);

  DefaultConnectionService& next = make();  // the next run
  EXPECT_EQ(next.snapshot().note, note);
  clock.advance(1s);
  EXPECT_EQ(next.snapshot().note, note);
  takeSnapshots();
  next.acknowledgeFailure();
  EXPECT_EQ(takeSnapshots(), QStringList{"off"});
  EXPECT_EQ(store.getString(QStringLiteral("vantor.connection.lastDisconnectNote")), std::nullopt);

  DefaultConnectionService& third = make();
  EXPECT_EQ(third.snapshot().note, std::nullopt);
}

// Each drop reason leaves its own note, is told or not, and would be reconnected or not (the
// reconnect preference is off here, so only the loop's decision shows).
TEST_F(ConnectionServiceLifecycleTest, WhatEachDropLeavesBehind) {
  struct Case {
    const char* what;
    FailurePtr drop;
    QString log;       // the "tunnel down" line
    QStringList tail;  // what follows it
    QString snapshot;
  };
  const QString off = QStringLiteral("auto-reconnect: disabled by preference");
  const QList<Case> cases{
      {"the helper exited", failure(FailureCode::helperExitedUnexpectedly, QStringLiteral("pipe closed")),
       "tunnel down: helperExited helperExitedUnexpectedly pipe closed",
       {"incident: TunnelDroppedIncident(helperExited)", off},
       "off note=连接服务意外退出，这期间流量没有走代理。（当时已运行 2秒）"},
      {"the kernel crashed", failure(FailureCode::coreCrashed, QString(), QStringLiteral("exit 139")),
       "tunnel down: helperExited coreCrashed  (exit 139)",
       {"incident: TunnelDroppedIncident(helperExited)", off},
       "off note=连接服务的内核意外退出了，已自动断开。请重新连接；一直这样请到诊断日志里看详情。（当时已运行 2秒）"},
      {"the VPN permission was taken", failure(FailureCode::vpnRevoked, QStringLiteral("revoked")),
       "tunnel down: revoked vpnRevoked revoked", {},
       "off note=VPN 权限被其他应用接管，这期间流量没有走代理。（当时已运行 2秒）"},
      {"suspended by the system", failure(FailureCode::autoReconnectSuspended, QString()),
       "tunnel down: suspendedByPlatform autoReconnectSuspended ", {},
       "off note=已暂停自动重连：隧道在短时间内被系统反复中断。请手动重新连接。"},
      {"no reason given", nullptr, "tunnel down: intentional", {}, "off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionServiceFixture f;
    f.make();
    f.bringUp();
    f.store.setBool(QStringLiteral("vantor.network.autoReconnect"), false);
    f.reportState(TunnelState::disconnected, c.drop);
    f.clock.advance(1s);
    f.clock.advance(1min);
    EXPECT_EQ(f.takeLog(), QStringList{c.log} + c.tail);
    EXPECT_EQ(f.takeSnapshots(), QStringList{c.snapshot});
    EXPECT_EQ(f.platform.script.start.calls(), 1);
  }
}

TEST_F(ConnectionServiceLifecycleTest, ASubscriptionRemovedDuringAConnectEndsItQuietly) {
  struct Case {
    const char* what;
    bool rebuild;  // removed while a configuration built with older rules is built again
    QStringList log;
  };
  const QList<Case> cases{
      {"while building", false, {"connect: begin (user)", "connect: abandoned (subscription removed meanwhile)"}},
      {"while building again", true, {"connect: begin (user)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionServiceFixture f;
    DefaultConnectionService& s = f.make();
    if (c.rebuild) {
      PreparedConfig older = f.config;
      older.rulesSignature = QStringLiteral("rule|old");
      f.host.script.prepare.push(older);
    }
    Completer<PreparedConfig> building = f.host.script.prepare.pushHeld();
    auto attempt = watch(s.connectWithOutcome(StartReason::user));
    f.clock.advance(0us);
    ASSERT_EQ(f.host.script.prepare.calls(), c.rebuild ? 2 : 1);
    ++f.host.removals;
    building.complete(f.config);
    f.clock.advance(0us);
    ASSERT_TRUE(attempt.isDone());
    EXPECT_EQ(attempt.value(), LifecycleOutcome::aborted);
    EXPECT_EQ(f.takeLog(), c.log);
    EXPECT_EQ(f.takeSnapshots(), QStringList({"connecting busy", "off"}));
    EXPECT_EQ(f.platform.script.start.calls(), 0);
    f.clock.advance(2min);  // and nothing else happens
    EXPECT_EQ(f.takeSnapshots(), QStringList());
    EXPECT_EQ(f.platform.script.start.calls(), 0);
  }
}

// A start that the deadline gave up on still has its call in flight: the next connect waits for it
// to return, then starts anew.
TEST_F(ConnectionServiceLifecycleTest, ANewConnectWaitsForTheAbortedStartToReturn) {
  DefaultConnectionService& s = make();
  Completer<void> start = platform.script.start.pushHeld();
  auto first = watch(s.connectWithOutcome(StartReason::user));
  clock.advance(60s);
  ASSERT_TRUE(first.isDone());
  EXPECT_EQ(first.value(), LifecycleOutcome::failed);
  EXPECT_EQ(s.snapshot().failure->detail(),
            "deadline 60s; stuck at: start sent 60s ago and not returned yet (last status disconnected)");
  clock.advance(1s);
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)", "abortStart: sending",
                                    "connect failed: connectTimeout " + RuntimeTexts::connectTimeoutWindowsTun(60) +
                                        " (deadline 60s; stuck at: start sent 60s ago and not returned yet (last status disconnected))",
                                    "abortStart: sent"}));
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "off failure=connectTimeout"}));

  auto second = watch(s.connectWithOutcome(StartReason::user));
  clock.advance(5s);
  EXPECT_EQ(platform.script.start.calls(), 1);
  start.complete();
  reportState(TunnelState::connected);
  clock.advance(1s);
  ASSERT_TRUE(second.isDone());
  EXPECT_EQ(second.value(), LifecycleOutcome::connected);
  EXPECT_EQ(platform.script.start.calls(), 2);
  EXPECT_EQ(platform.script.prepare.calls(), 1);  // no consent asked while the aborted start was in flight
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)", "connect: waiting for the aborted start to return",
                                    "connect: the aborted attempt is settled, starting anew",
                                    "incident: TunnelCameUpIncident()", "tunnel up (user) on HK 01"}));
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "connecting", "on since=+66s tag=HK 01"}));
}

// An aborted tunnel that came up is stopped; while it hangs going down, a new connect waits 8 s
// for it, then takes it over and starts anew.
TEST_F(ConnectionServiceLifecycleTest, ANewConnectTakesOverAnAbortedTunnelThatDoesNotGoDown) {
  DefaultConnectionService& s = make();
  reportState(TunnelState::connecting);
  watch(s.connectWithOutcome(StartReason::user));
  clock.advance(60s);
  reportState(TunnelState::connected);
  clock.advance(1s);  // the aborted start's tunnel comes up; its stop is accepted
  reportState(TunnelState::disconnecting);
  clock.advance(1s);
  takeLog();
  takeSnapshots();
  EXPECT_EQ(takeIncidents(), QStringList());

  auto attempt = watch(s.connectWithOutcome(StartReason::user));
  clock.advance(7999ms);
  EXPECT_EQ(platform.script.start.calls(), 1);
  clock.advance(1ms);
  EXPECT_EQ(platform.script.start.calls(), 2);
  reportState(TunnelState::connected);
  clock.advance(1s);
  ASSERT_TRUE(attempt.isDone());
  EXPECT_EQ(attempt.value(), LifecycleOutcome::connected);
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)", "connect: waiting for the aborted tunnel to go down",
                                    "connect: the aborted tunnel is still up after 8s; taking it over",
                                    "connect: the aborted attempt is settled, starting anew",
                                    "incident: TunnelCameUpIncident()", "tunnel up (user) on HK 01"}));
  // Once taken over, the platform's own "disconnecting" shows until the new start brings the tunnel up.
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "disconnecting busy", "disconnecting", "on since=+71s tag=HK 01"}));
  EXPECT_EQ(platform.script.stop.calls(), 1);
}

// When the platform refuses to stop the tunnel the deadline gave up on, the tunnel is taken as up
// and adopted with the next report.
TEST_F(ConnectionServiceLifecycleTest, ARefusedStopOfAnAbortedTunnelAdoptsIt) {
  DefaultConnectionService& s = make();
  reportState(TunnelState::connecting);
  watch(s.connectWithOutcome(StartReason::user));
  clock.advance(60s);
  takeLog();
  takeSnapshots();
  Completer<bool> stop = platform.script.stop.pushHeld();
  reportState(TunnelState::connected);
  clock.advance(1s);
  EXPECT_EQ(takeSnapshots(), QStringList{"disconnecting failure=connectTimeout"});
  stop.complete(false);
  clock.advance(0us);
  EXPECT_EQ(takeSnapshots(), QStringList{"on failure=connectTimeout"});
  clock.advance(1s);
  EXPECT_EQ(takeSnapshots(), QStringList{"on failure=connectTimeout since=+62s"});
  EXPECT_EQ(takeLog(), QStringList({"tunnel came up after the connect deadline gave up on it; stopping it",
                                    "stop of the aborted tunnel: not accepted; treating the tunnel as up",
                                    "incident: TunnelCameUpIncident()", "tunnel up (system)"}));
  EXPECT_EQ(takeIncidents(), QStringList{"TunnelCameUpIncident()"});
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::on);
}
