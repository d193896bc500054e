/*
 * Checks how the connection service changes a tunnel that is already running: reloading its
 * configuration, switching its node and changing its routing mode. A fixture brings up or adopts a
 * tunnel; each test then scripts the answers of the platform and of the host, calls the service,
 * moves the clock and compares log, snapshots and platform calls. Reading a record also empties
 * it, so each check covers just what happened since the one before. Two kinds of platform appear:
 * without hot reload a change that cannot be made at runtime stops and restarts the tunnel, with
 * it the new configuration is applied in place.
 */
#include <gtest/gtest.h>

#include "connection_service_fixture.h"
#include "core/runtime/runtime_texts.h"
#include "support/event_loop.h"
#include "support/qt_printers.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

const QString kJpLine = QStringLiteral("JP 02");
const QString kSg = QStringLiteral("SG 03");
// HK 01 is still in the list but now has a server entry, so the running node exists while the
// content differs. That calls for a reload, where a list without HK 01 would be skipped.
const QString kMovedOutbounds = QStringLiteral(R"([{"tag":"HK 01","server":"b.example"},{"tag":"JP 02"}])");

// The fixture with a running tunnel at hand.
class RunningTunnel : public ConnectionServiceFixture {
 public:
  using Outcome = DefaultConnectionService::Outcome;

  // A tunnel this service started, settled, with every record read.
  DefaultConnectionService& up() {
    // The connected state is reported before the clock moves, so the tunnel counts as up since
    // +0s, while the clock stands at 1 s on return. The times expected in the tests build on that.
    DefaultConnectionService& s = make();
    auto attempt = watch(s.connectWithOutcome(StartReason::user));
    reportState(TunnelState::connected);
    clock.advance(1s);
    // EXPECT and not ASSERT: the fatal macros return without a value and so do not compile in a
    // function that returns a reference.
    EXPECT_TRUE(attempt.isDone() && attempt.value() == Outcome::connected);
    settle();
    return s;
  }
  // A tunnel found running when the service started.
  DefaultConnectionService& adopted() {
    // Reported before make(), so the service meets a tunnel it did not start. It sees it within
    // the next second, hence since=+1s in the tests that use this. Unlike up(), the records stay
    // unread for the caller to check.
    reportState(TunnelState::connected);
    DefaultConnectionService& s = make();
    clock.advance(1s);
    return s;
  }
  void settle() {
    // Runs the work that is already due, so that its records are thrown away here and do not turn
    // up in the first check of the test.
    clock.advance(0us);
    takeSnapshots();
    takeLog();
    takeIncidents();
  }
  // The stop of a reconnect is confirmed and the new tunnel comes up.
  void reconnectGoesThrough() {
    // Call it once the stop has been requested. Each state gets a second of its own, so the stop
    // is confirmed before the new start sees connected; 2 s pass in all.
    reportState(TunnelState::disconnected);
    clock.advance(1s);
    reportState(TunnelState::connected);
    clock.advance(1s);
  }
  // Hot reload and the restore configuration, as a mobile platform has them.
  void inPlacePlatform() {
    // The tests call this before make() or up(), so the service has these capabilities from its
    // beginning.
    platform.caps.platformKind = PlatformKind::android;
    platform.caps.hotReload = true;
    platform.caps.restoreConfig = true;
  }
  QList<StartReason> startReasons() const {
    QList<StartReason> out;
    for (const TunnelStartRequest& r : platform.script.start.args()) out << r.reason;
    return out;
  }
  FailurePtr shownFailure() { return service().snapshot().failure; }
  // The subscriptions deliver a new node list; configurations built from now on hold it.
  void deliver(const QString& outbounds, const QSet<QString>& tags, const QString& target = kTag) {
    // Both sides have to move together: the service compares the host's list with the running
    // configuration, while prepare returns what is then built. Tests that change only the host
    // expect no new tunnel. The first tunnel's configuration is copied and stays as it was, and
    // target is the tag the next tunnel will run on.
    host.outbounds = outbounds;
    host.tags = tags;
    PreparedConfig next = config;
    next.outboundsJson = outbounds;
    next.tags = tags;
    next.targetTag = target;
    host.script.prepare.setFallback(next);
  }
};

// Tests that loop over a table leave the inherited tunnel alone and create a RunningTunnel for
// each case.
class RunningTunnelTest : public ::testing::Test, public RunningTunnel {};

}  // namespace

TEST_F(RunningTunnelTest, WithoutHotReloadAChangedNodeListReconnects) {
  DefaultConnectionService& s = up();
  deliver(kMovedOutbounds, host.tags);
  auto reload = watch(s.reload(ReloadTrigger::subscriptionsChanged));
  // No time passes, yet the stop is already requested: nothing between the reload call and the
  // stop waits for a timer.
  clock.advance(0us);
  EXPECT_EQ(platform.script.stop.args(), QList<StopReason>{StopReason::reconnecting});
  reconnectGoesThrough();
  ASSERT_TRUE(reload.isDone());
  reload.rethrowIfFailed();
  EXPECT_EQ(takeLog(), QStringList({"reload: hot reload unsupported, reconnecting (subscriptionsChanged)",
                                     "disconnect: begin (reconnecting)", "tunnel down (requested)", "disconnect: confirmed",
                                     "connect: begin (user)", "incident: TunnelCameUpIncident()",
                                     "tunnel up (user) on HK 01"}));
  // One second in up() and two in reconnectGoesThrough() put the new tunnel at +3s.
  EXPECT_EQ(takeSnapshots(), QStringList({"disconnecting busy since=+0s tag=HK 01", "off", "connecting busy",
                                          "connecting", "on since=+3s tag=HK 01"}));
  // The reconnect starts with the reason user, although a subscription change set it off.
  EXPECT_EQ(startReasons(), QList<StartReason>({StartReason::user, StartReason::user}));
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::on);
}

