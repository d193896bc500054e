/*
 * Drives a connection service through connects, stops, drops and platform events on a clock the
 * tests advance by hand, and compares outcomes, snapshots, log lines and calls with exact
 * expectations. A typical test scripts the fake platform and host, builds the service with make(),
 * starts an operation with watch() and then advances the clock so that waiting work and heartbeats
 * run. A state set with reportState() reaches the service through a later status query, so a clock
 * step has to follow it. The take functions hand over what has gathered since the previous take,
 * so their order within a test matters.
 */
#include <gtest/gtest.h>

#include "connection_service_fixture.h"
#include "support/event_loop.h"
#include "core/runtime/runtime_texts.h"
#include "support/qt_printers.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// Joins the fixture to GoogleTest, which builds a new object for each TEST_F, so the members start
// fresh every time. Tables of cases that need a fresh service create a plain
// ConnectionServiceFixture instead, as this class inherits the pure virtual TestBody and cannot be
// instantiated by itself.
class ConnectionServiceTest : public ::testing::Test, public ConnectionServiceFixture {
 protected:
  using Outcome = DefaultConnectionService::Outcome;
};

}  // namespace

// Follows one accepted start from the connect call to the on state, then checks what reached each
// collaborator. The report turns to connected at 1.5 s, but the service learns of it with the
// heartbeat at 2 s, so the snapshot and the stored time both carry 2 s.
TEST_F(ConnectionServiceTest, AnAcceptedStartComesUpWithTheHeartbeat) {
  store.setInt(QStringLiteral("vantor.clock.offsetMs"), 250);
  DefaultConnectionService& s = make();
  auto connected = watch(s.connectWithOutcome(StartReason::user));
  clock.advance(500ms);
  reportState(TunnelState::connecting);
  clock.advance(1s);  // heartbeat at 1 s
  reportState(TunnelState::connected);
  clock.advance(1s);  // heartbeat at 2 s

  ASSERT_TRUE(connected.isDone());
  EXPECT_EQ(connected.value(), Outcome::connected);
  // The first entry is busy because the start call is still open. Once it is accepted the flag
  // clears, and the phase stays connecting until the tunnel is seen up.
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "connecting", "on since=+2s tag=HK 01"}));
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)", "incident: TunnelCameUpIncident()",
                                    "tunnel up (user) on HK 01"}));
  EXPECT_EQ(takeIncidents(), QStringList{"TunnelCameUpIncident()"});
  EXPECT_EQ(store.getInt(QStringLiteral("vantor.connection.connectedSinceMs")), kWallMs + 2000);
  ASSERT_EQ(platform.script.start.calls(), 1);
  const TunnelStartRequest& request = platform.script.start.lastArg();
  EXPECT_EQ(request.config, config.configJson);
  EXPECT_EQ(request.reason, StartReason::user);
  EXPECT_EQ(request.method, TunnelMethod::tun);
  EXPECT_EQ(request.clockOffsetMs, 250);
  EXPECT_EQ(platform.script.prepare.args(), QList<TunnelMethod>{TunnelMethod::tun});
  EXPECT_EQ(host.script.prepare.args(), QStringList{kTag});
  EXPECT_EQ(calibrator.script.ensureCalibrated.calls(), 1);
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::on);
  EXPECT_EQ(s.runningKnows(kTag), true);
}

TEST_F(ConnectionServiceTest, AStartOverManyNodesKeepsItsTagsAsPrepared) {
  QSet<QString> tags;
  // Fills the set with the numbers 40000 down to 1, so 節點 17 is in it and 節點 40001 is just
  // outside. With kTag that makes 40,001 entries.
  for (int i = 0; i < 40000; ++i) tags.insert(QStringLiteral("節點 %1").arg(40000 - i));
  tags.insert(kTag);
  host.tags = tags;
  config.tags = tags;
  host.script.prepare.setFallback(config);
  DefaultConnectionService& s = make();
  auto connected = watch(s.connectWithOutcome(StartReason::user));
  clock.advance(500ms);
  reportState(TunnelState::connected);
  clock.advance(1s);
  ASSERT_TRUE(connected.isDone());
  EXPECT_EQ(connected.value(), Outcome::connected);
  // The start records the running configuration's tags as the document job
  // made them: the same set, its strings where they were made, so the loop
  // copied and sorted none of the 40,001 (what that spares it, BM_ConnectLoopGap
  // shows), and every question of the retests compares shared sets.
  ASSERT_TRUE(s.runningTags());
  // QSet shares its data implicitly, so the same element address means that both still use one
  // table; equal contents would not prove that. It has to be cbegin(), since a non-const begin()
  // on a shared set detaches it and the addresses would then differ.
  EXPECT_EQ(&*s.runningTags()->cbegin(), &*tags.cbegin());
  EXPECT_EQ(s.runningKnows(QStringLiteral("節點 17")), true);
  EXPECT_EQ(s.runningKnows(QStringLiteral("節點 40001")), false);
}

// A second connect must be turned away both while a start is preparing and while a stop is
// running. It answers ignored without waiting for the loop, publishes nothing and leaves the first
// attempt undisturbed.
TEST_F(ConnectionServiceTest, ABusyServiceIgnoresConnect) {
  DefaultConnectionService& s = make();
  Completer<PreparedConfig> held = host.script.prepare.pushHeld();
  auto first = watch(s.connectWithOutcome(StartReason::user));
  // Advancing by zero moves no time but runs the work that is ready. The first attempt gets as far
  // as the held prepare, and its snapshot can be taken away before the second call.
  clock.advance(0us);
  takeSnapshots();
  auto second = watch(s.connectWithOutcome(StartReason::user));
  ASSERT_TRUE(second.isDone());  // at once
  EXPECT_EQ(second.value(), Outcome::ignored);
  EXPECT_EQ(takeSnapshots(), QStringList());
  held.complete(config);
  reportState(TunnelState::connected);
  clock.advance(1s);
  EXPECT_EQ(first.value(), Outcome::connected);

  Completer<bool> stop = platform.script.stop.pushHeld();
  auto stopping = watch(s.disconnect(StopReason::user));
  auto third = watch(s.connectWithOutcome(StartReason::user));
  ASSERT_TRUE(third.isDone());
  EXPECT_EQ(third.value(), Outcome::ignored);
  stop.complete(true);
  reportState(TunnelState::disconnected);
  clock.advance(1s);
  EXPECT_TRUE(stopping.isDone());
}

// The deadline also covers the steps before the start call. No start was sent here, so there is
// nothing to abort: abortStart stays at 0 calls, and the detail names preparation as the place
// where the attempt stuck.
TEST_F(ConnectionServiceTest, TheDeadlineFailsAnAttemptStillPreparing) {
  DefaultConnectionService& s = make();
  Completer<PreparedConfig> held = host.script.prepare.pushHeld();
  auto attempt = watch(s.connectWithOutcome(StartReason::user));
  // 59,999 ms leaves the attempt undecided and one more millisecond makes 60,000, which pins the
  // deadline to exactly 60 s.
  clock.advance(59999ms);
  EXPECT_FALSE(attempt.isDone());
  clock.advance(1ms);

  ASSERT_TRUE(attempt.isDone());
  EXPECT_EQ(attempt.value(), Outcome::failed);
  const FailurePtr failure = s.snapshot().failure;
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), FailureCode::connectTimeout);
  EXPECT_EQ(failure->message(), RuntimeTexts::connectTimeoutWindowsTun(60));
  EXPECT_EQ(failure->detail(), "deadline 60s; stuck at: preparing (config / clock calibration not finished)");
  EXPECT_EQ(platform.script.abortStart.calls(), 0);
  EXPECT_EQ(takeSnapshots().last(), "off failure=connectTimeout");

  held.complete(config);  // the late configuration starts nothing
  clock.advance(1s);
  EXPECT_EQ(platform.script.start.calls(), 0);
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::off);
}

