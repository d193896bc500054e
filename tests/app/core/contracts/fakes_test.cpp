#include <gtest/gtest.h>

#include "core/model/vantor_failure.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_app_link_source.h"
#include "support/fakes/fake_clock_calibrator.h"
#include "support/fakes/fake_connection_host.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_connection_checker.h"
#include "support/fakes/fake_desktop_shell.h"
#include "support/fakes/fake_file_handoff.h"
#include "support/fakes/fake_latency_service.h"
#include "support/fakes/fake_local_notifier.h"
#include "support/fakes/fake_secure_key_store.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/fakes/fake_update_installer.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

TEST(FakeTunnelPlatform, AnswersFromTheLoopAndRecordsArguments) {
  FakeTunnelPlatform platform;
  // watch lets the test look at the task while it is still pending; runTask, used further down,
  // returns the finished result directly.
  auto stopped = watch(platform.stop(StopReason::quitting));
  EXPECT_FALSE(stopped.isDone());  // like a channel reply, never inside the call
  // Runs the posted answer. Without this step the task would still be open at the next assertion.
  drainPostedWork();
  ASSERT_TRUE(stopped.isDone());
  EXPECT_TRUE(stopped.value());
  EXPECT_EQ(platform.script.stop.args(), QList<StopReason>{StopReason::quitting});

  // With immediate set, the answer is there when the call returns, so no draining is needed below.
  platform.script.timing.immediate = true;
  auto status = watch(platform.queryStatus());
  ASSERT_TRUE(status.isDone());
  EXPECT_EQ(status.value()->state, TunnelState::disconnected);
}

// Queue entries are handed out in call order, but each finishes on its own terms: one fails, one
// waits for the clock, one waits for the test.
TEST(FakeTunnelPlatform, QueuedFailuresDelaysAndHolds) {
  FakeClock clock;
  FakeTunnelPlatform platform(&clock);
  platform.script.start.pushFailure(VantorFailure(FailureCode::coreMissing, QString()));
  platform.script.start.push({}, 170s);
  // The held answer ignores the clock and arrives once the returned completer is completed.
  Completer<void> gate = platform.script.start.pushHeld();

  const TunnelStartRequest request{"{}", StartReason::autoReconnect, TunnelMethod::tun, 12};
  // All four calls start before the clock moves, so their delays count from the same moment.
  auto first = watch(platform.start(request));
  auto second = watch(platform.start(request));
  auto third = watch(platform.start(request));
  auto fourth = watch(platform.start(request));  // the queue is empty again: the fallback answers

  // One second is enough for the answers without a delay. The fourth call therefore finishes
  // before the second and third, although it was made last.
  clock.advance(1s);
  ASSERT_TRUE(first.isDone());
  // The failure is kept in the finished task and thrown when the value is read, not when the call
  // is made.
  EXPECT_THROW(first.value(), VantorFailure);
  EXPECT_FALSE(second.isDone());
  EXPECT_FALSE(third.isDone());
  EXPECT_TRUE(fourth.isDone());
  // 1 s plus 169 s reaches the 170 s delay exactly, so an answer is due at its limit and not after
  // it.
  clock.advance(169s);
  EXPECT_TRUE(second.isDone());
  EXPECT_FALSE(third.isDone());
  gate.complete();
  drainPostedWork();
  EXPECT_TRUE(third.isDone());
  // The failed call counts too.
  EXPECT_EQ(platform.script.start.calls(), 4);
  EXPECT_EQ(platform.script.start.lastArg(), request);
}