TEST_F(RunningTunnelTest, ReloadsThatLeaveTheTunnelAlone) {
  struct Case {
    const char* what;
    ReloadTrigger trigger;
    std::function<void(RunningTunnel&)> change;
    QStringList log;
  };
  const QList<Case> cases{
      {"nothing changed", ReloadTrigger::subscriptionsChanged, [](RunningTunnel&) {}, {}},
      {"only key order and spacing changed", ReloadTrigger::subscriptionsChanged,
       [](RunningTunnel& t) { t.host.outbounds = QStringLiteral(R"([ {"tag": "HK 01"}, {"tag": "JP 02"} ])"); },
       {}},
      {"the running node is gone", ReloadTrigger::subscriptionsChanged,
       [](RunningTunnel& t) {
         // The list did change, but HK 01, the node in use, is not in it. The tunnel keeps running
         // on it, and this is the one case in the table that leaves a log line.
         t.host.outbounds = QStringLiteral(R"([{"tag":"JP 02"}])");
         t.host.tags = {kJpLine};
         t.host.target = kJpLine;
       },
       {"reload: skipped, running node is gone from the new list (subscriptionsChanged)"}},
      {"rules with the same signature and content", ReloadTrigger::rulesChanged, [](RunningTunnel&) {}, {}},
      {"no connection target", ReloadTrigger::rulesChanged,
       [](RunningTunnel& t) {
         // The new signature alone would call for a reload. Without a target there is nothing to
         // build for, and the call ends without a word.
         t.host.rulesSignature = QStringLiteral("rule|new");
         t.host.target.reset();
       },
       {}},
  };
  for (const Case& c : cases) {
    RunningTunnel t;
    DefaultConnectionService& s = t.up();
    c.change(t);
    // Returns normally in each case: a reload with nothing to do is not an error.
    runTask(s.reload(c.trigger));
    EXPECT_EQ(t.takeLog(), c.log) << c.what;
    EXPECT_EQ(t.takeSnapshots(), QStringList()) << c.what;
    EXPECT_EQ(t.platform.script.stop.calls(), 0) << c.what;
    // The one build is the one from up(), so each case was decided before a configuration was
    // built.
    EXPECT_EQ(t.host.script.prepare.calls(), 1) << c.what;
    EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::on) << c.what;
  }
}

TEST_F(RunningTunnelTest, AReloadQueuedDuringADisconnectDoesNothing) {
  DefaultConnectionService& s = up();
  // Held, so the disconnect is still under way when the reload arrives. The changed list below
  // would lead to a reconnect at any other time.
  Completer<bool> stop = platform.script.stop.pushHeld();
  auto stopping = watch(s.disconnect(StopReason::user));
  clock.advance(0us);
  host.outbounds = kMovedOutbounds;
  auto reload = watch(s.reload(ReloadTrigger::subscriptionsChanged));
  clock.advance(0us);
  // The reload is over while the stop is still held. If it waited for the stop and then connected,
  // it would bring back the tunnel the user has just ended.
  ASSERT_TRUE(reload.isDone());
  EXPECT_EQ(host.script.prepare.calls(), 1);
  EXPECT_EQ(takeLog(), QStringList({"incident: UserStoppedIncident()", "disconnect: begin (user)"}));
  EXPECT_EQ(takeSnapshots(), QStringList{"disconnecting busy since=+0s tag=HK 01"});
  // Letting the stop finish shows that nothing was queued behind it: the log ends with the
  // confirmation, and the start count stays at one.
  stop.complete(true);
  reportState(TunnelState::disconnected);
  clock.advance(1s);
  EXPECT_TRUE(stopping.isDone());
  EXPECT_EQ(takeLog(), QStringList({"tunnel down (requested)", "disconnect: confirmed"}));
  EXPECT_EQ(takeSnapshots(), QStringList{"off"});
  EXPECT_EQ(platform.script.start.calls(), 1);
}

TEST_F(RunningTunnelTest, AConfigurationThatCannotBeBuiltOnlyLogsTheNotice) {
  DefaultConnectionService& s = up();
  host.rulesSignature = QStringLiteral("rule|new");
  // The notice shows this text without the white space around it.
  host.script.prepare.pushFailure(VantorFailure(FailureCode::platformCallFailed, QStringLiteral(" 规则写错了\n")));
  runTask(s.reload(ReloadTrigger::rulesChanged));
  EXPECT_EQ(takeLog(), QStringList{"notice: " + RuntimeTexts::rulesReloadFailed(QStringLiteral("规则写错了"))});
  host.outbounds = kMovedOutbounds;
  // With an empty message the notice falls back to the detail. The trigger decides the wording:
  // rules above, subscriptions here.
  host.script.prepare.pushFailure(VantorFailure(FailureCode::platformCallFailed, QString(), QStringLiteral("no disk")));
  runTask(s.reload(ReloadTrigger::subscriptionsChanged));
  EXPECT_EQ(takeLog(), QStringList{"notice: " + RuntimeTexts::subscriptionReloadFailed(QStringLiteral("no disk"))});
  // The build comes before the stop, so a configuration that cannot be built does not cost the
  // user the connection.
  EXPECT_EQ(platform.script.stop.calls(), 0);
  EXPECT_EQ(takeSnapshots(), QStringList());
}