// The start was accepted, but the platform keeps saying connecting. At 60 s the attempt fails and
// one abortStart goes out. The reported phase create-adapter selects the adapter text; without a
// phase the general timeout text is used.
TEST_F(ConnectionServiceTest, TheDeadlineAbortsAnAcceptedStartThatNeverComesUp) {
  DefaultConnectionService& s = make();
  reportState(TunnelState::connecting, nullptr, QStringLiteral("create-adapter"));
  auto attempt = watch(s.connectWithOutcome(StartReason::user));
  clock.advance(60s);

  ASSERT_TRUE(attempt.isDone());
  EXPECT_EQ(attempt.value(), Outcome::failed);
  const FailurePtr failure = s.snapshot().failure;
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), FailureCode::connectTimeout);
  EXPECT_EQ(failure->message(), RuntimeTexts::connectTimeoutWindowsTunAdapter(60));
  EXPECT_EQ(failure->detail(),
            "deadline 60s; stuck at: start accepted 60s ago, platform keeps reporting connecting (phase create-adapter)");
  EXPECT_EQ(platform.script.abortStart.calls(), 1);
  // The failure line stands between the two abort lines, so the attempt does not wait for
  // abortStart to return before it fails.
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)", "abortStart: sending",
                                    "connect failed: connectTimeout " + RuntimeTexts::connectTimeoutWindowsTunAdapter(60) +
                                        " (deadline 60s; stuck at: start accepted 60s ago, platform keeps reporting "
                                        "connecting (phase create-adapter))",
                                    "abortStart: sent"}));
  // The platform still reports connecting: off.
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "connecting", "off failure=connectTimeout"}));

  // While the aborted start is still connecting, a new connect is admitted;
  // once its tunnel is up, it is not.
  {
    // Prepare is held so that the new attempt is caught in progress, and the second prepare call
    // proves that it was admitted. The reconnecting stop comes before the configuration does, to
    // end this attempt ahead of the next part.
    Completer<PreparedConfig> held = host.script.prepare.pushHeld();
    auto again = watch(s.connectWithOutcome(StartReason::user));
    clock.advance(0us);
    EXPECT_FALSE(again.isDone());
    EXPECT_EQ(host.script.prepare.calls(), 2);
    s.disconnect(StopReason::reconnecting);
    held.complete(config);
    clock.advance(0us);
  }
  takeSnapshots();
  platform.script.stop.push(false, 0ms);  // the aborted tunnel's stop is refused once it comes up
  reportState(TunnelState::connected);
  clock.advance(1s);
  auto ignored = watch(s.connectWithOutcome(StartReason::user));
  ASSERT_TRUE(ignored.isDone());
  EXPECT_EQ(ignored.value(), Outcome::ignored);
  clock.advance(2min);
}

// After the deadline the service keeps watching the start it aborted. If the tunnel comes up after
// all, it is stopped with reason user, and the timeout failure stays in the snapshots throughout.
// Neither the coming up nor the requested down raises an incident.
TEST_F(ConnectionServiceTest, ATunnelComingUpAfterTheDeadlineIsStopped) {
  DefaultConnectionService& s = make();
  reportState(TunnelState::connecting);
  watch(s.connectWithOutcome(StartReason::user));
  clock.advance(60s);
  takeSnapshots();
  takeLog();

  reportState(TunnelState::connected);
  clock.advance(1s);
  EXPECT_EQ(takeSnapshots(), QStringList{"disconnecting failure=connectTimeout"});
  EXPECT_EQ(platform.script.stop.args(), QList<StopReason>{StopReason::user});
  EXPECT_EQ(takeIncidents(), QStringList());  // no came-up incident for an aborted start

  reportState(TunnelState::disconnected);
  clock.advance(1s);
  EXPECT_EQ(takeSnapshots(), QStringList{"off failure=connectTimeout"});
  EXPECT_EQ(takeLog(), QStringList({"tunnel came up after the connect deadline gave up on it; stopping it",
                                    "stop of the aborted tunnel: accepted", "tunnel down (requested)",
                                    "connect deadline: the aborted attempt is settled (tunnel down)"}));
  EXPECT_EQ(takeIncidents(), QStringList());
}

// A report can carry otherVpnFailure beside its state. When the deadline strikes, that failure
// replaces connectTimeout: its code and message are published, while the detail still says where
// the attempt stuck and adds the foreign tunnel.
TEST_F(ConnectionServiceTest, AnOtherVpnReportTurnsTheTimeoutIntoItsFailure) {
  DefaultConnectionService& s = make();
  TunnelStatusReport report;
  report.state = TunnelState::connecting;
  report.otherVpnFailure = failure(FailureCode::otherVpnActive, QStringLiteral("检测到其他 VPN 正在运行"));
  platform.script.queryStatus.setFallback(report);
  watch(s.connectWithOutcome(StartReason::user));
  clock.advance(60s);
  const FailurePtr f = s.snapshot().failure;
  ASSERT_TRUE(f);
  EXPECT_EQ(f->code(), FailureCode::otherVpnActive);
  EXPECT_EQ(f->message(), "检测到其他 VPN 正在运行");
  EXPECT_TRUE(f->detail()->endsWith("platform keeps reporting connecting; foreign tunnel"));
}

// The 60 s budget pauses while the platform's prepare step waits for the user. The network query
// uses 2 s, the 5 minutes in the dialog are free, and the remaining 58 s run from the consent:
// 57,999 ms is still in time, 1 ms more is not.
TEST_F(ConnectionServiceTest, TimeInTheConsentDialogDoesNotCount) {
  DefaultConnectionService& s = make();
  platform.script.timing.clock = &clock;
  platform.script.currentNetwork.push(NetworkSnapshot{}, 2s);  // counts
  Completer<void> consent = platform.script.prepare.pushHeld();
  // Holding the configuration keeps the attempt in preparation after the consent, so it is the
  // deadline that ends it.
  Completer<PreparedConfig> building = host.script.prepare.pushHeld();
  auto attempt = watch(s.connectWithOutcome(StartReason::user));
  clock.advance(2s);
  clock.advance(5min);  // the dialog
  EXPECT_FALSE(attempt.isDone());
  consent.complete();
  clock.advance(57999ms);
  EXPECT_FALSE(attempt.isDone());
  clock.advance(1ms);
  ASSERT_TRUE(attempt.isDone());
  EXPECT_EQ(s.snapshot().failure->code(), FailureCode::connectTimeout);
  building.complete(config);
  clock.advance(0us);
}

// Two checks can end an attempt before it starts anything: the platform says there is no network,
// or the host has no target to connect to.
TEST_F(ConnectionServiceTest, NetworkAndTargetChecks) {
  DefaultConnectionService& s = make();
  platform.script.currentNetwork.push(NetworkSnapshot{NetworkKind::none, false, false, std::nullopt});
  EXPECT_EQ(runTask(s.connectWithOutcome(StartReason::user)), Outcome::failed);
  EXPECT_EQ(s.snapshot().failure->code(), FailureCode::noNetwork);
  EXPECT_EQ(s.snapshot().failure->message(), "当前没有可用网络，请检查 Wi\u2011Fi 或蜂窝数据后再连接。");
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)", "connect failed: noNetwork 当前没有可用网络，请检查 Wi\u2011Fi 或蜂窝数据后再连接。"}));
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "off failure=noNetwork"}));

  // A network query that fails, or takes over 3 s, lets the attempt go on.
  platform.script.currentNetwork.pushFailure(VantorFailure(FailureCode::platformCallFailed, QString()));
  // With the target gone, an attempt that gets past the network check ends in noConnectionTarget.
  // This different code is how the next two attempts show that the failed and the slow query did
  // not stop them.
  host.target.reset();
  EXPECT_EQ(runTask(s.connectWithOutcome(StartReason::user)), Outcome::failed);
  EXPECT_EQ(s.snapshot().failure->code(), FailureCode::noConnectionTarget);
  EXPECT_EQ(s.snapshot().failure->message(), "先添加订阅并选择一条线路");

  Completer<NetworkSnapshot> network = platform.script.currentNetwork.pushHeld();
  auto slow = watch(s.connectWithOutcome(StartReason::user));
  clock.advance(3s);
  ASSERT_TRUE(slow.isDone());
  EXPECT_EQ(s.snapshot().failure->code(), FailureCode::noConnectionTarget);
  network.complete(NetworkSnapshot{});
  clock.advance(0us);
}