TEST(FakeTunnelPlatform, EventsAndCancelledProbe) {
  FakeTunnelPlatform platform;
  QList<PlatformEvent> seen;
  Subscription sub = platform.events().subscribe([&](const PlatformEvent& e) { seen.append(e); });
  // Events reach the subscriber inside publish, so the next line can check them without draining.
  platform.eventStream.publish(NetworkChanged{NetworkSnapshot{NetworkKind::wifi, false, false, QStringLiteral("wlan0")}});
  ASSERT_EQ(seen.size(), 1);
  EXPECT_EQ(std::get<NetworkChanged>(seen[0]).network.kind, NetworkKind::wifi);

  // An answer is ready on purpose, so that the empty result below can come from nothing but the
  // cancellation.
  platform.script.physicalProbe.setFallback(PhysicalProbeResult{ProbeStep::ok});
  CancelToken token;
  auto probe = watch(platform.physicalProbe(PhysicalProbeRequest{}, token));
  // The token is cancelled after the call but before the loop runs. Cancellation wins in that gap
  // and gives an empty result, not a failure.
  token.cancel();
  drainPostedWork();
  ASSERT_TRUE(probe.isDone());
  EXPECT_EQ(probe.value(), std::nullopt);
}

// The fake really stores values, and failures can be queued on top of that for reads and writes
// separately.
TEST(FakeSecureKeyStore, KeepsCopiesAndTakesInjectedFailures) {
  FakeSecureKeyStore store;
  // A missing key is an empty result and not an error, so callers can tell it from a store that
  // fails.
  EXPECT_EQ(runTask(store.read(QStringLiteral("k"))), std::nullopt);
  runTask(store.write(QStringLiteral("k"), QByteArray("secret")));
  EXPECT_EQ(runTask(store.read(QStringLiteral("k"))), QByteArray("secret"));

  // A pushed failure is used up by one call. The busy case has its own type, which the test asks
  // for by name.
  store.script.read.pushFailure(SecureKeyStoreBusyException(QStringLiteral("busy")));
  EXPECT_THROW(runTask(store.read(QStringLiteral("k"))), SecureKeyStoreBusyException);
  store.script.write.pushFailure(SecureKeyStoreException(QStringLiteral("写不进密钥文件：disk full")));
  EXPECT_THROW(runTask(store.write(QStringLiteral("k"), QByteArray("new"))), SecureKeyStoreException);
  // Looks into the map directly, since a read would go through the script as well.
  EXPECT_EQ(store.keys.value(QStringLiteral("k")), QByteArray("secret"));  // a failed write stores nothing

  // Unlike a pushed failure, this one answers whenever the queue is empty, so it comes last: later
  // reads in this test would fail too.
  store.script.read.setFallbackFailure(SecureKeyStoreException(QStringLiteral("DPAPI 解出来是空的")));
  EXPECT_THROW(runTask(store.read(QStringLiteral("k"))), SecureKeyStoreException);
}

TEST(FakeDesktopShellAndFriends, KeepTheirSmallState) {
  FakeDesktopShell shell;
  EXPECT_FALSE(runTask(shell.autoStartGet()));
  EXPECT_TRUE(runTask(shell.autoStartSet(true)));
  // The earlier set is remembered, so the getter follows the state and not a fixed answer.
  EXPECT_TRUE(runTask(shell.autoStartGet()));
  shell.pushTray(TrayModel{TrayConnStatus::running, true, QStringLiteral("香港")});
  EXPECT_EQ(shell.pushedModels.size(), 1);

  FakeAppLinkSource links;
  links.launchUrl = QStringLiteral("vantor://import?url=https%3A%2F%2Fexample.com");
  EXPECT_EQ(runTask(links.takeLaunchUrl()), QStringLiteral("vantor://import?url=https%3A%2F%2Fexample.com"));
  EXPECT_EQ(runTask(links.takeLaunchUrl()), std::nullopt);  // handed out once

  FakeLocalNotifier notifier;
  EXPECT_TRUE(runTask(notifier.show(LocalNotice{QStringLiteral("a")})));
  notifier.script.permission.push(NotificationPermission::denied);
  EXPECT_EQ(runTask(notifier.permission()), NotificationPermission::denied);
  // Asking for the permission shows nothing, and the denied answer does not undo the notice shown
  // earlier.
  EXPECT_EQ(notifier.shown().size(), 1);

  FakeFileHandoff handoff;
  // Without a script the fake reports the given path as saved and revealed.
  EXPECT_EQ(runTask(handoff.handOff(QStringLiteral("/tmp/x.zip"))),
            FileHandoffResult(FileHandoffSaved{QStringLiteral("/tmp/x.zip"), true}));
  handoff.script.handOff.pushFailure(FileHandoffException(QStringLiteral("没能存进「下载」文件夹。")));
  EXPECT_THROW(runTask(handoff.handOff(QStringLiteral("/tmp/y.zip"))), FileHandoffException);
}