TEST_F(RunningTunnelTest, AUserStopDuringTheReconnectPreventsTheConnect) {
  DefaultConnectionService& s = up();
  host.outbounds = kMovedOutbounds;
  platform.script.stop.push(true);
  auto reload = watch(s.reload(ReloadTrigger::subscriptionsChanged));
  clock.advance(0us);
  // Both calls wait for the same stop, but only the reload would go on to connect. The user's wish
  // has to win, so the reload ends after the stop.
  auto userStop = watch(s.disconnect(StopReason::user));  // joins the stop in flight
  reportState(TunnelState::disconnected);
  clock.advance(1s);
  ASSERT_TRUE(reload.isDone());
  ASSERT_TRUE(userStop.isDone());
  // Leaves time for a late connect to show itself; the start count below must still be the one
  // from up().
  clock.advance(5s);
  // The user's stop joins the one in flight: no second stop, no user-stop incident.
  EXPECT_EQ(takeLog(), QStringList({"reload: hot reload unsupported, reconnecting (subscriptionsChanged)",
                                     "disconnect: begin (reconnecting)", "tunnel down (requested)", "disconnect: confirmed"}));
  EXPECT_EQ(takeSnapshots(), QStringList({"disconnecting busy since=+0s tag=HK 01", "off"}));
  EXPECT_EQ(platform.script.stop.calls(), 1);
  EXPECT_EQ(platform.script.start.calls(), 1);
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::off);
}

TEST_F(RunningTunnelTest, AUserPickOutsideTheRunningConfigurationReconnectsOntoIt) {
  DefaultConnectionService& s = up();
  // HK 01 stays in the list, so it is the pick that causes the reconnect and not a lost node. The
  // last argument makes the new configuration target SG 03, which is why the tunnel comes up on
  // that tag.
  deliver(QStringLiteral(R"([{"tag":"HK 01"},{"tag":"JP 02"},{"tag":"SG 03"}])"), {kTag, kJpLine, kSg}, kSg);
  auto picked = watch(s.selectNode(kSg, true));
  clock.advance(0us);
  EXPECT_EQ(platform.script.stop.args(), QList<StopReason>{StopReason::reconnecting});
  reconnectGoesThrough();
  ASSERT_TRUE(picked.isDone());
  EXPECT_TRUE(picked.value());
  EXPECT_EQ(takeLog(), QStringList({"select: node not in running config, reconnecting onto the new list",
                                     "disconnect: begin (reconnecting)", "tunnel down (requested)", "disconnect: confirmed",
                                     "connect: begin (user)", "incident: TunnelCameUpIncident()",
                                     "tunnel up (user) on SG 03"}));
  EXPECT_EQ(takeSnapshots(), QStringList({"disconnecting busy since=+0s tag=HK 01", "off", "connecting busy",
                                          "connecting", "on since=+3s tag=SG 03"}));
  // The build was asked for the picked tag, so the new tunnel starts on SG 03 and needs no
  // switchNode call afterwards.
  EXPECT_EQ(host.script.prepare.lastArg(), kSg);
  EXPECT_EQ(platform.script.switchNode.calls(), 0);
  EXPECT_EQ(s.snapshot().runningTag, kSg);
}

TEST_F(RunningTunnelTest, SwitchesTheRunningConfigurationHoldsGoStraightToThePlatform) {
  DefaultConnectionService& s = up();
  // The subscriptions know SG 03 now, the running configuration does not: the same position as for
  // a user pick that reconnects. Just the false in the next call makes the difference.
  host.tags << kSg;
  // An automatic pick does not reconnect, even for a node the kernel lacks.
  EXPECT_TRUE(runTask(s.selectNode(kSg, false)));
  // The tag is trimmed before use, so the platform receives "JP 02" without the space and the line
  // break.
  EXPECT_TRUE(runTask(s.selectNode(QStringLiteral(" JP 02\n"), true)));
  EXPECT_EQ(platform.script.switchNode.args(), QStringList({kSg, kJpLine}));
  EXPECT_EQ(takeLog(), QStringList());
  EXPECT_EQ(takeSnapshots(), QStringList({"on since=+0s tag=SG 03", "on since=+0s tag=JP 02"}));
  EXPECT_EQ(s.snapshot().runningTag, kJpLine);
  // Nothing is left after trimming. The pick is refused with false before anything is logged,
  // published or sent.
  EXPECT_FALSE(runTask(s.selectNode(QStringLiteral(" \n"), true)));
  EXPECT_EQ(takeLog(), QStringList());
  EXPECT_EQ(takeSnapshots(), QStringList());
  EXPECT_EQ(platform.script.switchNode.calls(), 2);
  EXPECT_EQ(platform.script.stop.calls(), 0);
}

TEST_F(RunningTunnelTest, UnknownTags) {
  DefaultConnectionService& s = up();
  // With a tag list to check against, an unlisted tag never reaches the platform. The tunnel stays
  // on HK 01, and the failure shows in the snapshot but not in the log.
  EXPECT_FALSE(runTask(s.selectNode(QStringLiteral("XX 99"), true)));
  EXPECT_EQ(takeLog(), QStringList());
  EXPECT_EQ(takeSnapshots(), QStringList{"on failure=nodeNotInSubscription since=+0s tag=HK 01"});
  ASSERT_TRUE(shownFailure());
  EXPECT_EQ(shownFailure()->code(), FailureCode::nodeNotInSubscription);
  EXPECT_EQ(shownFailure()->message(), RuntimeTexts::nodeNotInSubscription(QStringLiteral("XX 99")));
  EXPECT_EQ(s.snapshot().runningTag, kTag);
  EXPECT_EQ(platform.script.switchNode.calls(), 0);

  host.tags.clear();  // nothing to check against: the switch goes on
  EXPECT_TRUE(runTask(s.selectNode(QStringLiteral("XX 99"), false)));
  EXPECT_EQ(platform.script.switchNode.args(), QStringList{"XX 99"});
  // The new tag is shown at once; the old failure goes once the switch went through.
  EXPECT_EQ(takeLog(), QStringList());
  EXPECT_EQ(takeSnapshots(), QStringList({"on failure=nodeNotInSubscription since=+0s tag=XX 99",
                                          "on since=+0s tag=XX 99"}));
  EXPECT_EQ(shownFailure(), nullptr);
}