// An exception from the start call is sorted by its kind. An ordinary one becomes
// tunnelStartFailed with a fixed message, and its own text goes to the detail. A VantorFailure
// with code cancelled gives the outcome aborted and the phase off, and the previous attempt's
// failure is gone from the snapshot too.
TEST_F(ConnectionServiceTest, StartCallFailures) {
  DefaultConnectionService& s = make();
  platform.script.start.pushFailure(std::runtime_error("pipe broken"));
  EXPECT_EQ(runTask(s.connectWithOutcome(StartReason::user)), Outcome::failed);
  FailurePtr f = s.snapshot().failure;
  EXPECT_EQ(f->code(), FailureCode::tunnelStartFailed);
  EXPECT_EQ(f->message(), "隧道没能启动，原因见诊断日志。");
  EXPECT_EQ(f->detail(), "pipe broken");

  platform.script.start.pushFailure(VantorFailure(FailureCode::cancelled, QString()));
  EXPECT_EQ(runTask(s.connectWithOutcome(StartReason::user)), Outcome::aborted);
  EXPECT_EQ(s.snapshot().failure, nullptr);
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::off);
}

// Two limits overlap while the start call hangs: the deadline fails the attempt at 60 s, and the
// wait for the call itself ends at 170 s. The platform says disconnected throughout, yet the
// aborted start is not settled before the second limit. Heartbeats go on meanwhile, one a second,
// hence at least 170 queries.
TEST_F(ConnectionServiceTest, AStartThatNeverAnswersIsPolledOn) {
  DefaultConnectionService& s = make();
  Completer<void> start = platform.script.start.pushHeld();
  watch(s.connectWithOutcome(StartReason::user));
  clock.advance(170s);
  // The deadline gives up on the attempt at 60 s; the start call is waited for until 170 s, and
  // then the aborted start counts as settled with the next report of a tunnel down.
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)", "abortStart: sending",
                                    "connect failed: connectTimeout " + RuntimeTexts::connectTimeoutWindowsTun(60) +
                                        " (deadline 60s; stuck at: start sent 60s ago and not returned yet (last status "
                                        "disconnected))",
                                    "abortStart: sent", "start: not accepted within 170s; keep polling",
                                    "connect deadline: the aborted attempt is settled (tunnel down)"}));
  EXPECT_GE(platform.script.queryStatus.calls(), 170);
  start.complete();
  clock.advance(0us);
}

// The tunnel's state outranks the answer to the start call. At 1 s the tunnel is seen up while the
// call is still open, so the phase is on but busy. When the call then throws, the error goes to
// the log, the attempt still counts as connected and no failure is published.
TEST_F(ConnectionServiceTest, AStartThatThrowsAfterTheTunnelCameUpStillConnects) {
  DefaultConnectionService& s = make();
  Completer<void> start = platform.script.start.pushHeld();
  auto attempt = watch(s.connectWithOutcome(StartReason::user));
  reportState(TunnelState::connected);
  clock.advance(1s);
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::on);
  start.fail(std::make_exception_ptr(std::runtime_error("late reply")));
  clock.advance(0us);
  ASSERT_TRUE(attempt.isDone());
  EXPECT_EQ(attempt.value(), Outcome::connected);
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)", "incident: TunnelCameUpIncident()", "tunnel up (user) on HK 01",
                                    "start threw after the tunnel came up: late reply"}));
  // Busy until the start call ends.
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "on busy since=+1s tag=HK 01", "on since=+1s tag=HK 01"}));
  EXPECT_EQ(s.snapshot().failure, nullptr);
}

// The down report stands from the beginning, but at 3 s it has not been acted on; by 4 s it has.
// The failure inside the report then decides the outcome: kernelFatal fails the attempt with its
// reason in the message, while cancelled means a stop from outside and gives aborted without a
// failure.
TEST_F(ConnectionServiceTest, AnAcceptedStartGetsThreeSecondsBeforeADownReportFailsIt) {
  DefaultConnectionService& s = make();
  reportState(TunnelState::disconnected, failure(FailureCode::kernelFatal, QStringLiteral("bad config")));
  auto attempt = watch(s.connectWithOutcome(StartReason::user));
  clock.advance(3s);
  EXPECT_FALSE(attempt.isDone());
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::connecting);
  clock.advance(1s);
  ASSERT_TRUE(attempt.isDone());
  EXPECT_EQ(attempt.value(), Outcome::failed);
  EXPECT_EQ(s.snapshot().failure->code(), FailureCode::kernelFatal);
  EXPECT_EQ(s.snapshot().failure->message(), RuntimeTexts::kernelFatal(QStringLiteral("bad config")));
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)",
                                    "connect failed: kernelFatal " + RuntimeTexts::kernelFatal(QStringLiteral("bad config"))}));
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "connecting", "off failure=kernelFatal"}));

  reportState(TunnelState::disconnected, failure(FailureCode::cancelled));
  auto stopped = watch(s.connectWithOutcome(StartReason::user));
  clock.advance(4s);
  ASSERT_TRUE(stopped.isDone());
  EXPECT_EQ(stopped.value(), Outcome::aborted);
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)",
                                    "connect: the platform reports this attempt was stopped from outside; standing down"}));
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "connecting", "off"}));
}

// When the rules signature of the prepared document does not match the host's, the service
// prepares a second time before it starts. If this rebuild throws, the attempt is not lost: the
// error is logged and the first document goes to the start call.
TEST_F(ConnectionServiceTest, MovedRulesRebuildAndAFailedRebuildKeepsTheFirst) {
  DefaultConnectionService& s = make();
  PreparedConfig old = config;
  old.rulesSignature = QStringLiteral("rule|old");
  old.configJson = R"({"first":true})";
  // Scripted answers are used up in the order they are pushed: the first prepare returns the old
  // document, the rebuild throws.
  host.script.prepare.push(old);
  host.script.prepare.pushFailure(std::runtime_error("rule book locked"));
  watch(s.connectWithOutcome(StartReason::user));
  clock.advance(0us);
  EXPECT_EQ(host.script.prepare.calls(), 2);
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)",
                                    "connect: rebuild with new rules failed, keep previous: rule book locked"}));
  ASSERT_EQ(platform.script.start.calls(), 1);
  EXPECT_EQ(platform.script.start.lastArg().config, R"({"first":true})");
  clock.advance(2min);  // lets the undecided attempt run out
}