TEST(FakeLatencyService, PublishesAndRecords) {
  FakeLatencyService latency;
  QList<LatencySnapshot> seen;
  Subscription sub = latency.snapshots().subscribe([&](const LatencySnapshot& s) { seen.append(s); });
  // publish updates latest as well as the subscribers, so code that polls and code that listens
  // see the same snapshot.
  latency.publish(LatencySnapshot{LatencyRoundState{.running = true}, {{QStringLiteral("a"), 80}}});
  EXPECT_TRUE(latency.latest().round.running);
  // Clearing publishes an empty snapshot and does not just reset latest, which is why two
  // snapshots have been seen below.
  latency.clearResults();
  EXPECT_EQ(latency.latest(), LatencySnapshot{});
  EXPECT_EQ(seen.size(), 2);

  latency.script.retestOne.push(RetestNote::busyAll);
  EXPECT_EQ(runTask(latency.retestOne(QStringLiteral("a"), true)), RetestNote::busyAll);
  // A call with two arguments is recorded as a pair.
  EXPECT_EQ(latency.script.retestOne.lastArg(), std::make_pair(QStringLiteral("a"), true));
  // Block reasons are kept per id, and an id without an entry counts as not blocked.
  latency.blockedReasons.insert(QStringLiteral("b"), RetestNote::nextConnection);
  EXPECT_EQ(latency.retestBlockedReason(QStringLiteral("b")), RetestNote::nextConnection);
  EXPECT_EQ(latency.retestBlockedReason(QStringLiteral("a")), std::nullopt);
}

TEST(FakeConnectionChecker, PlaysReportsFromTheLoopUntilCancelled) {
  const CheckRow running{CheckRowState::running, QStringLiteral("检查中…")};
  const ConnectionCheckReport first{running, running, running, running, CheckPhase::connected, true};
  // copyWith changes the two named fields and takes the rest from first.
  const ConnectionCheckReport last = first.copyWith({.proxy = CheckRow{CheckRowState::passed}, .pending = false});
  FakeConnectionChecker checker;
  // The repeated report is deliberate: equal reports must both be delivered and not merged.
  checker.reports = {first, first, last};

  CancelToken token;
  CheckReportStream stream = checker.run(ConnectionCheckContext{}, token);
  QList<ConnectionCheckReport> seen;
  // Subscribing after run misses nothing, because the reports are posted to the loop and wait for
  // the drain.
  Subscription sub = stream->subscribe([&](const ConnectionCheckReport& r) { seen.append(r); });
  drainPostedWork();
  EXPECT_EQ(seen, (QList<ConnectionCheckReport>{first, first, last}));

  // Holds back the final report until release, so a test can look at a check that is still going:
  // 2 of the 3 reports arrive first.
  checker.holdLast = true;
  CheckReportStream held = checker.run(ConnectionCheckContext{}, token);
  QList<ConnectionCheckReport> heldSeen;
  Subscription heldSub = held->subscribe([&](const ConnectionCheckReport& r) { heldSeen.append(r); });
  drainPostedWork();
  EXPECT_EQ(heldSeen.size(), 2);
  checker.release();
  drainPostedWork();
  EXPECT_EQ(heldSeen.back(), last);

  CancelToken cancelled;
  CheckReportStream stopped = checker.run(ConnectionCheckContext{}, cancelled);
  QList<ConnectionCheckReport> stoppedSeen;
  Subscription stoppedSub = stopped->subscribe([&](const ConnectionCheckReport& r) { stoppedSeen.append(r); });
  // Cancelling before the first drain means that none of the queued reports is delivered.
  cancelled.cancel();
  drainPostedWork();
  EXPECT_TRUE(stoppedSeen.isEmpty());
  // The cancelled run is recorded like the other two.
  EXPECT_EQ(checker.runs.size(), 3);
}