TEST_F(RunningTunnelTest, FailedSwitchesRestoreTheTagAndSayWhy) {
  struct Case {
    const char* what;
    std::function<void(FakeTunnelPlatform&)> script;
    // How far the clock has to move before the switch settles. Only the unanswered call needs
    // time; the others fail at once.
    qint64 waitMs;
    QString message;
    std::optional<QString> detail;
    QString log;
  };
  // Shown when the platform gave no message of its own: on a timeout, an empty message or an
  // exception of another type. The text of such an exception, here "pipe closed", goes into the
  // detail.
  const QString unanswered = QStringLiteral("切换线路失败：扩展响应异常。");
  const QList<Case> cases{
      {"no answer in 10 s", [](FakeTunnelPlatform& p) { p.script.switchNode.pushHeld(); }, 10000, unanswered,
       std::nullopt, "switchNode threw: no answer within 10000 ms"},
      {"a refusal with a message",
       [](FakeTunnelPlatform& p) {
         // A message that comes with the failure is built into the text shown, and the detail is
         // passed on unchanged. The log says "failed" for a VantorFailure and "threw" for the
         // timeout and the foreign exception; an empty message is logged as the code name a second
         // time.
         p.script.switchNode.pushFailure(
             VantorFailure(FailureCode::switchNodeFailed, QStringLiteral("节点不可用"), QStringLiteral("code 7")));
       },
       0, RuntimeTexts::switchNodeFailed(QStringLiteral("节点不可用")), QStringLiteral("code 7"),
       "switchNode failed: switchNodeFailed 节点不可用 (code 7)"},
      {"a refusal without one",
       [](FakeTunnelPlatform& p) { p.script.switchNode.pushFailure(VantorFailure(FailureCode::switchNodeFailed, QString())); },
       0, unanswered, std::nullopt, "switchNode failed: switchNodeFailed switchNodeFailed"},
      {"a crash of the bridge",
       [](FakeTunnelPlatform& p) { p.script.switchNode.pushFailure(std::runtime_error("pipe closed")); }, 0,
       unanswered, QStringLiteral("pipe closed"), "switchNode threw: pipe closed"},
  };
  for (const Case& c : cases) {
    RunningTunnel t;
    DefaultConnectionService& s = t.up();
    c.script(t.platform);
    auto picked = watch(s.selectNode(kJpLine, true));
    t.clock.advance(std::chrono::milliseconds(c.waitMs));
    ASSERT_TRUE(picked.isDone()) << c.what;
    EXPECT_FALSE(picked.value()) << c.what;
    // The picked tag is shown while the switch runs, so a failure has to put HK 01 back.
    EXPECT_EQ(s.snapshot().runningTag, kTag) << c.what;
    const FailurePtr failure = s.snapshot().failure;
    ASSERT_TRUE(failure) << c.what;
    EXPECT_EQ(failure->code(), FailureCode::switchNodeFailed) << c.what;
    EXPECT_EQ(failure->message(), c.message) << c.what;
    EXPECT_EQ(failure->detail(), c.detail) << c.what;
    EXPECT_EQ(t.takeLog(), QStringList{c.log}) << c.what;
  }
}

TEST_F(RunningTunnelTest, OnlyTheNewestSwitchPublishesAndReportsDoNotOverwriteIt) {
  DefaultConnectionService& s = up();
  // Held, so the first switch is still open when both the status report and the second pick
  // arrive.
  Completer<void> first = platform.script.switchNode.pushHeld();
  auto older = watch(s.selectNode(kJpLine, true));
  clock.advance(0us);
  // A status report naming the old node while the switch waits does not win.
  TunnelStatusReport report;
  report.state = TunnelState::connected;
  report.activeTag = kTag;
  // From here on status queries name HK 01, the node being left. Taking that over would make the
  // shown tag jump back in the middle of the switch.
  platform.script.queryStatus.setFallback(report);
  clock.advance(1s);
  EXPECT_EQ(takeSnapshots(), QStringList{"on since=+0s tag=JP 02"});
  EXPECT_EQ(s.snapshot().runningTag, kJpLine);

  Completer<void> second = platform.script.switchNode.pushHeld();
  auto newer = watch(s.selectNode(kTag, true));
  clock.advance(0us);
  // This failure arrives after a newer pick has replaced the switch. Publishing it would show an
  // error for something the user no longer asks for, so the older call returns false and leaves
  // the snapshot alone.
  first.fail(std::make_exception_ptr(VantorFailure(FailureCode::switchNodeFailed, QStringLiteral("旧的"))));
  clock.advance(0us);
  ASSERT_TRUE(older.isDone());
  EXPECT_FALSE(older.value());
  EXPECT_EQ(shownFailure(), nullptr);
  EXPECT_EQ(s.snapshot().runningTag, kTag);
  // The superseded switch's failure is only logged.
  EXPECT_EQ(takeLog(), QStringList{"switchNode failed: switchNodeFailed 旧的"});
  EXPECT_EQ(takeSnapshots(), QStringList{"on since=+0s tag=HK 01"});
  second.complete();
  clock.advance(0us);
  EXPECT_TRUE(newer.value());
  EXPECT_EQ(takeLog(), QStringList());
  // HK 01 was published when the second switch began, so its success has nothing new to show.
  EXPECT_EQ(takeSnapshots(), QStringList());
}