// The timeout failure is published first, and the conflicting programs are added when their list
// arrives. A new failure with the same code then replaces the first one, its message naming one
// program and its detail the full list. If the failure has been acknowledged in the meantime, the
// answer changes nothing.
TEST_F(ConnectionServiceTest, ConflictingProgramsAreNamedInTheTimeoutFailure) {
  DefaultConnectionService& s = make();
  platform.script.conflictingApps.setFallback({"A", "B"});
  reportState(TunnelState::connecting);
  watch(s.connectWithOutcome(StartReason::user));
  clock.advance(60s);
  const FailurePtr f = s.snapshot().failure;
  EXPECT_EQ(f->code(), FailureCode::connectTimeout);
  EXPECT_EQ(f->message(), RuntimeTexts::connectTimeoutWindowsTun(60) + RuntimeTexts::conflictRunning("A 等"));
  EXPECT_TRUE(f->detail()->endsWith("; conflicting apps: A, B"));
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)", "abortStart: sending",
                                    "connect failed: connectTimeout " + RuntimeTexts::connectTimeoutWindowsTun(60) +
                                        " (deadline 60s; stuck at: start accepted 60s ago, platform keeps reporting connecting)",
                                    "abortStart: sent", "connect failed: conflicting apps running: A, B"}));
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "connecting", "off failure=connectTimeout",
                                          "off failure=connectTimeout"}));  // the same code, a new failure

  // Acknowledged before the answer: left alone.
  Completer<QStringList> apps = platform.script.conflictingApps.pushHeld();
  platform.script.start.pushFailure(std::runtime_error("no"));
  reportState(TunnelState::disconnected);
  // With the tunnel reported down, these seconds let the aborted start of the first part settle
  // before a new attempt begins.
  clock.advance(10s);
  runTask(s.connectWithOutcome(StartReason::user));
  // The order matters: the failure is cleared while the list is still held, so its arrival finds
  // no failure to extend.
  s.acknowledgeFailure();
  apps.complete({"A"});
  clock.advance(0us);
  EXPECT_EQ(s.snapshot().failure, nullptr);
}

// After a drop the three tries wait 5 s, 15 s and 45 s, and a guard also asks for 20 s since the
// first of them. The drop is seen at 2 s, so try 1 runs at 7 s. Try 2 would be due at 22 s, but
// the guard moves it to 7 + 20 = 27 s. Try 3 follows at 27 + 45 = 72 s, and after it the service
// gives up with autoReconnectSuspended.
TEST_F(ConnectionServiceTest, DropsAreRetriedThreeTimesThenPaused) {
  DefaultConnectionService& s = make();
  // None of the bring-up's own incidents, snapshots or log lines appear in the lists below; they
  // begin with the drop. Its start call does count, so start.calls() is 1 here and 4 after three
  // tries.
  bringUp();  // up at 0 s
  platform.script.start.setFallbackFailure(VantorFailure(FailureCode::tunnelStartFailed, QStringLiteral("helper said no")));
  reportState(TunnelState::disconnected, failure(FailureCode::tunnelDroppedBySystem, QStringLiteral("gone")));
  clock.advance(1s);  // the drop is seen at 2 s
  EXPECT_EQ(takeIncidents(), QStringList{"TunnelDroppedIncident(dropped)"});
  EXPECT_EQ(takeSnapshots(), QStringList{"connecting note=上次连接被系统断开，这期间流量没有走代理。（当时已运行 2秒） wait=1@+7s"});

  clock.advance(5s);  // attempt 1 at 7 s fails at once
  EXPECT_EQ(platform.script.start.calls(), 2);
  EXPECT_EQ(platform.script.prepare.calls(), 1);  // an automatic reconnect asks no consent
  clock.advance(15s);  // attempt 2 due at 22 s: the guard wants 20 s after the first start
  EXPECT_EQ(platform.script.start.calls(), 2);
  clock.advance(5s);
  EXPECT_EQ(platform.script.start.calls(), 3);
  clock.advance(45s);  // attempt 3 at 72 s
  EXPECT_EQ(platform.script.start.calls(), 4);
  clock.advance(10min);
  EXPECT_EQ(platform.script.start.calls(), 4);

  const QString failed = QStringLiteral("connect failed: tunnelStartFailed helper said no");
  EXPECT_EQ(takeLog(), QStringList({"tunnel down: dropped tunnelDroppedBySystem gone", "incident: TunnelDroppedIncident(dropped)",
                                    "auto-reconnect: attempt 1/3 in 5s",
                                    "auto-reconnect: attempt 1 starts", "connect: begin (autoReconnect)", failed,
                                    "auto-reconnect: attempt 2/3 in 15s", "auto-reconnect: guard says wait 5s more",
                                    "auto-reconnect: attempt 2 starts", "connect: begin (autoReconnect)", failed,
                                    "auto-reconnect: attempt 3/3 in 45s",
                                    "auto-reconnect: attempt 3 starts", "connect: begin (autoReconnect)", failed,
                                    "auto-reconnect: give up (tried 3 times)"}));
  EXPECT_EQ(s.snapshot().failure->message(), "已暂停自动重连：隧道在短时间内被系统反复中断。请手动重新连接。");
  // A failed try publishes twice: first the failure with the next wait while still busy, then the
  // same without busy. The extra entry with 2@+27s is the guard's delay. The last pair has no
  // wait, because no further try is planned.
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "connecting busy failure=tunnelStartFailed wait=2@+22s",
                                          "connecting failure=tunnelStartFailed wait=2@+22s",
                                          "connecting failure=tunnelStartFailed wait=2@+27s",
                                          "connecting busy", "connecting busy failure=tunnelStartFailed wait=3@+72s",
                                          "connecting failure=tunnelStartFailed wait=3@+72s",
                                          "connecting busy", "connecting busy failure=autoReconnectSuspended",
                                          "off failure=autoReconnectSuspended"}));
  EXPECT_EQ(takeIncidents(), QStringList());
}

// Three reasons not to reconnect: another program killed the kernel, the preference is off, or the
// heartbeat gap is too long to know what happened. Each case must end with a single start call,
// the bring-up's.
TEST_F(ConnectionServiceTest, DropsThatAreNotReconnected) {
  // drop is the failure in the down report, before an optional change to the running service, and
  // the rest is what must come of it. The sleeping machine adds a 4 s jump to the usual 2 s and so
  // ran for 6 s; its heartbeat gap is 1 + 4 = 5 s, above the 3 s of dropGap.
  struct Case {
    const char* what;
    FailurePtr drop;
    std::function<void(ConnectionServiceFixture&)> before;
    QStringList incidents;
    QStringList log;
    QString note;
    std::chrono::seconds ranFor;
  };
  const QString killed = QStringLiteral("连接服务的内核被其他程序结束了，已自动断开。请重新连接。");
  const QList<Case> cases{
      {"killed by another program", failure(FailureCode::coreKilled), nullptr, {"TunnelDroppedIncident(helperExited)"},
       {"tunnel down: killedByOther coreKilled ", "incident: TunnelDroppedIncident(helperExited)"}, killed, 2s},
      {"preference off", failure(FailureCode::tunnelDroppedBySystem),
       [](ConnectionServiceFixture& f) { f.store.setBool(QStringLiteral("vantor.network.autoReconnect"), false); },
       {"TunnelDroppedIncident(dropped)"},
       {"tunnel down: dropped tunnelDroppedBySystem ", "incident: TunnelDroppedIncident(dropped)",
        "auto-reconnect: disabled by preference"},
       "上次连接被系统断开，这期间流量没有走代理。", 2s},
      {"a sleeping machine", failure(FailureCode::tunnelDroppedBySystem),
       [](ConnectionServiceFixture& f) { f.clock.jumpWall(4s); }, {},
       {"tunnel down: dropped tunnelDroppedBySystem ",
        "auto-reconnect: heartbeat gap 5000ms, we did not see what happened; not reconnecting"},
       "上次连接被系统断开，这期间流量没有走代理。", 6s},
  };
  for (const Case& c : cases) {
    ConnectionServiceFixture f;
    f.make();
    f.bringUp();
    // The change meets a service that is already up, so the preference must be read when the drop
    // is handled, not when the service is built. The test for an empty function is needed because
    // calling an empty std::function throws.
    if (c.before) c.before(f);
    f.reportState(TunnelState::disconnected, c.drop);
    f.clock.advance(1s);
    // Far longer than the first reconnect delay of 5 s, so a try that was planned after all would
    // show in the log and in start.calls().
    f.clock.advance(2min);
    EXPECT_EQ(f.takeIncidents(), c.incidents) << c.what;
    EXPECT_EQ(f.takeLog(), c.log) << c.what;
    // The note ends with how long the tunnel had run.
    EXPECT_EQ(f.takeSnapshots(), QStringList{"off note=" + c.note + RuntimeTexts::ranFor(c.ranFor)}) << c.what;
    EXPECT_EQ(f.platform.script.start.calls(), 1) << c.what;
  }
}