TEST(FakeUpdateInstaller, AnswersFromItsScriptsAndRecordsPackages) {
  FakeUpdateInstaller installer;
  EXPECT_EQ(runTask(installer.target()), UpdateTarget::fallback());
  installer.installCall.push(InstallFailed{"launchFailed", "exit 3"});
  const VerifiedPackage package{"/w/p.exe", "windows-x64", "1.4.0", 16, QString(64, u'a'), 10};
  // The first install takes the queued failure; the second finds the queue empty and gets the
  // fallback, a successful handover.
  EXPECT_EQ(runTask(installer.install(package)), InstallOutcome(InstallFailed{"launchFailed", "exit 3"}));
  EXPECT_EQ(runTask(installer.install(package)), InstallOutcome(InstallHandedOff{}));
  EXPECT_EQ(installer.installCall.args(), (QList<VerifiedPackage>{package, package}));
  installer.setTexts(InstallerTexts{"en", "p"});
  EXPECT_EQ(installer.texts.size(), 1);
}

TEST(FakeConnectionService, PublishesAndRecords) {
  FakeConnectionService connection;
  QList<ConnectionSnapshot> seen;
  QList<ConnectionIncident> incidents;
  Subscription a = connection.snapshots().subscribe([&](const ConnectionSnapshot& s) { seen.append(s); });
  Subscription b = connection.incidents().subscribe([&](const ConnectionIncident& i) { incidents.append(i); });
  connection.publish(ConnectionSnapshot{ConnectionLayerPhase::on});
  // Incidents travel on their own stream, so this does not add to the snapshots counted below.
  connection.incident(TunnelCameUpIncident{});
  EXPECT_EQ(connection.snapshot().phase, ConnectionLayerPhase::on);
  EXPECT_EQ(seen.size(), 1);
  EXPECT_EQ(incidents, QList<ConnectionIncident>{TunnelCameUpIncident{}});

  connection.script.disconnect.push(false);
  EXPECT_FALSE(runTask(connection.disconnect(StopReason::quitting)));
  runTask(connection.connect(StartReason::autoConnectOnLaunch));
  EXPECT_EQ(connection.script.connect.lastArg(), StartReason::autoConnectOnLaunch);
  // The answer has three states: known, not known, and empty for an id the test has not set.
  connection.knows.insert(QStringLiteral("a"), false);
  EXPECT_EQ(connection.runningKnows(QStringLiteral("a")), false);
  EXPECT_EQ(connection.runningKnows(QStringLiteral("b")), std::nullopt);
}

TEST(FakeCalibratorAndHost, AnswerFromTheirScripts) {
  FakeClockCalibrator calibrator;
  calibrator.script.ensureCalibrated.push(1200);
  EXPECT_EQ(runTask(calibrator.ensureCalibrated()), 1200);
  // Each call has its own script, so the 1200 queued for ensureCalibrated does not leak into
  // recalibrate.
  EXPECT_EQ(runTask(calibrator.recalibrate()), std::nullopt);

  FakeConnectionHost host;
  host.script.prepare.pushFailure(VantorFailure(FailureCode::cancelled, QString()));
  EXPECT_THROW(runTask(host.prepare(QStringLiteral("HK"))), VantorFailure);
  // Arguments are recorded even when the call fails, so tests can check what was asked for.
  EXPECT_EQ(host.script.prepare.args(), QStringList{"HK"});
}