TEST_F(RunningTunnelTest, ASwitchWhileDisconnectedIsKeptForTheNextConnect) {
  DefaultConnectionService& s = make();
  // Empties whatever make() recorded, so the checks below see the pick alone.
  takeLog();
  takeSnapshots();
  // Without a tunnel there is no kernel to switch. The pick is accepted with true, and nothing is
  // sent or published.
  EXPECT_TRUE(runTask(s.selectNode(kJpLine, true)));
  EXPECT_EQ(takeLog(), QStringList());
  EXPECT_EQ(takeSnapshots(), QStringList());
  EXPECT_EQ(platform.script.switchNode.calls(), 0);
}

TEST_F(RunningTunnelTest, AModeChangeIsRetriedOnceAfterASecondAndAHalf) {
  DefaultConnectionService& s = up();
  // One failure is queued, so the first try takes it and the retry gets the normal answer.
  platform.script.setMode.pushFailure(std::runtime_error("busy"));
  auto change = watch(s.setMode(RoutingMode::global));
  // The first try goes out at once and the retry 1500 ms later: after 1499 ms there is one call,
  // with one more millisecond there are two.
  clock.advance(1499ms);
  EXPECT_EQ(platform.script.setMode.calls(), 1);
  clock.advance(1ms);
  ASSERT_TRUE(change.isDone());
  change.rethrowIfFailed();
  EXPECT_EQ(platform.script.setMode.args(), QList<RoutingMode>({RoutingMode::global, RoutingMode::global}));
  EXPECT_EQ(takeLog(), QStringList{"setMode global failed once (busy); retrying"});
  // One snapshot for the change and none for the retry. The printed line does not name the mode,
  // which is why effectiveMode is checked separately.
  EXPECT_EQ(takeSnapshots(), QStringList{"on since=+0s tag=HK 01"});
  EXPECT_EQ(s.snapshot().effectiveMode, RoutingMode::global);
  EXPECT_EQ(shownFailure(), nullptr);

  // The kernel runs global now: two failed tries do not reconnect for it.
  platform.script.setMode.pushFailure(std::runtime_error("busy"));
  platform.script.setMode.pushFailure(std::runtime_error("busy"));
  auto same = watch(s.setMode(RoutingMode::global));
  // Enough for the retry at 1500 ms. Even with both tries failed the task ends without an error
  // and nothing is published, because the mode asked for is the one already running.
  clock.advance(2s);
  ASSERT_TRUE(same.isDone());
  same.rethrowIfFailed();
  EXPECT_EQ(takeLog(), QStringList({"setMode global failed once (busy); retrying", "setMode threw: busy"}));
  EXPECT_EQ(takeSnapshots(), QStringList());
  EXPECT_EQ(platform.script.stop.calls(), 0);
}

TEST_F(RunningTunnelTest, ANewerModeChangeEndsAnOlderOneSilently) {
  DefaultConnectionService& s = up();
  platform.script.setMode.pushFailure(std::runtime_error("busy"));
  auto older = watch(s.setMode(RoutingMode::global));
  clock.advance(500ms);
  // At 500 ms the older change is waiting for its retry, due at 1500 ms. The 2 s that follow run
  // past that moment, and global has still been sent only once: the newer change has cancelled the
  // retry.
  auto newer = watch(s.setMode(RoutingMode::rule));
  clock.advance(2s);
  ASSERT_TRUE(older.isDone() && newer.isDone());
  // Being replaced does not count as a failure, so the older task ends normally and its caller
  // gets no exception.
  older.rethrowIfFailed();
  EXPECT_EQ(takeLog(), QStringList{"setMode global failed once (busy); retrying"});
  EXPECT_EQ(takeSnapshots(), QStringList(2, QStringLiteral("on since=+0s tag=HK 01")));  // global, then rule
  EXPECT_EQ(platform.script.setMode.args(), QList<RoutingMode>({RoutingMode::global, RoutingMode::rule}));
  EXPECT_EQ(s.snapshot().effectiveMode, RoutingMode::rule);
  EXPECT_EQ(shownFailure(), nullptr);
}

TEST_F(RunningTunnelTest, AModeChangeWhileDisconnectedOnlyChangesTheModes) {
  DefaultConnectionService& s = make();
  takeLog();
  takeSnapshots();
  // With no kernel running, the desired and the effective mode move together. Nothing is sent,
  // saved or built.
  runTask(s.setMode(RoutingMode::global));
  EXPECT_EQ(takeLog(), QStringList());
  EXPECT_EQ(takeSnapshots(), QStringList{"off"});
  EXPECT_EQ(s.snapshot().desiredMode, RoutingMode::global);
  EXPECT_EQ(s.snapshot().effectiveMode, RoutingMode::global);
  EXPECT_EQ(platform.script.setMode.calls(), 0);
  EXPECT_EQ(platform.script.saveRestoreMode.calls(), 0);
  EXPECT_EQ(host.script.prepare.calls(), 0);
}