// Checks what a drop leaves in the snapshot in three situations: a fatal kernel error in the
// background, a system drop after a long run, and suspensions by the platform. The first gives a
// failure with a code of its own for the background, the other two give a note.
TEST_F(ConnectionServiceTest, WhatADropTellsTheUser) {
  DefaultConnectionService& s = make();
  bringUp();
  s.setForeground(false);
  clock.advance(2h + 5min);
  reportState(TunnelState::disconnected, failure(FailureCode::kernelFatal, QString()));
  platform.script.start.setFallbackFailure(VantorFailure(FailureCode::coreMissing, QString()));
  clock.advance(1s);
  EXPECT_EQ(s.snapshot().failure->code(), FailureCode::kernelFatalInBackground);
  EXPECT_EQ(s.snapshot().failure->message(), RuntimeTexts::kernelFatalInBackground(QStringLiteral("未知原因")));
  EXPECT_EQ(takeIncidents(), QStringList{"TunnelDroppedIncident(kernelFatal)"});

  // Up again for 2 h 5 min, then dropped by the system.
  s.acknowledgeFailure();
  platform.script.start.setFallback({});
  clock.advance(10min);
  bringUp();
  clock.advance(2h + 5min);
  reportState(TunnelState::disconnected, failure(FailureCode::tunnelDroppedBySystem));
  store.setBool(QStringLiteral("vantor.network.autoReconnect"), false);
  clock.advance(1s);
  EXPECT_EQ(s.snapshot().note, QStringLiteral("上次连接被系统断开，这期间流量没有走代理。") +
                                   RuntimeTexts::ranFor(std::chrono::hours(2) + std::chrono::minutes(5)));
  EXPECT_EQ(store.getString(QStringLiteral("vantor.connection.lastDisconnectNote")), s.snapshot().note);

  // Two suspensions by the system, the tunnel coming back by itself in between: a two-line note.
  s.acknowledgeFailure();
  bringUp();
  // The first note must survive the tunnel coming back up. The second suspension adds its line
  // even though the text is the same, so equal notes are not merged.
  for (int i = 0; i < 2; ++i) {
    reportState(TunnelState::disconnected, failure(FailureCode::autoReconnectSuspended));
    clock.advance(1s);
    reportState(TunnelState::connected);
    clock.advance(1s);
  }
  const QString x = QStringLiteral("已暂停自动重连：隧道在短时间内被系统反复中断。请手动重新连接。");
  EXPECT_EQ(s.snapshot().note, x + u'\n' + x);
  const QStringList suspension{"tunnel down: suspendedByPlatform autoReconnectSuspended ", "incident: TunnelCameUpIncident()",
                               "tunnel up (system)"};
  EXPECT_EQ(takeLog(), suspension + suspension);
}

// The try due at 7 s finds the platform already connecting. The service sends no start of its own,
// looks again every 2 s, and at 37 s, 30 s after the first look, it stands down and clears the
// announced wait.
TEST_F(ConnectionServiceTest, ABusyServiceIsLookedAtEveryTwoSecondsForThirtySeconds) {
  DefaultConnectionService& s = make();
  bringUp();
  reportState(TunnelState::disconnected, failure(FailureCode::tunnelDroppedBySystem));
  clock.advance(1s);
  reportState(TunnelState::connecting);  // someone else is starting a tunnel
  clock.advance(5s);
  clock.advance(40s);
  const QString note = QStringLiteral("上次连接被系统断开，这期间流量没有走代理。（当时已运行 2秒）");
  QStringList log{"tunnel down: dropped tunnelDroppedBySystem ", "incident: TunnelDroppedIncident(dropped)",
                  "auto-reconnect: attempt 1/3 in 5s"};
  QStringList snapshots{"connecting note=" + note + " wait=1@+7s"};
  // A look at time t announces the next at t + 2: the look at 7 s publishes a wait until 9 s, the
  // one at 35 s a wait until 37 s. That makes 15 busy lines.
  for (int due = 9; due <= 37; due += 2) {  // from 7 s to 35 s
    log << "auto-reconnect: busy (tunnel connecting), look again in 2s";
    snapshots << QStringLiteral("connecting note=%1 wait=1@+%2s").arg(note).arg(due);
  }
  log << "auto-reconnect: still busy after 30s, stand down";  // at 37 s
  snapshots << "connecting note=" + note;                      // the platform still says connecting
  EXPECT_EQ(takeLog(), log);
  EXPECT_EQ(takeSnapshots(), snapshots);
  EXPECT_EQ(platform.script.start.calls(), 1);
  EXPECT_EQ(s.snapshot().reconnectWait, std::nullopt);
}

