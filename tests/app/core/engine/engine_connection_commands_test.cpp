/*
 * Runs the connect, disconnect, tunnel method, routing mode, rule source and upgrade commands
 * against a fake connection service and log. The rig's port lambdas read and write plain fields,
 * so a test sets a field, runs a command and reads back preferences, events, publishes and
 * scripted calls. Races are staged by holding an answer, starting one command under watch, running
 * or starting a second one, and only then completing the held answer. Commands called without
 * runTask need the event loop drained or spun before their effects are checked.
 */
#include <gtest/gtest.h>

#include "base/async/completer.h"
#include "core/engine/engine_connection_commands.h"
#include "support/event_loop.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using vantor::test::FakeConnectionService;
using vantor::test::FakeDiagnosticLog;
using vantor::test::runTask;
using vantor::test::watch;

namespace {

// The port lambdas capture this, so a rig must stay where it was built. The commands member comes
// last so that the fakes and fields it uses are constructed before it and destroyed after it.
struct CommandsRig {
  FakeConnectionService connection;
  FakeDiagnosticLog log;
  AppPreferences prefs;
  QList<AppPreferences> written;
  // A target is set by default so that a plain connect gets past the target check; tests reset it
  // to reach the refusal.
  std::optional<QString> target = QStringLiteral("a1");
  QList<TunnelMethod> methods{TunnelMethod::tun, TunnelMethod::quick};
  std::optional<Completer<bool>> heldOnline;  // the next network check waits for it
  bool online = true;
  int emits = 0;
  QList<EngineEvent> events;
  EngineConnectionCommands commands{connection, log,
                                    EngineConnectionPorts{
                                        .prefs = [this] { return prefs; },
                                        .setPrefs =
                                            [this](AppPreferences p) {
                                              prefs = p;
                                              // Each write is recorded, even one that stores an
                                              // equal value, so an empty list proves that nothing
                                              // was written at all.
                                              written.append(p);
                                            },
                                        .connectionTarget = [this] { return target; },
                                        .online = [this] { return checkOnline(heldOnline, online); },
                                        .supportedMethods = [this] { return methods; },
                                        .publish = [this] { ++emits; },
                                        .publishEvent = [this](EngineEvent e) { events.append(e); },
                                    }};

  // Both arguments are taken by value so that the coroutine keeps its own copies while it is
  // suspended. The copied completer still shares its result with the test's one, which is how
  // completing that one resumes this check.
  static QCoro::Task<bool> checkOnline(std::optional<Completer<bool>> held, bool answer) {
    if (held) co_return co_await held->result();
    co_return answer;
  }

  void setPhase(ConnectionLayerPhase phase) {
    ConnectionSnapshot s = connection.snapshot();
    // Only the phase is replaced; whatever else the current snapshot holds is published again
    // unchanged.
    s.phase = phase;
    connection.publish(s);
  }
};

}  // namespace

TEST(EngineConnectionCommands, ConnectOnlyFromOff) {
  for (const auto phase :
       {ConnectionLayerPhase::connecting, ConnectionLayerPhase::on, ConnectionLayerPhase::disconnecting}) {
    CommandsRig rig;
    rig.setPhase(phase);
    runTask(rig.commands.setConnection(true));
    EXPECT_EQ(rig.connection.script.connect.calls(), 0) << enumText(phase).toStdString();
    // Outside the off phase the command returns without a publish, unlike a refused check from
    // off, which publishes once.
    EXPECT_EQ(rig.emits, 0);
  }
}