TEST_F(RunningTunnelTest, TwoFailedModeTriesReconnectWithTheModeInTheConfiguration) {
  DefaultConnectionService& s = up();
  // A fallback and not a single queued failure, so the retry is refused too. Only then does the
  // service pay for the change with a reconnect.
  platform.script.setMode.setFallbackFailure(std::runtime_error("refused"));
  PreparedConfig global = config;
  global.routingMode = RoutingMode::global;
  host.script.prepare.setFallback(global);
  auto change = watch(s.setMode(RoutingMode::global));
  // The first try was at 0 ms and the second is at 1500 ms; the stop is requested in the same
  // step.
  clock.advance(1500ms);
  EXPECT_EQ(platform.script.stop.args(), QList<StopReason>{StopReason::reconnecting});
  reconnectGoesThrough();
  ASSERT_TRUE(change.isDone());
  change.rethrowIfFailed();
  // The new tunnel runs the mode from its configuration, so no push follows.
  EXPECT_EQ(takeLog(), QStringList({"setMode global failed once (refused); retrying", "setMode threw: refused",
                                     "mode: runtime switch failed, reconnecting with global written into the config",
                                     "disconnect: begin (reconnecting)", "tunnel down (requested)", "disconnect: confirmed",
                                     "connect: begin (user)", "incident: TunnelCameUpIncident()",
                                     "tunnel up (user) on HK 01"}));
  // The new tunnel is reported at 1 + 1.5 + 1 = 3.5 s and the clock ends at 4.5 s, so its start
  // falls at +4s. The first line is the change of mode, published before it is known to work.
  EXPECT_EQ(takeSnapshots(), QStringList({"on since=+0s tag=HK 01", "disconnecting busy since=+0s tag=HK 01", "off",
                                          "connecting busy", "connecting", "on since=+4s tag=HK 01"}));
  EXPECT_EQ(platform.script.setMode.calls(), 2);
  EXPECT_EQ(startReasons(), QList<StartReason>({StartReason::user, StartReason::user}));
  EXPECT_EQ(shownFailure(), nullptr);
  EXPECT_EQ(s.snapshot().effectiveMode, RoutingMode::global);
}

TEST_F(RunningTunnelTest, AModeReconnectWhoseStopIsRefusedRollsBack) {
  DefaultConnectionService& s = up();
  platform.script.setMode.setFallbackFailure(std::runtime_error("refused"));
  // The old tunnel will not stop, so no new one can be started and the kernel goes on with its old
  // mode. The shown mode has to go back as well, and the caller's task fails.
  platform.script.stop.push(false);
  auto change = watch(s.setMode(RoutingMode::global));
  clock.advance(1500ms);
  clock.advance(0us);
  ASSERT_TRUE(change.isDone());
  ASSERT_TRUE(change.failed());
  EXPECT_EQ(takeLog(), QStringList({"setMode global failed once (refused); retrying", "setMode threw: refused",
                                     "mode: runtime switch failed, reconnecting with global written into the config",
                                     "disconnect: begin (reconnecting)", "disconnect: not confirmed",
                                     "mode reconnect failed: FailureCode.setModeFailed"}));
  // In order: the new mode, the stop, its refusal, then the failure. The tunnel is on again before
  // the failure is published, since it never went down.
  EXPECT_EQ(takeSnapshots(), QStringList({"on since=+0s tag=HK 01", "disconnecting busy since=+0s tag=HK 01",
                                          "on since=+0s tag=HK 01", "on failure=setModeFailed since=+0s tag=HK 01"}));
  const FailurePtr failure = shownFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), FailureCode::setModeFailed);
  EXPECT_EQ(failure->message(), "切换分流模式失败：扩展响应异常。");
  EXPECT_EQ(failure->detail(), "disconnect for the mode switch was not confirmed");
  // Back to the mode the kernel was started with.
  EXPECT_EQ(s.snapshot().desiredMode, RoutingMode::rule);
  EXPECT_EQ(s.snapshot().effectiveMode, RoutingMode::rule);
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::on);
}

TEST_F(RunningTunnelTest, AnAdoptedTunnelGetsTheModeThreeTimes) {
  // The service did not build the configuration this tunnel runs, so it pushes its mode to the
  // kernel. The pushes come 0, 1500 and 4000 ms after the tunnel is seen, even when the earlier
  // ones went through.
  adopted();
  EXPECT_EQ(takeLog(), QStringList({"incident: TunnelCameUpIncident()", "tunnel up (system)"}));
  EXPECT_EQ(takeSnapshots(), QStringList{"on since=+1s"});
  EXPECT_EQ(platform.script.setMode.calls(), 1);
  clock.advance(1500ms);
  EXPECT_EQ(platform.script.setMode.calls(), 2);
  // 1500 + 2499 = 3999 ms, one short of the third push.
  clock.advance(2499ms);
  EXPECT_EQ(platform.script.setMode.calls(), 2);
  clock.advance(1ms);
  EXPECT_EQ(platform.script.setMode.args(), QList<RoutingMode>(3, RoutingMode::rule));
  EXPECT_EQ(takeLog(), QStringList());  // pushes that go through are quiet
  EXPECT_EQ(takeSnapshots(), QStringList());
  EXPECT_EQ(platform.script.stop.calls(), 0);
}

