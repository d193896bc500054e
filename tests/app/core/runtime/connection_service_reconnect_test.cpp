/*
 * Plays out what the connection service does after the system drops a running tunnel: it waits,
 * tries again and at some point stands down. A table pairs the ways such a run can end with the
 * log, snapshots, incidents and start calls they must leave, and one loop drives the entries
 * through the same steps. A second test seeds the stored record of automatic starts, so that the
 * guard refuses the attempts. The seconds in the expected strings follow from the clock advances
 * made along the way.
 */
#include <gtest/gtest.h>

#include <functional>

#include "connection_service_fixture.h"
#include "support/qt_printers.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// Goes with the waiting and off states: the system cut the last connection, traffic has not gone
// through the proxy since, and the tunnel had run for 2 s. The run time is part of the text, so
// this string fits only a drop at 2 s.
const QString kDroppedNote = QStringLiteral("上次连接被系统断开，这期间流量没有走代理。（当时已运行 2秒）");
const QString kDroppedLog = QStringLiteral("tunnel down: dropped tunnelDroppedBySystem gone");

// How a reconnect run that began with a drop at 2 s ends.
struct ReconnectEnding {
  const char* what;
  // May be null, as drive may; the loop tests both before it calls them.
  std::function<void(ConnectionServiceFixture&)> before;  // after the tunnel came up, before it drops
  std::function<void(ConnectionServiceFixture&)> drive;   // after the drop was seen; by default 2 min pass
  QStringList log;
  QStringList snapshots;
  QStringList incidents;
  qsizetype starts;  // start calls after the first connect
};

void passTwoMinutes(ConnectionServiceFixture& f) { f.clock.advance(2min); }

// Joins the lists that make returns for 0 to n - 1, in that order, so an entry can describe a
// repeated poll whose text changes from round to round.
QStringList timesEach(int n, const std::function<QStringList(int)>& make) {
  QStringList out;
  for (int i = 0; i < n; ++i) out += make(i);
  return out;
}

}  // namespace