// A stored up time, here one hour old, means that the previous run left a tunnel up. Finding it
// down, the new service tells this in a note and removes the stored time, but it raises no
// incident and does not reconnect.
TEST_F(ConnectionServiceTest, AColdStartReadsWhatThePreviousRunLeft) {
  store.setInt(QStringLiteral("vantor.connection.connectedSinceMs"), kWallMs - 3600'000);
  reportState(TunnelState::disconnected, failure(FailureCode::coreKilled));
  DefaultConnectionService& s = make();
  clock.advance(1s);
  EXPECT_EQ(s.snapshot().note, "连接服务的内核被其他程序结束了，已自动断开。请重新连接。");
  EXPECT_EQ(takeIncidents(), QStringList());
  EXPECT_EQ(store.getInt(QStringLiteral("vantor.connection.connectedSinceMs")), std::nullopt);
  clock.advance(1min);
  EXPECT_EQ(platform.script.start.calls(), 0);
}

// A quick-mode kernel ends with the app: the next run finds no up time and so tells of no drop,
// whatever the helper still says of an earlier TUN tunnel.
TEST_F(ConnectionServiceTest, OnlyATunSessionLeavesItsUpTimeForTheNextRun) {
  // Both passes share one fixture and one store. The tun pass puts an up time there, so the quick
  // pass also shows that this time is gone when kept is read.
  for (const TunnelMethod method : {TunnelMethod::tun, TunnelMethod::quick}) {
    SCOPED_TRACE(enumName(method).toStdString());
    host.method = method;
    reportState(TunnelState::disconnected);
    DefaultConnectionService& s = make();
    auto connected = watch(s.connectWithOutcome(StartReason::user));
    reportState(TunnelState::connected);
    clock.advance(1s);
    ASSERT_TRUE(connected.isDone());
    const std::optional<qint64> kept = store.getInt(QStringLiteral("vantor.connection.connectedSinceMs"));
    EXPECT_EQ(kept.has_value(), method == TunnelMethod::tun);

    // The app quits without disconnecting; the next run sees the tunnel down.
    reportState(TunnelState::disconnected, failure(FailureCode::helperExitedUnexpectedly, QString(),
                                                   QStringLiteral("tun: VantorHelper reports the tunnel stopped")));
    // A second service on the same store and platform plays the next run of the app.
    DefaultConnectionService& next = make();
    clock.advance(1s);
    EXPECT_EQ(next.snapshot().note.has_value(), method == TunnelMethod::tun);
  }
}

// The service did not start this tunnel, so it takes the up time from the store: an hour back,
// shown as since=+-3600s. The log gives system as the reason, and no node tag is known.
TEST_F(ConnectionServiceTest, ATunnelFoundUpIsAdopted) {
  store.setInt(QStringLiteral("vantor.connection.connectedSinceMs"), kWallMs - 3600'000);
  reportState(TunnelState::connected);
  make();
  clock.advance(1s);
  EXPECT_EQ(takeLog(), QStringList({"incident: TunnelCameUpIncident()", "tunnel up (system)"}));
  EXPECT_EQ(takeSnapshots(), QStringList{"on since=+-3600s"});
  // The mode is pushed to the adopted kernel; nothing is known of its configuration, so nothing reloads.
  EXPECT_EQ(platform.script.setMode.args(), QList<RoutingMode>{RoutingMode::rule});
  EXPECT_EQ(host.script.prepare.calls(), 0);
}

// The smallest 64-bit value cannot be turned into a date. The tunnel's up time becomes the moment
// of the first heartbeat instead, 1,000 ms after kWallMs.
TEST_F(ConnectionServiceTest, AStoredUpTimeOutsideTheCalendarCountsAsAbsent) {
  store.setInt(QStringLiteral("vantor.connection.connectedSinceMs"), std::numeric_limits<qint64>::min());
  reportState(TunnelState::connected);
  DefaultConnectionService& s = make();
  clock.advance(1s);
  EXPECT_EQ(s.snapshot().connectedSince, timeFromEpochMs(kWallMs + 1000));
}

// A stop that arrives while the start call is open has to wait for that call before it sends its
// own. For a TUN start stopped by the user, abortStart goes out meanwhile; the quick method and a
// reconnecting stop leave it out. In all three cases the stop then carries its own reason and the
// attempt ends as aborted.
TEST_F(ConnectionServiceTest, AUserStopDuringATunStartAbortsItFirst) {
  struct Case {
    const char* what;
    TunnelMethod method;
    StopReason reason;
    int aborts;
  };
  const QList<Case> cases{{"tun, user", TunnelMethod::tun, StopReason::user, 1},
                          {"quick, user", TunnelMethod::quick, StopReason::user, 0},
                          {"tun, reconnecting", TunnelMethod::tun, StopReason::reconnecting, 0}};
  for (const Case& c : cases) {
    ConnectionServiceFixture f;
    f.host.method = c.method;
    DefaultConnectionService& s = f.make();
    Completer<void> start = f.platform.script.start.pushHeld();
    auto attempt = watch(s.connectWithOutcome(StartReason::user));
    f.clock.advance(0us);
    ASSERT_EQ(f.platform.script.start.calls(), 1) << c.what;
    auto stopped = watch(s.disconnect(c.reason));
    f.clock.advance(1s);
    EXPECT_EQ(f.platform.script.abortStart.calls(), c.aborts) << c.what;
    EXPECT_EQ(f.platform.script.stop.calls(), 0) << c.what;  // the start call is waited for first
    start.complete();
    f.clock.advance(0us);
    ASSERT_TRUE(stopped.isDone()) << c.what;
    EXPECT_TRUE(stopped.value()) << c.what;
    EXPECT_EQ(f.platform.script.stop.args(), QList<StopReason>{c.reason}) << c.what;
    ASSERT_TRUE(attempt.isDone()) << c.what;
    EXPECT_EQ(attempt.value(), DefaultConnectionService::Outcome::aborted) << c.what;
    EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::off) << c.what;
  }
}

// An accepted stop is not yet a finished one: the service polls the status until it says down. The
// report changes at 2.9 s, and within one poll interval of 250 ms the stop is confirmed. The
// incident goes out at the beginning, before any confirmation.
TEST_F(ConnectionServiceTest, AStopIsConfirmedByADownReportWithinEightSeconds) {
  DefaultConnectionService& s = make();
  bringUp();
  platform.script.timing.clock = &clock;
  auto stopped = watch(s.disconnect(StopReason::user));
  clock.advance(0us);
  EXPECT_EQ(takeSnapshots(), QStringList({"disconnecting busy since=+0s tag=HK 01"}));
  EXPECT_EQ(takeIncidents(), QStringList{"UserStoppedIncident()"});
  clock.advance(2900ms);
  EXPECT_FALSE(stopped.isDone());
  reportState(TunnelState::disconnected);
  clock.advance(250ms);
  ASSERT_TRUE(stopped.isDone());
  EXPECT_TRUE(stopped.value());
  EXPECT_EQ(takeLog(), QStringList({"incident: UserStoppedIncident()", "disconnect: begin (user)",
                                    "tunnel down (requested)", "disconnect: confirmed"}));
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::off);
  // A confirmed stop removes the stored up time, so the next run does not take it for a drop.
  EXPECT_EQ(store.getInt(QStringLiteral("vantor.connection.connectedSinceMs")), std::nullopt);
}

// The stop call throws instead of answering. disconnect returns false, the failure is published
// with the platform's own message, and the phase goes back to on with the since time and tag it
// had before.
TEST_F(ConnectionServiceTest, AStopThePlatformRefusesIsToldAndTheTunnelStaysUp) {
  DefaultConnectionService& s = make();
  bringUp();
  const QString why = QStringLiteral("系统代理没能还原干净。");
  platform.script.stop.pushFailure(VantorFailure(FailureCode::tunnelStartFailed, why, QStringLiteral("restore_failed")));
  auto stopped = watch(s.disconnect(StopReason::user));
  clock.advance(0us);
  ASSERT_TRUE(stopped.isDone());
  EXPECT_FALSE(stopped.value());
  EXPECT_EQ(takeSnapshots(), QStringList({"disconnecting busy since=+0s tag=HK 01",
                                          "disconnecting busy failure=tunnelStartFailed since=+0s tag=HK 01",
                                          "on failure=tunnelStartFailed since=+0s tag=HK 01"}));
  ASSERT_TRUE(s.snapshot().failure);
  EXPECT_EQ(s.snapshot().failure->message(), why);
}

// An unconfirmed stop returns false after 8 s but is remembered. When the down report does come,
// it is logged as requested, raises no drop incident and leaves no note.
TEST_F(ConnectionServiceTest, ALateDownIsTakenAsTheRequestedOne) {
  DefaultConnectionService& s = make();
  bringUp();
  reportState(TunnelState::disconnecting);
  auto stopped = watch(s.disconnect(StopReason::user));
  // The limit is exact: 7,999 ms leaves the stop open, 8,000 ms closes it. The phase stays
  // disconnecting without busy, as that is what the platform still reports.
  clock.advance(7999ms);
  EXPECT_FALSE(stopped.isDone());
  clock.advance(1ms);
  ASSERT_TRUE(stopped.isDone());
  EXPECT_FALSE(stopped.value());
  EXPECT_EQ(takeLog(), QStringList({"incident: UserStoppedIncident()", "disconnect: begin (user)", "disconnect: not confirmed"}));
  EXPECT_EQ(takeSnapshots(), QStringList({"disconnecting busy since=+0s tag=HK 01", "disconnecting since=+0s tag=HK 01"}));
  reportState(TunnelState::disconnected);
  clock.advance(1s);
  EXPECT_EQ(takeLog(), QStringList{"tunnel down (requested)"});
  EXPECT_EQ(takeIncidents(), QStringList{"UserStoppedIncident()"});  // no drop
  EXPECT_EQ(s.snapshot().note, std::nullopt);

  // A stop while another start is under way is confirmed late.
  reportState(TunnelState::connecting);
  clock.advance(1s);
  auto late = watch(s.disconnect(StopReason::user));
  clock.advance(8s);
  ASSERT_TRUE(late.isDone());
  EXPECT_FALSE(late.value());
  takeLog();
  reportState(TunnelState::disconnected);
  clock.advance(1s);
  EXPECT_EQ(takeLog(), QStringList{"tunnel down (requested, confirmed late)"});
}