TEST_F(RunningTunnelTest, ThreeFailedPushesReconnectAndAFailedReconnectIsPublished) {
  // Scripted before adopted(), because the first push already happens in there.
  platform.script.setMode.setFallbackFailure(VantorFailure(FailureCode::platformCallFailed, QStringLiteral("内核没响应")));
  platform.script.stop.push(false);
  DefaultConnectionService& s = adopted();
  EXPECT_EQ(takeLog(), QStringList({"incident: TunnelCameUpIncident()", "tunnel up (system)",
                                     "mode push (rule) after 0ms failed: 内核没响应"}));
  EXPECT_EQ(takeSnapshots(), QStringList{"on since=+1s"});
  // Covers the pushes at 1500 and 4000 ms. The third failure starts the reconnect, its stop is
  // refused, and the zero advance lets the work behind that finish.
  clock.advance(4s);
  clock.advance(0us);
  EXPECT_EQ(takeLog(),
            QStringList({"mode push (rule) after 1500ms failed: 内核没响应", "mode push (rule) after 4000ms failed: 内核没响应",
                         "notice: kernel mode push (rule) failed three times (内核没响应); reconnecting with it in the config",
                         "mode: runtime switch failed, reconnecting with rule written into the config",
                         "disconnect: begin (reconnecting)", "disconnect: not confirmed",
                         "mode reconnect failed: FailureCode.setModeFailed",
                         "notice: " + RuntimeTexts::modePushFailed(QStringLiteral("智能"), QStringLiteral("内核没响应"))}));
  // There is no leading "on" as after a mode change by the user, because here the desired mode
  // stays the same.
  EXPECT_EQ(takeSnapshots(),
            QStringList({"disconnecting busy since=+1s", "on since=+1s", "on failure=setModeFailed since=+1s"}));
  EXPECT_EQ(platform.script.stop.args(), QList<StopReason>{StopReason::reconnecting});
  const FailurePtr failure = shownFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), FailureCode::setModeFailed);
  // The message of the failed push reaches the user, while the detail tells that the reconnect did
  // not get past its stop.
  EXPECT_EQ(failure->message(), RuntimeTexts::setModeFailed(QStringLiteral("内核没响应")));
  EXPECT_EQ(failure->detail(), "push exhausted and the reconnect could not stop the old tunnel");
  EXPECT_EQ(s.snapshot().desiredMode, RoutingMode::rule);
}

TEST_F(RunningTunnelTest, InPlaceReloadsRecordTheConfigurationAndSaveItForRestore) {
  inPlacePlatform();
  DefaultConnectionService& s = up();
  EXPECT_EQ(platform.script.setMode.calls(), 0);  // the configuration carries the mode
  // Host and built configuration get the same new signature. The reload records it, and the
  // repeated call further down finds nothing to do because of that.
  host.rulesSignature = QStringLiteral("rule|new");
  PreparedConfig next = config;
  next.rulesSignature = host.rulesSignature;
  next.configJson = R"({"route":"new"})";
  host.script.prepare.setFallback(next);
  runTask(s.reload(ReloadTrigger::rulesChanged));
  EXPECT_EQ(takeLog(), QStringList{"reload: applied (rulesChanged)"});
  EXPECT_EQ(takeSnapshots(), QStringList());
  EXPECT_EQ(platform.script.reload.args(), QList<QByteArray>{next.configJson});
  // The same bytes go to the running tunnel and into the save, so what the platform restores later
  // matches what runs now.
  EXPECT_EQ(platform.script.saveRestoreConfig.lastArg(), next.configJson);
  EXPECT_EQ(platform.script.stop.calls(), 0);
  // Recorded: the same rules again change nothing.
  runTask(s.reload(ReloadTrigger::rulesChanged));
  EXPECT_EQ(takeLog(), QStringList());
  EXPECT_EQ(takeSnapshots(), QStringList());
  EXPECT_EQ(platform.script.reload.calls(), 1);

  // A refused reload leaves the running configuration and only logs.
  host.rulesSignature = QStringLiteral("rule|newer");
  platform.script.reload.pushFailure(VantorFailure(FailureCode::platformCallFailed, QStringLiteral("坏配置")));
  // The build succeeds this time and the platform refuses the result. The notice is the same as
  // for a failed build, and the tunnel keeps running.
  runTask(s.reload(ReloadTrigger::rulesChanged));
  EXPECT_EQ(takeLog(), QStringList{"notice: " + RuntimeTexts::rulesReloadFailed(QStringLiteral("坏配置"))});
  EXPECT_EQ(takeSnapshots(), QStringList());
  EXPECT_EQ(s.snapshot().phase, ConnectionLayerPhase::on);
}

TEST_F(RunningTunnelTest, InPlaceAUserPickOnlyInTheNewListReloadsOntoIt) {
  inPlacePlatform();
  DefaultConnectionService& s = up();
  // Puts SG 03 into the subscriptions while the running configuration still lacks it. Without hot
  // reload a user pick of it would cost a reconnect; here the service builds for the tag, reloads
  // and then switches, all without a stop.
  host.tags << kSg;
  EXPECT_TRUE(runTask(s.selectNode(kSg, true)));
  EXPECT_EQ(host.script.prepare.lastArg(), kSg);
  EXPECT_EQ(platform.script.reload.calls(), 1);
  EXPECT_EQ(platform.script.switchNode.args(), QStringList{kSg});
  EXPECT_EQ(takeLog(), QStringList{"reload: applied (user switch onto a node only in the new list)"});
  EXPECT_EQ(takeSnapshots(), QStringList{"on since=+0s tag=SG 03"});
  EXPECT_EQ(s.snapshot().runningTag, kSg);

  // A refused reload becomes a failed switch.
  host.tags << QStringLiteral("US 04");
  platform.script.reload.pushFailure(VantorFailure(FailureCode::platformCallFailed, QStringLiteral("坏配置")));
  // The platform's code is replaced by switchNodeFailed while its text is kept. The tag goes back
  // to SG 03, the last one that went through, and not to HK 01, on which the tunnel started.
  EXPECT_FALSE(runTask(s.selectNode(QStringLiteral("US 04"), true)));
  EXPECT_EQ(takeLog(), QStringList{"switchNode failed: switchNodeFailed 坏配置"});
  EXPECT_EQ(takeSnapshots(),
            QStringList({"on since=+0s tag=US 04", "on failure=switchNodeFailed since=+0s tag=SG 03"}));
  ASSERT_TRUE(shownFailure());
  EXPECT_EQ(shownFailure()->code(), FailureCode::switchNodeFailed);
  EXPECT_EQ(shownFailure()->message(), RuntimeTexts::switchNodeFailed(QStringLiteral("坏配置")));
  EXPECT_EQ(s.snapshot().runningTag, kSg);
}