TEST(ConnectionServiceReconnectTest, EveryWayARunEnds) {
  // A drop at 2 s plus the delay of 5 s makes attempt 1 due at 7 s, hence wait=1@+7s.
  const QString dropped = QStringLiteral("connecting note=") + kDroppedNote + QStringLiteral(" wait=1@+7s");
  const QList<ReconnectEnding> cases{
      {"a failure that ends the run",
       [](ConnectionServiceFixture& f) {
         // Set after the tunnel came up, so the first connect succeeds and only the reconnect
         // meets it. coreMissing ends the run by itself: the log closes with that code although
         // two of the three attempts are left.
         f.platform.script.start.setFallbackFailure(VantorFailure(FailureCode::coreMissing, QStringLiteral("no kernel")));
       },
       passTwoMinutes,
       {kDroppedLog, "incident: TunnelDroppedIncident(dropped)", "auto-reconnect: attempt 1/3 in 5s",
        "auto-reconnect: attempt 1 starts", "connect: begin (autoReconnect)", "connect failed: coreMissing no kernel",
        "auto-reconnect: stop (coreMissing)"},
       {dropped, "connecting busy", "off failure=coreMissing"},
       {"TunnelDroppedIncident(dropped)"},
       1},
      {"a failed attempt of a plan that ran out",
       [](ConnectionServiceFixture& f) {
         f.platform.script.start.setFallbackFailure(VantorFailure(FailureCode::tunnelStartFailed, QStringLiteral("no")));
         // The attempt fails as in the entry above, but the closing log line names the plan and
         // not the failure code. The off snapshot still shows why the attempt failed.
         f.host.plan = true;
       },
       passTwoMinutes,
       {kDroppedLog, "incident: TunnelDroppedIncident(dropped)", "auto-reconnect: attempt 1/3 in 5s",
        "auto-reconnect: attempt 1 starts", "connect: begin (autoReconnect)", "connect failed: tunnelStartFailed no",
        "auto-reconnect: plan expired / exhausted, stop"},
       {dropped, "connecting busy", "off failure=tunnelStartFailed"},
       {"TunnelDroppedIncident(dropped)"},
       1},
      {"no connection target at the drop",
       [](ConnectionServiceFixture& f) { f.host.target.reset(); },
       passTwoMinutes,
       {kDroppedLog, "incident: TunnelDroppedIncident(dropped)", "auto-reconnect: no connection target, stop"},
       {"off note=" + kDroppedNote},
       {"TunnelDroppedIncident(dropped)"},
       0},
      {"the preference turned off while waiting",
       nullptr,
       [](ConnectionServiceFixture& f) {
         // Attempt 1 is already scheduled at this point, so the preference has to be looked at
         // again when the wait ends. No connect begins, which is why the note is still there on
         // the off snapshot.
         f.store.setBool(QStringLiteral("vantor.network.autoReconnect"), false);
         f.clock.advance(2min);
       },
       {kDroppedLog, "incident: TunnelDroppedIncident(dropped)", "auto-reconnect: attempt 1/3 in 5s",
        "auto-reconnect: conditions changed, stand down"},
       {dropped, "off note=" + kDroppedNote},
       {"TunnelDroppedIncident(dropped)"},
       0},
      {"the target gone while waiting",
       nullptr,
       [](ConnectionServiceFixture& f) {
         // A target missing at the drop ends the run before an attempt is scheduled. Here the wait
         // has already been published, and the loss shows when it ends, with two closing log
         // lines.
         f.host.target.reset();
         f.clock.advance(2min);
       },
       {kDroppedLog, "incident: TunnelDroppedIncident(dropped)", "auto-reconnect: attempt 1/3 in 5s",
        "auto-reconnect: no connection target, stop", "auto-reconnect: conditions changed, stand down"},
       {dropped, "off note=" + kDroppedNote},
       {"TunnelDroppedIncident(dropped)"},
       0},
      {"the subscription removed during the attempt",
       nullptr,
       [](ConnectionServiceFixture& f) {
         f.host.script.prepare.push(f.config, 2s);
         f.clock.advance(6s);  // attempt 1 at 7 s builds its configuration until 9 s
         // Now it is 8 s, in the middle of the build that runs from 7 s to 9 s. The attempt ends
         // before start is called, so the count stays 0. The final off carries no note, because
         // the beginning attempt had already replaced it.
         ++f.host.removals;
         f.clock.advance(2min);
       },
       {kDroppedLog, "incident: TunnelDroppedIncident(dropped)", "auto-reconnect: attempt 1/3 in 5s",
        "auto-reconnect: attempt 1 starts", "connect: begin (autoReconnect)",
        "connect: abandoned (subscription removed meanwhile)", "auto-reconnect: attempt abandoned, stand down"},
       {dropped, "connecting busy", "off"},
       {"TunnelDroppedIncident(dropped)"},
       0},
      {"an attempt the service did not take",
       nullptr,
       [](ConnectionServiceFixture& f) {
         f.reportState(TunnelState::connecting);  // someone else starts a tunnel
         f.clock.advance(33s);                     // busy from 7 s to 35 s: 28 s waited
         f.reportState(TunnelState::disconnected);
         f.clock.advance(1s);
         // Holding this write parks the attempt between the guard and the connect, long enough for
         // the tunnel to become busy again. Released at 38 s, the connect is not taken, and the
         // run ends without another look.
         Completer<void> admitting = f.prefs->holdNextWrite();  // the guard's write of this start
         f.clock.advance(1s);                                   // 37 s: free again, the guard is asked
         f.reportState(TunnelState::connecting);                // and meanwhile the tunnel is busy again
         f.clock.advance(1s);
         admitting.complete();
         f.clock.advance(2min);
       },
       QStringList{kDroppedLog, "incident: TunnelDroppedIncident(dropped)", "auto-reconnect: attempt 1/3 in 5s"} +
           timesEach(15, [](int) { return QStringList{"auto-reconnect: busy (tunnel connecting), look again in 2s"}; }) +
           QStringList{"auto-reconnect: attempt 1 starts", "auto-reconnect: attempt 1 was not taken, stand down"},
       QStringList{dropped} + timesEach(15, [&](int i) {
         // Round 0 is the poll at 7 s, which sets the next look for 9 s; round 14 is the poll at
         // 35 s and sets 37 s. That makes 15 busy polls, two seconds apart.
         return QStringList{QStringLiteral("connecting note=%1 wait=1@+%2s").arg(kDroppedNote).arg(9 + 2 * i)};
       }) + QStringList{"connecting note=" + kDroppedNote},
       {"TunnelDroppedIncident(dropped)"},
       0},
  };
  for (const ReconnectEnding& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fixture for each entry, so scripted failures, changed preferences and the clock do
    // not reach the next one.
    ConnectionServiceFixture f;
    DefaultConnectionService& s = f.make();
    f.bringUp();  // up at 0 s
    if (c.before) c.before(f);
    f.reportState(TunnelState::disconnected, f.failure(FailureCode::tunnelDroppedBySystem, QStringLiteral("gone")));
    // The service sees the drop during this second, so drive begins at 2 s.
    f.clock.advance(1s);
    c.drive ? c.drive(f) : passTwoMinutes(f);
    EXPECT_EQ(f.takeLog(), c.log);
    EXPECT_EQ(f.takeSnapshots(), c.snapshots);
    EXPECT_EQ(f.takeIncidents(), c.incidents);
    // The one call taken off is the start made by bringUp.
    EXPECT_EQ(f.platform.script.start.calls() - 1, c.starts);
    // However the run ended, no wait may be left behind, or a reader of the snapshot would expect
    // an attempt that is not coming.
    EXPECT_EQ(s.snapshot().reconnectWait, std::nullopt);
  }
}