// The stop call answers false instead of throwing. disconnect passes the false on without a second
// call, and the service is on and free for the next request.
TEST_F(ConnectionServiceTest, ARefusedStopLeavesTheTunnelOn) {
  DefaultConnectionService& s = make();
  bringUp();
  platform.script.stop.push(false);
  EXPECT_FALSE(runTask(s.disconnect(StopReason::user)));
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::on);
  EXPECT_FALSE(s.snapshot().busy);
  EXPECT_EQ(platform.script.stop.calls(), 1);
}

// A disconnect with nothing running still calls the platform once and returns true. While a stop
// is running, a further user disconnect joins it and makes no call, whereas quitting sends its
// own.
TEST_F(ConnectionServiceTest, DisconnectWhileIdleAndJoinedDisconnects) {
  DefaultConnectionService& s = make();
  EXPECT_TRUE(runTask(s.disconnect(StopReason::user)));
  EXPECT_EQ(takeIncidents(), QStringList{"UserStoppedIncident()"});
  EXPECT_EQ(platform.script.stop.calls(), 1);

  Completer<bool> held = platform.script.stop.pushHeld();
  auto first = watch(s.disconnect(StopReason::user));
  auto second = watch(s.disconnect(StopReason::user));
  auto quitting = watch(s.disconnect(StopReason::quitting));  // its own stop beside the running one
  clock.advance(0us);
  // Three entries for four disconnects: the idle one, then first, then quitting. The joined second
  // has added none.
  EXPECT_EQ(platform.script.stop.args(),
            (QList<StopReason>{StopReason::user, StopReason::user, StopReason::quitting}));
  held.complete(true);
  clock.advance(0us);
  ASSERT_TRUE(first.isDone() && second.isDone() && quitting.isDone());
  EXPECT_TRUE(first.value());
  EXPECT_TRUE(second.value());
  EXPECT_TRUE(quitting.value());
  EXPECT_EQ(takeIncidents(), QStringList{"UserStoppedIncident()"});
}

// Heartbeats that bring nothing new and an acknowledgement without a failure must stay silent,
// while two equal failures must both be seen.
TEST_F(ConnectionServiceTest, PublicationHappensOnlyOnChange) {
  DefaultConnectionService& s = make();
  s.acknowledgeFailure();  // nothing to acknowledge
  clock.advance(3s);
  EXPECT_EQ(takeSnapshots(), QStringList());

  // The same failure fields twice still publish twice: failures compare by identity.
  host.target.reset();
  runTask(s.connectWithOutcome(StartReason::user));
  runTask(s.connectWithOutcome(StartReason::user));
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "off failure=noConnectionTarget", "connecting busy",
                                          "off failure=noConnectionTarget"}));

  // The count is a baseline, because heartbeats have already queried. Of the four calls just the
  // change from background to front asks the platform, and a step of zero leaves no time for a
  // heartbeat to add to it.
  const qsizetype queries = platform.script.queryStatus.calls();
  s.setForeground(true);  // already in front
  s.setForeground(false);
  s.setForeground(true);
  s.setForeground(true);
  clock.advance(0us);
  EXPECT_EQ(platform.script.queryStatus.calls(), queries + 1);
}

// The answer has three values: empty while no configuration is running, true when the running one
// has the tag, and false otherwise. It also turns false for a known tag once the host's outbounds
// or tags differ from those of the running configuration.
TEST_F(ConnectionServiceTest, RunningKnowsFollowsTheRunningConfiguration) {
  // A tag with a NUL in the middle. It would be cut short or taken for two tags if names were
  // joined or ended by that character, so A and B alone must stay unknown.
  const QString joined = QStringLiteral("A") + QChar(u'\0') + QStringLiteral("B");
  config.tags = {kTag, joined};
  host.tags = config.tags;
  host.script.prepare.setFallback(config);
  DefaultConnectionService& s = make();
  EXPECT_EQ(s.runningKnows(kTag), std::nullopt);
  bringUp();

  EXPECT_EQ(s.runningKnows(kTag), true);
  EXPECT_EQ(s.runningKnows(joined), true);
  EXPECT_EQ(s.runningKnows(QStringLiteral("A")), false);  // one tag, not two
  EXPECT_EQ(s.runningKnows(QStringLiteral("B")), false);
  EXPECT_EQ(s.runningKnows(QStringLiteral("JP 02")), false);

  host.outbounds = QStringLiteral("[]");  // the subscriptions changed
  EXPECT_EQ(s.runningKnows(kTag), false);
  // Puts the outbounds back, so that the next answer depends on the tags alone. kTag is then in
  // both sets, but the sets differ, and that is enough for false.
  host.outbounds = config.outboundsJson;
  host.tags = {kTag};
  EXPECT_EQ(s.runningKnows(kTag), false);
}

// The effects are there as soon as publish() returns, so the checks need no clock step. A wake is
// logged with or without a tunnel, but it recalibrates the clock just while one is up: 0 calls
// before the bring-up, then one each for the clock change and the wake.
TEST_F(ConnectionServiceTest, PlatformEvents) {
  DefaultConnectionService& s = make();
  platform.eventStream.publish(DeviceWoke{});
  platform.eventStream.publish(NetworkChanged{NetworkSnapshot{NetworkKind::wifi, true, false, std::nullopt}});
  EXPECT_EQ(calibrator.script.recalibrate.calls(), 0);
  EXPECT_EQ(takeLog(), QStringList({"device woke", "network: wifi (expensive)"}));
  bringUp();
  platform.eventStream.publish(SystemClockChanged{});
  platform.eventStream.publish(DeviceWoke{});
  EXPECT_EQ(calibrator.script.recalibrate.calls(), 2);
  EXPECT_EQ(takeLog(), QStringList({"system clock changed", "device woke"}));
  (void)s;
}

// Coming up does not clear the count of tries by itself; the tunnel has to stay up for 60 s. It
// comes up at 8 s, nothing is reset by 67 s, and at 68 s the tries are. The drop seen at 69 s
// therefore begins again with attempt 1/3.
TEST_F(ConnectionServiceTest, TheTriesResetAfterSixtySecondsUp) {
  DefaultConnectionService& s = make();
  bringUp();
  reportState(TunnelState::disconnected, failure(FailureCode::tunnelDroppedBySystem));
  clock.advance(1s);
  clock.advance(5s);  // attempt 1 starts at 7 s
  reportState(TunnelState::connected);
  clock.advance(1s);  // and comes up at 8 s
  ASSERT_EQ(s.snapshot().phase, ConnectionLayerPhase::on);
  clock.advance(59s);
  EXPECT_EQ(takeLog(), QStringList({"tunnel down: dropped tunnelDroppedBySystem ", "incident: TunnelDroppedIncident(dropped)",
                                    "auto-reconnect: attempt 1/3 in 5s", "auto-reconnect: attempt 1 starts",
                                    "connect: begin (autoReconnect)", "incident: TunnelCameUpIncident()",
                                    "tunnel up (autoReconnect) on HK 01"}));
  clock.advance(1s);  // up for 60 s at 68 s
  EXPECT_EQ(takeLog(), QStringList{"auto-reconnect: stable for 60s, tries reset"});
  reportState(TunnelState::disconnected, failure(FailureCode::tunnelDroppedBySystem));
  clock.advance(1s);
  EXPECT_EQ(takeLog(), QStringList({"tunnel down: dropped tunnelDroppedBySystem ", "incident: TunnelDroppedIncident(dropped)",
                                    "auto-reconnect: attempt 1/3 in 5s"}));
  // From 8 s to 69 s is 61 s, told as 1分钟1秒, and the next try is due at 69 + 5 = 74 s.
  EXPECT_EQ(takeSnapshots().last(), "connecting note=上次连接被系统断开，这期间流量没有走代理。（当时已运行 1分钟1秒） wait=1@+74s");
}