TEST_F(RunningTunnelTest, InPlaceAModeChangeReloadsAndAFailedOneRollsBack) {
  inPlacePlatform();
  DefaultConnectionService& s = up();
  host.rulesSignature = QStringLiteral("global");
  PreparedConfig global = config;
  global.routingMode = RoutingMode::global;
  global.rulesSignature = QStringLiteral("global");
  host.script.prepare.setFallback(global);
  // The mode is part of the reloaded configuration, so no setMode call is made.
  runTask(s.setMode(RoutingMode::global));
  EXPECT_EQ(takeLog(), QStringList{"reload: applied (mode global)"});
  EXPECT_EQ(takeSnapshots(), QStringList{"on since=+0s tag=HK 01"});
  EXPECT_EQ(platform.script.setMode.calls(), 0);
  // The mode saved for a restore is rule although global was chosen; the choice itself is held by
  // the configuration.
  EXPECT_EQ(platform.script.saveRestoreMode.args(), QList<RoutingMode>{RoutingMode::rule});

  host.rulesSignature = QStringLiteral("rule|sig");
  platform.script.reload.pushFailure(VantorFailure(FailureCode::platformCallFailed, QStringLiteral("坏配置")));
  // A failed mode change throws, unlike a failed node switch, which returns false.
  EXPECT_THROW(runTask(s.setMode(RoutingMode::rule)), VantorFailure);
  EXPECT_EQ(takeLog(), QStringList{"setMode failed: platformCallFailed 坏配置"});
  EXPECT_EQ(takeSnapshots(), QStringList({"on since=+0s tag=HK 01", "on failure=setModeFailed since=+0s tag=HK 01"}));
  ASSERT_TRUE(shownFailure());
  EXPECT_EQ(shownFailure()->message(), RuntimeTexts::setModeFailed(QStringLiteral("坏配置")));
  EXPECT_EQ(s.snapshot().desiredMode, RoutingMode::global);  // what the running configuration holds
}

TEST_F(RunningTunnelTest, InPlacePushesSendRuleAndAnExhaustedSeriesOnlyLogs) {
  inPlacePlatform();
  platform.script.setMode.setFallbackFailure(std::runtime_error("not yet"));
  DefaultConnectionService& s = make();
  // Chosen before a tunnel exists, so global is already wanted when one appears that the service
  // did not start. The pushes send rule nevertheless, which is the mode it also saves for a
  // restore on this kind of platform.
  runTask(s.setMode(RoutingMode::global));
  reportState(TunnelState::connected);
  clock.advance(1s);
  clock.advance(4s);
  EXPECT_EQ(platform.script.setMode.args(), QList<RoutingMode>(3, RoutingMode::rule));
  EXPECT_EQ(takeLog(), QStringList({"incident: TunnelCameUpIncident()", "tunnel up (system)",
                                     "mode push (rule) after 0ms failed: not yet",
                                     "mode push (rule) after 1500ms failed: not yet",
                                     "mode push (rule) after 4000ms failed: not yet",
                                     "notice: kernel mode push (rule) failed: not yet"}));
  EXPECT_EQ(takeSnapshots(), QStringList({"off", "on since=+1s"}));
  // Where hot reload is missing, three failed pushes lead to a reconnect. Here they end with a
  // notice: no stop, and no failure shown to the user.
  EXPECT_EQ(platform.script.stop.calls(), 0);
  EXPECT_EQ(shownFailure(), nullptr);
}

TEST_F(RunningTunnelTest, TheRestoreConfigurationFollowsTheSettings) {
  inPlacePlatform();
  DefaultConnectionService& s = make();
  // Idle: a refresh builds and saves it.
  EXPECT_TRUE(runTask(s.refreshRestoreConfig()));
  // Configuration and mode are saved together, without a tunnel running.
  EXPECT_EQ(platform.script.saveRestoreConfig.args(), QList<std::optional<QByteArray>>{config.configJson});
  EXPECT_EQ(platform.script.saveRestoreMode.args(), QList<RoutingMode>{RoutingMode::rule});

  // Rules that move while the tunnel runs are saved again once it stops.
  reportState(TunnelState::connected);
  auto attempt = watch(s.connectWithOutcome(StartReason::user));
  clock.advance(1s);
  ASSERT_TRUE(attempt.isDone());
  settle();
  // Changed without a reload, so neither the running configuration nor the saved one matches the
  // rules when the tunnel stops.
  host.rulesSignature = QStringLiteral("rule|moved");
  platform.script.stop.push(true);
  auto stopped = watch(s.disconnect(StopReason::user));
  reportState(TunnelState::disconnected);
  clock.advance(1s);
  ASSERT_TRUE(stopped.isDone());
  EXPECT_EQ(takeLog(), QStringList({"incident: UserStoppedIncident()", "disconnect: begin (user)",
                                     "tunnel down (requested)", "disconnect: confirmed",
                                     "restore config: settings moved during disconnecting; re-saving"}));
  EXPECT_EQ(takeSnapshots(), QStringList({"disconnecting busy since=+0s tag=HK 01", "off"}));
  // One save from the idle refresh and one after the stop; the connect in between added none.
  EXPECT_EQ(platform.script.saveRestoreConfig.calls(), 2);

  // A save the platform refuses is logged and left for the next change.
  platform.script.saveRestoreConfig.pushFailure(std::runtime_error("read-only"));
  runTask(s.refreshRestoreConfig());
  EXPECT_EQ(takeLog(), QStringList{"saveRestoreConfig failed: read-only"});
}