TEST(EngineConnectionCommands, ConnectChecksTargetAndNetwork) {
  struct Case {
    const char* what;
    std::optional<QString> target;
    bool online;
    std::optional<QString> note;
    qsizetype connects;
  };
  const Case cases[] = {
      {"no target", std::nullopt, true, QStringLiteral("先添加订阅并选择一条线路"), 0},
      {"offline", QStringLiteral("a1"), false, QStringLiteral("当前没有网络连接。"), 0},
      {"online", QStringLiteral("a1"), true, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    CommandsRig rig;
    rig.target = c.target;
    rig.online = c.online;
    runTask(rig.commands.setConnection(true));
    EXPECT_EQ(rig.commands.engineNote(), c.note) << c.what;
    // One publish is due in each case: the refusals show their note with it, and the successful
    // connect publishes once as well.
    EXPECT_EQ(rig.emits, 1) << c.what;
    // This must stop the test on a mismatch, because lastArg below means something only after a
    // call was made.
    ASSERT_EQ(rig.connection.script.connect.calls(), c.connects) << c.what;
    if (c.connects) {
      EXPECT_EQ(rig.connection.script.connect.lastArg(), StartReason::user);
    }
  }
}

TEST(EngineConnectionCommands, ADisconnectWhileTheNetworkCheckWaitsCancelsTheConnect) {
  CommandsRig rig;
  Completer<bool> network;
  rig.heldOnline = network;
  // The task runs up to the network check and stays suspended there. With runTask the test would
  // wait here for an answer that is completed only further down.
  auto connecting = watch(rig.commands.setConnection(true));
  runTask(rig.commands.setConnection(false));
  // The network is reported as present, so only the disconnect in between can explain that no
  // connect follows.
  network.complete(true);
  ASSERT_TRUE(test::spinUntil([&] { return connecting.isDone(); }));
  // A task that ended with an exception is done too. Without this line a crash would look like a
  // cancelled connect, since both leave the call count at 0.
  connecting.rethrowIfFailed();
  EXPECT_EQ(rig.connection.script.connect.calls(), 0);
  EXPECT_EQ(rig.commands.engineNote(), std::nullopt);
}

TEST(EngineConnectionCommands, DisconnectByPhase) {
  CommandsRig rig;
  rig.target.reset();
  // Without a target the connect is refused and leaves a note while the phase stays off, which
  // gives the next disconnect something to clear.
  runTask(rig.commands.setConnection(true));
  ASSERT_TRUE(rig.commands.engineNote());
  runTask(rig.commands.setConnection(false));  // off: the shown failure goes
  EXPECT_EQ(rig.commands.engineNote(), std::nullopt);
  // With nothing to stop, the disconnect acknowledges the failure at the service. The two emits
  // are one for showing the note and one for removing it.
  EXPECT_EQ(rig.connection.acknowledgements, 1);
  EXPECT_EQ(rig.emits, 2);

  rig.setPhase(ConnectionLayerPhase::on);
  runTask(rig.commands.setConnection(false));
  // Comparing the whole argument list checks the reason and also that exactly one stop was asked
  // for.
  EXPECT_EQ(rig.connection.script.disconnect.args(), QList<StopReason>{StopReason::user});

  rig.setPhase(ConnectionLayerPhase::disconnecting);
  runTask(rig.commands.setConnection(false));
  // The count is still the 1 from the on phase: a disconnect that is already under way is not
  // asked for again, nor is anything acknowledged.
  EXPECT_EQ(rig.connection.script.disconnect.calls(), 1);
  EXPECT_EQ(rig.connection.acknowledgements, 1);
}

TEST(EngineConnectionCommands, ADisconnectThatDidNotTakeIsToldWithItsReason) {
  const QString why = QStringLiteral("系统代理没能还原干净。");
  const struct {
    const char* what;
    bool stopped;
    // Says whether the snapshot carries a failure with the text above. An event needs both a stop
    // answered with false and such a failure; when the stop succeeds, the failure in the snapshot
    // is not reported.
    bool failure;
    QList<EngineEvent> events;
  } cases[] = {
      {"refused, still up", false, true, {DisconnectRefusedEvent{why}}},
      {"refused without a reason", false, false, {}},
      {"stopped", true, true, {}},
  };
  for (const auto& c : cases) {
    CommandsRig rig;
    ConnectionSnapshot up;
    up.phase = ConnectionLayerPhase::on;
    if (c.failure) up.failure = std::make_shared<VantorFailure>(FailureCode::tunnelStartFailed, why);
    rig.connection.publish(up);
    rig.connection.script.disconnect.push(c.stopped);
    runTask(rig.commands.setConnection(false));
    EXPECT_EQ(rig.events, c.events) << c.what;
  }
}

TEST(EngineConnectionCommands, MethodChangesWithoutARunningTunnel) {
  CommandsRig rig;
  // The requested method is missing from this list, so the command must return without a write, a
  // publish or a log line.
  rig.methods = {TunnelMethod::quick};
  runTask(rig.commands.setTunnelMethod(TunnelMethod::tun));  // not offered
  EXPECT_TRUE(rig.written.isEmpty());
  EXPECT_EQ(rig.emits, 0);
  EXPECT_TRUE(rig.log.lines().isEmpty());

  // Stored explicitly so that choosing quick is a real change, whatever the default is.
  rig.prefs.tunnelMethod = TunnelMethod::tun;
  runTask(rig.commands.setTunnelMethod(TunnelMethod::quick));
  EXPECT_EQ(rig.prefs.tunnelMethod, TunnelMethod::quick);
  EXPECT_EQ(rig.emits, 1);
  EXPECT_EQ(rig.connection.script.disconnect.calls(), 0);  // the next connect uses it
}

TEST(EngineConnectionCommands, SwitchWhileOnReconnectsOnceTheOldTunnelIsDown) {
  CommandsRig rig;
  rig.prefs.tunnelMethod = TunnelMethod::tun;
  rig.setPhase(ConnectionLayerPhase::on);
  runTask(rig.commands.setTunnelMethod(TunnelMethod::quick));
  // The stop carries its own reason, while the connect that follows counts as one started by the
  // user.
  EXPECT_EQ(rig.connection.script.disconnect.args(), QList<StopReason>{StopReason::switchingMethod});
  EXPECT_EQ(rig.connection.script.connect.args(), QList<StartReason>{StartReason::user});
  EXPECT_EQ(rig.prefs.tunnelMethod, TunnelMethod::quick);

  // The user disconnects while the old tunnel goes down: no reconnect.
  auto gate = rig.connection.script.disconnect.pushHeld();
  // The held stop keeps this switch suspended between taking the old tunnel down and reconnecting,
  // the gap in which the user's disconnect must be noticed.
  auto switching = watch(rig.commands.setTunnelMethod(TunnelMethod::tun));
  runTask(rig.commands.setConnection(false));
  gate.complete(true);
  ASSERT_TRUE(test::spinUntil([&] { return switching.isDone(); }));
  // The 1 comes from the completed switch above; the interrupted one adds none, although its stop
  // is answered with true.
  EXPECT_EQ(rig.connection.script.connect.calls(), 1);
  EXPECT_EQ(rig.log.lines(),
            QStringList{"[INFO] engine: switch tunnel method: the user disconnected meanwhile; not reconnecting"});
}

TEST(EngineConnectionCommands, ASwitchWhoseOldTunnelStaysUpIsRolledBackWithOneNotice) {
  CommandsRig rig;
  rig.prefs.tunnelMethod = TunnelMethod::tun;
  rig.setPhase(ConnectionLayerPhase::on);
  // An answer of false means that the old tunnel did not go down, so the choice has to return to
  // tun and no connect may follow.
  rig.connection.script.disconnect.push(false);
  runTask(rig.commands.setTunnelMethod(TunnelMethod::quick));
  EXPECT_EQ(rig.prefs.tunnelMethod, TunnelMethod::tun);
  EXPECT_EQ(rig.events, QList<EngineEvent>{TunnelMethodNotSwitchedEvent{}});
  EXPECT_EQ(rig.log.lines(), QStringList{"[WARN] engine: switch tunnel method: the old connection did not go down in time; "
                                         "not switched to quick, keeping tun"});
  EXPECT_EQ(rig.connection.script.connect.calls(), 0);
}

TEST(EngineConnectionCommands, ASeriesBackToTheStartingMethodEndsSilently) {
  CommandsRig rig;
  rig.prefs.tunnelMethod = TunnelMethod::tun;
  rig.setPhase(ConnectionLayerPhase::on);
  auto first = rig.connection.script.disconnect.pushHeld();
  auto second = rig.connection.script.disconnect.pushHeld();
  // Both stop answers are held, so neither switch can learn that the tunnel stayed up before the
  // other one has been requested.
  auto toQuick = watch(rig.commands.setTunnelMethod(TunnelMethod::quick));
  auto backToTun = watch(rig.commands.setTunnelMethod(TunnelMethod::tun));
  first.complete(false);
  second.complete(false);
  ASSERT_TRUE(test::spinUntil([&] { return toQuick.isDone() && backToTun.isDone(); }));
  EXPECT_EQ(rig.prefs.tunnelMethod, TunnelMethod::tun);
  // The choice went from tun to quick and back to tun, so the user already has what was last asked
  // for. Both requests together leave a single info line and no event.
  EXPECT_TRUE(rig.events.isEmpty());
  EXPECT_EQ(rig.log.lines(), QStringList{"[INFO] engine: switch tunnel method: the old connection did not go down; the "
                                         "choice was changed back meanwhile, no notice"});
}

TEST(EngineConnectionCommands, RoutingModeIsSentUnlessBothModesAlreadyMatch) {
  CommandsRig rig;
  rig.commands.setRoutingMode(RoutingMode::rule);  // preference and tunnel both rule
  // Posted work has to run first, or a count of 0 could simply mean that the call had not been
  // made yet.
  test::drainPostedWork();
  EXPECT_EQ(rig.connection.script.setMode.calls(), 0);
  EXPECT_EQ(rig.emits, 0);

  ConnectionSnapshot s;
  // The preference is still rule, but the tunnel runs in global. This mismatch alone is enough for
  // the mode to be sent.
  s.effectiveMode = RoutingMode::global;
  rig.connection.publish(s);
  rig.commands.setRoutingMode(RoutingMode::rule);
  test::drainPostedWork();
  EXPECT_EQ(rig.connection.script.setMode.args(), QList<RoutingMode>{RoutingMode::rule});
  EXPECT_EQ(rig.emits, 1);

  rig.connection.script.setMode.pushFailure(VantorFailure(FailureCode::kernelPanic, QStringLiteral("内核没有回应")));
  rig.commands.setRoutingMode(RoutingMode::global);
  // Checked before the event loop runs again, so the preference must be stored within the call
  // itself and not after the service has answered.
  EXPECT_EQ(rig.prefs.routingMode, RoutingMode::global);
  // One emit is left from the step above, so this command accounts for two. The failure arrives
  // asynchronously, hence the spin before the log is read.
  ASSERT_TRUE(test::spinUntil([&] { return rig.emits == 3; }));
  EXPECT_EQ(rig.log.lines(), QStringList{"[WARN] engine: setMode failed: 内核没有回应"});
}

TEST(EngineConnectionCommands, RuleSourceReloadsOnlyOnAChange) {
  CommandsRig rig;
  // This call changes nothing only because a fresh AppPreferences starts with system; with another
  // default, two reloads and two emits would be counted.
  rig.commands.setRuleSource(UserRuleSource::system);
  rig.commands.setRuleSource(UserRuleSource::custom);
  test::drainPostedWork();
  EXPECT_EQ(rig.prefs.ruleSource, UserRuleSource::custom);
  EXPECT_EQ(rig.connection.script.reload.args(), QList<ReloadTrigger>{ReloadTrigger::rulesChanged});
  EXPECT_EQ(rig.emits, 1);
}

TEST(EngineConnectionCommands, ReconnectAfterUpgrade) {
  struct Case {
    ConnectionLayerPhase phase;
    std::optional<QString> target;
    const char* line;  // empty: a connect follows
  };
  const Case cases[] = {
      {ConnectionLayerPhase::off, QStringLiteral("a1"), ""},
      {ConnectionLayerPhase::off, std::nullopt, "reconnect after upgrade: no connection target"},
      {ConnectionLayerPhase::on, QStringLiteral("a1"), "reconnect after upgrade: already on"},
      {ConnectionLayerPhase::connecting, QStringLiteral("a1"), "reconnect after upgrade: already connecting"},
  };
  for (const Case& c : cases) {
    CommandsRig rig;
    rig.setPhase(c.phase);
    rig.target = c.target;
    runTask(rig.commands.reconnectAfterUpgrade());
    // An empty literal starts with its terminating zero, so the test is false for exactly the case
    // in which a connect is expected.
    if (*c.line) {
      EXPECT_EQ(rig.log.lines(), QStringList{"[INFO] engine: " + QString::fromUtf8(c.line)}) << c.line;
      EXPECT_EQ(rig.connection.script.connect.calls(), 0) << c.line;
    } else {
      EXPECT_EQ(rig.log.lines(), QStringList());
      // The reason sets this connect apart from one requested by the user, and the empty log shows
      // that only the skipped cases leave a line.
      EXPECT_EQ(rig.connection.script.connect.args(), QList<StartReason>{StartReason::autoReconnect});
    }
  }
}