// Pins the timings for each platform kind, so a change to one of them has to be made here as well.
// Windows and macOS have the longer start budget and up wait and a 60 s deadline; Android and the
// fake platform have no deadline.
TEST(ConnectionTimingsTest, OnlyTheStartBudgetUpWaitAndDeadlineDependOnThePlatform) {
  using std::chrono::milliseconds;
  const std::array<milliseconds, 3> pushes{milliseconds(0), milliseconds(1500), milliseconds(4000)};
  for (const PlatformKind kind : {PlatformKind::windows, PlatformKind::macos, PlatformKind::android, PlatformKind::fake}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const ConnectionTimings t = ConnectionTimings::forKind(kind);
    const bool desktop = kind == PlatformKind::windows || kind == PlatformKind::macos;
    EXPECT_EQ(t.heartbeat, 1s);
    EXPECT_EQ(t.statusTimeout, 10s);
    EXPECT_EQ(t.stopTimeout, 8s);
    EXPECT_EQ(t.startBudget, desktop ? 170s : 90s);
    EXPECT_EQ(t.acceptGrace, 3s);
    EXPECT_EQ(t.upWait, desktop ? 75s : 20s);
    EXPECT_EQ(t.callTimeout, 10s);
    EXPECT_EQ(t.dropGap, 3s);
    EXPECT_EQ(t.setModeRetryDelay, 1500ms);
    EXPECT_EQ(t.modePushDelays, pushes);
    EXPECT_EQ(t.pollInterval, 250ms);
    // The type is spelled out on one side because 60s and std::nullopt have no common type for the
    // conditional.
    EXPECT_EQ(t.connectDeadline, desktop ? std::optional<milliseconds>(60s) : std::nullopt);
  }
}

// Without a deadline the attempt stops waiting after upWait, 20 s here, and answers pending,
// neither connected nor failed. The service keeps following the platform, and when the tunnel
// comes up at last, the log still gives the attempt's own reason and tag.
TEST_F(ConnectionServiceTest, WithoutADeadlineAnAttemptIsPendingAfterTwentySeconds) {
  platform.caps.platformKind = PlatformKind::fake;
  DefaultConnectionService& s = make();
  EXPECT_EQ(s.timings().connectDeadline, std::nullopt);
  reportState(TunnelState::connecting);
  auto attempt = watch(s.connectWithOutcome(StartReason::user));
  clock.advance(20s);
  ASSERT_TRUE(attempt.isDone());
  EXPECT_EQ(attempt.value(), Outcome::pending);
  EXPECT_EQ(takeLog(), QStringList({"connect: begin (user)", "connect: still not up after 20s"}));
  EXPECT_EQ(takeSnapshots(), QStringList({"connecting busy", "connecting"}));
  EXPECT_EQ(platform.script.prepare.calls(), 0);  // no deadline, no preparation step

  clock.advance(10min);  // nothing gives up on it
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::connecting);
  EXPECT_EQ(s.snapshot().failure, nullptr);
  reportState(TunnelState::connected);
  clock.advance(1s);
  // The waits of 20 s, 10 min and 1 s add up to 621 s.
  EXPECT_EQ(takeSnapshots(), QStringList{"on since=+621s tag=HK 01"});
  EXPECT_EQ(takeLog(), QStringList({"incident: TunnelCameUpIncident()", "tunnel up (user) on HK 01"}));
}

// Status queries can finish out of order. The older answer is dropped once a newer query has been
// answered; if it were applied, its down state would look like a drop and take the service out of
// on.
TEST_F(ConnectionServiceTest, AnOvertakenStatusAnswerIsNotApplied) {
  DefaultConnectionService& s = make();
  bringUp();
  Completer<std::optional<TunnelStatusReport>> slow = platform.script.queryStatus.pushHeld();
  clock.advance(1s);  // the heartbeat's query waits
  auto refresh = watch(s.refreshFromSystem());  // a newer query answers "connected"
  clock.advance(0us);
  ASSERT_TRUE(refresh.isDone());
  slow.complete(TunnelStatusReport{});  // the old answer says "disconnected"
  clock.advance(0us);
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::on);
  EXPECT_EQ(takeIncidents(), QStringList());
}

// The listener acknowledges the failure while the snapshot that carries it is still being
// delivered. The nested snapshot has to wait its turn, so the fixture's own recording must show
// the same order as seen, with off after the failure.
TEST_F(ConnectionServiceTest, AListenerMayCallBackIntoTheService) {
  DefaultConnectionService& s = make();
  QStringList seen;
  Subscription sub = s.snapshots().subscribe([&](const ConnectionSnapshot& snapshot) {
    seen << line(snapshot);
    if (snapshot.failure) s.acknowledgeFailure();  // publishes from inside the delivery
  });
  host.target.reset();
  runTask(s.connectWithOutcome(StartReason::user));
  // The nested publish comes after the one being delivered, to every listener.
  EXPECT_EQ(seen, QStringList({"connecting busy", "off failure=noConnectionTarget", "off"}));
  EXPECT_EQ(takeSnapshots(), seen);
  EXPECT_EQ(s.snapshot().failure, nullptr);
}

// What follows a tunnel coming up depends on the document it runs. A different routing mode is
// pushed with setMode, unless the platform reloads hot. A rules signature that has moved causes a
// reload, seen as a second prepare. With both unchanged neither takes place.
TEST_F(ConnectionServiceTest, ComingUpAsksForTheModePushAndTheReloadTheConfigurationNeeds) {
  struct Case {
    const char* what;
    bool hotReload;
    RoutingMode configMode;
    QString signatureNow;
    qsizetype pushes;
    qsizetype prepares;  // the connect's own, and a reload's
  };
  const QList<Case> cases{
      {"same mode, same rules", false, RoutingMode::rule, "rule|sig", 0, 1},
      {"the document holds another mode", false, RoutingMode::global, "rule|sig", 1, 1},
      {"a hot-reloading platform", true, RoutingMode::global, "rule|sig", 0, 1},
      {"the rules moved while connecting", false, RoutingMode::rule, "rule|new", 0, 2},
  };
  for (const Case& c : cases) {
    ConnectionServiceFixture f;
    f.platform.caps.hotReload = c.hotReload;
    f.config.routingMode = c.configMode;
    f.host.script.prepare.setFallback(f.config);
    DefaultConnectionService& s = f.make();
    auto attempt = watch(s.connectWithOutcome(StartReason::user));
    // Lets prepare and start run with the old signature. Were it changed before this step, the
    // connect itself would rebuild the document, and the second prepare would not come from a
    // reload.
    f.clock.advance(0us);
    f.host.rulesSignature = c.signatureNow;  // after the configuration was built
    f.reportState(TunnelState::connected);
    f.clock.advance(1s);
    ASSERT_TRUE(attempt.isDone()) << c.what;
    EXPECT_EQ(f.platform.script.setMode.calls(), c.pushes) << c.what;
    // Holding the stop keeps a reload's reconnect from going further, so the prepare count is read
    // before a new start could add to it. The false given afterwards refuses the stop.
    Completer<bool> stop = f.platform.script.stop.pushHeld();  // holds a reload's reconnect
    f.clock.advance(0us);
    EXPECT_EQ(f.host.script.prepare.calls(), c.prepares) << c.what;
    stop.complete(false);
    f.clock.advance(10s);
  }
}