// Five automatic starts within ten minutes pause the loop; the pause is told once, and every
// later drop gives up at once until the user connects again.
TEST(ConnectionServiceReconnectTest, TheGuardPausesTheLoopAndSaysSoOnce) {
  ConnectionServiceFixture f;
  DefaultConnectionService& s = f.make();
  f.bringUp();
  const qint64 now = ConnectionServiceFixture::kWallMs;
  // Five starts, 100 s to 500 s before the fixture's wall time, all within the guard's 600 s. They
  // are written after bringUp because a user connect removes this record, as the end of the test
  // shows. At the second refusal, at 14 s, the oldest is 514 s old and still counts.
  f.store.setString(QStringLiteral("vantor.reconnect.autoStartsMs"),
                    QStringLiteral("[%1,%2,%3,%4,%5]").arg(now - 500'000).arg(now - 400'000).arg(now - 300'000)
                        .arg(now - 200'000).arg(now - 100'000));
  const FailurePtr gone = f.failure(FailureCode::tunnelDroppedBySystem, QStringLiteral("gone"));
  const QString suspended = QStringLiteral("已暂停自动重连：隧道在短时间内被系统反复中断。请手动重新连接。");

  f.reportState(TunnelState::disconnected, gone);
  f.clock.advance(1s);  // dropped at 2 s
  f.clock.advance(5s);  // attempt 1 due at 7 s
  EXPECT_EQ(f.takeIncidents(), QStringList({"TunnelDroppedIncident(dropped)", "ReconnectPausedIncident()"}));
  EXPECT_EQ(s.snapshot().failure->code(), FailureCode::autoReconnectSuspended);
  EXPECT_EQ(s.snapshot().failure->message(), suspended);
  EXPECT_EQ(f.store.getBool(QStringLiteral("vantor.reconnect.suppressed")), true);

  // The tunnel comes back by itself and drops again.
  f.reportState(TunnelState::connected);
  // Up at 8 s and dropped at 9 s after running for 1 s, so the next attempt is due at 14 s. These
  // are the figures in the second note and its wait. A tunnel that comes back without the user
  // does not lift the pause.
  f.clock.advance(1s);
  f.reportState(TunnelState::disconnected, gone);
  f.clock.advance(1s);
  f.clock.advance(2min);

  EXPECT_EQ(f.takeLog(),
            QStringList({kDroppedLog, "incident: TunnelDroppedIncident(dropped)", "auto-reconnect: attempt 1/3 in 5s",
                         "auto-reconnect: give up (guard: 5 auto starts within 600s)", "incident: ReconnectPausedIncident()",
                         "incident: TunnelCameUpIncident()", "tunnel up (system)",
                         kDroppedLog,
                         "drop clears an earlier runtime error: autoReconnectSuspended",
                         "incident: TunnelDroppedIncident(dropped)", "auto-reconnect: attempt 1/3 in 5s",
                         "auto-reconnect: give up (guard: 5 auto starts within 600s)"}));
  EXPECT_EQ(f.takeIncidents(), QStringList({"TunnelCameUpIncident()", "TunnelDroppedIncident(dropped)"}));
  EXPECT_EQ(f.takeSnapshots(),
            QStringList({"connecting note=" + kDroppedNote + " wait=1@+7s", "off failure=autoReconnectSuspended note=" + kDroppedNote,
                         "on failure=autoReconnectSuspended note=" + kDroppedNote + " since=+8s",
                         "connecting note=上次连接被系统断开，这期间流量没有走代理。（当时已运行 1秒） wait=1@+14s",
                         "off failure=autoReconnectSuspended note=上次连接被系统断开，这期间流量没有走代理。（当时已运行 1秒）"}));
  // Just the start made by bringUp: the guard refused both runs before they reached the platform.
  EXPECT_EQ(f.platform.script.start.calls(), 1);

  // A user connect lifts the pause.
  f.bringUp();
  EXPECT_EQ(f.store.getBool(QStringLiteral("vantor.reconnect.suppressed")), std::nullopt);
  EXPECT_EQ(f.store.getString(QStringLiteral("vantor.reconnect.autoStartsMs")), std::nullopt);
}
