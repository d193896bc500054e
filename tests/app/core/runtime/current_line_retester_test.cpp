/*
 * Drives CurrentLineRetester through simulated hours and checks when it retests the connected line
 * and what it logs. A test sets the fixture's flags, sends a connection snapshot and advances the
 * fake clock; the ports read those flags live, and the retest port notes tag and time in `runs`.
 * Changing a flag between two advances therefore affects just the later tries. The "@Ns" stamps
 * count from the start of the test, not from the latest connection.
 */
#include <gtest/gtest.h>

#include <QList>

#include <deque>
#include <stdexcept>

#include "core/runtime/current_line_retester.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/qt_printers.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

const QString kLine = QStringLiteral("HK 01");

// The ports answer from plain members; each retest is recorded with the
// time it ran (seconds on the monotonic clock) and answers from `applied`.
class CurrentLineRetesterTest : public ::testing::Test {
 protected:
  CurrentLineRetesterTest() {
    CurrentLineRetestPorts ports;
    ports.hasResult = [this](const QString& tag) { return withValue.contains(tag); };
    ports.blockedReason = [this](const QString&) { return blocked; };
    ports.isRetesting = [this] { return retesting; };
    ports.isChecking = [this] { return checking; };
    ports.retest = [this](QString tag) { return retest(std::move(tag)); };
    retester = std::make_unique<CurrentLineRetester>(ports, log, clock);
  }

  // Not a coroutine itself, so the run is recorded and its answer taken off `applied` at the call;
  // a run that fails afterwards still counts.
  QCoro::Task<bool> retest(QString tag) {
    runs << QStringLiteral("%1@%2s").arg(tag).arg(clock.elapsed().count() / 1'000'000);
    const bool answer = applied.empty() ? true : applied.front();
    if (!applied.empty()) applied.pop_front();
    return answerLater(answer, fails);
  }
  // As a coroutine it stores the exception in the task, so the failure surfaces when the task is
  // awaited, not at the port call.
  static QCoro::Task<bool> answerLater(bool answer, bool fail) {
    if (fail) throw std::runtime_error("queue gone");
    co_return answer;
  }

  void connectTo(const QString& tag) {
    ConnectionSnapshot s;
    s.phase = ConnectionLayerPhase::on;
    s.runningTag = tag;
    retester->onConnection(s);
  }
  void disconnect() { retester->onConnection(ConnectionSnapshot{}); }
  // Empties the log on each call, so an assertion sees only what was logged since the one before.
  QStringList lines() {
    QStringList out;
    for (const auto& e : log.entries()) out << e.message;
    log.clear();
    return out;
  }

  FakeClock clock;
  FakeDiagnosticLog log;
  QSet<QString> withValue;
  std::optional<RetestNote> blocked;
  bool retesting = false;
  bool checking = false;
  bool fails = false;
  std::deque<bool> applied;
  QStringList runs;
  // Declared last so that it is destroyed first, while the members its ports read still exist.
  std::unique_ptr<CurrentLineRetester> retester;
};

}  // namespace

TEST_F(CurrentLineRetesterTest, ALineWithoutAValueIsRetestedAfterTenSecondsThenHourly) {
  connectTo(kLine);
  clock.advance(9999ms);
  EXPECT_EQ(runs, QStringList());
  clock.advance(1ms);
  EXPECT_EQ(runs, QStringList{"HK 01@10s"});
  EXPECT_EQ(lines(), QStringList{"current-line retest: HK 01: retest (no result after connecting)"});
  // The hour counts from connecting, not from the first retest: 10 s + 3590 s = 3600 s.
  clock.advance(3590s);
  EXPECT_EQ(runs, QStringList({"HK 01@10s", "HK 01@3600s"}));
  EXPECT_EQ(lines(), QStringList{"current-line retest: HK 01: retest (hourly)"});
}

TEST_F(CurrentLineRetesterTest, ALineWithAValueWaitsForTheHour) {
  withValue << kLine;
  connectTo(kLine);
  clock.advance(3599s);
  EXPECT_EQ(runs, QStringList());
  clock.advance(1s);
  EXPECT_EQ(runs, QStringList{"HK 01@3600s"});
}

TEST_F(CurrentLineRetesterTest, FirstTries) {
  struct Case {
    const char* what;
    std::optional<RetestNote> note;
    QStringList runs;
    QStringList log;
  };
  const QList<Case> cases{
      {"busy at 10 s tries again at 20 s", RetestNote::busySubscriptions, {"HK 01@20s"},
       {"current-line retest: HK 01: retest (no result after connecting)"}},
      {"another note ends the first try", RetestNote::unsupported, {},
       {"current-line retest: HK 01: not tested after connecting (unsupported)"}},
  };
  for (const Case& c : cases) {
    runs.clear();
    blocked = c.note;
    connectTo(kLine);
    clock.advance(10s);
    // The try at 10 s has been decided by now. With the block lifted, a busy line runs at 20 s,
    // while one ended by another note stays untested.
    blocked.reset();
    clock.advance(10s);
    // The clock runs on between cases, so "@20s" holds only for the first one; in second place the
    // same run would be stamped "@40s".
    EXPECT_EQ(runs, c.runs) << c.what;
    EXPECT_EQ(lines(), c.log) << c.what;
    disconnect();
    log.clear();
  }
}

TEST_F(CurrentLineRetesterTest, AnHourlyRetestWhileBusyIsSkipped) {
  withValue << kLine;
  connectTo(kLine);
  checking = true;
  clock.advance(3600s);
  EXPECT_EQ(lines(), QStringList{"current-line retest: HK 01: hourly retest skipped (busyAll), next in 60 min"});
  checking = false;
  // The skipped retest is not caught up when the check ends; the next one comes a full period
  // later, at 3600 s + 3600 s.
  clock.advance(3599s);
  EXPECT_EQ(runs, QStringList());
  clock.advance(1s);
  EXPECT_EQ(runs, QStringList{"HK 01@7200s"});
}

TEST_F(CurrentLineRetesterTest, NoValueIsTriedOnceMoreAndAFailureValueCounts) {
  applied = {false, false};
  connectTo(kLine);
  clock.advance(10s);
  clock.advance(10s);
  EXPECT_EQ(runs, QStringList({"HK 01@10s", "HK 01@20s"}));
  EXPECT_EQ(lines(), QStringList({"current-line retest: HK 01: retest (no result after connecting)",
                                  "current-line retest: HK 01: retest gave no result, trying once more",
                                  "current-line retest: HK 01: retest (no result after connecting (again))",
                                  "current-line retest: HK 01: retest gave no result again, next on schedule"}));
  // An applied -1 is a result: the hourly retest is not repeated.
  applied = {true};
  // Goes from 20 s to 3620 s, so a repeat 10 s after the hourly run would fall inside and make the
  // size 4.
  clock.advance(3600s);
  EXPECT_EQ(runs.size(), 3);
  EXPECT_EQ(lines(), QStringList{"current-line retest: HK 01: retest (hourly)"});
}

TEST_F(CurrentLineRetesterTest, AThrowingRetestIsLoggedAndLeftToTheHour) {
  fails = true;
  connectTo(kLine);
  // Reaches 20 s, when a retest without a result would be tried once more; a throw gets no such
  // second try.
  clock.advance(20s);
  EXPECT_EQ(runs.size(), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] latency: HK 01: retest threw: queue gone")));
}

TEST_F(CurrentLineRetesterTest, AnotherNodeRestartsAndADisconnectStops) {
  connectTo(kLine);
  clock.advance(5s);
  connectTo(QStringLiteral("JP 02"));
  // At 10 s HK 01 would have run, had its wait not been dropped; JP 02 waits from 5 s to 15 s.
  clock.advance(5s);
  EXPECT_EQ(runs, QStringList());
  clock.advance(5s);
  EXPECT_EQ(runs, QStringList{"JP 02@15s"});
  lines();
  disconnect();
  EXPECT_EQ(lines(), QStringList{"current-line retest: stopped (not connected)"});
  clock.advance(2h);
  EXPECT_EQ(runs.size(), 1);
  // A reconnect to the same node starts afresh.
  connectTo(QStringLiteral("JP 02"));
  clock.advance(10s);
  EXPECT_EQ(runs.size(), 2);
}

TEST_F(CurrentLineRetesterTest, TheWallClockSetBackStartsANewHourWithoutARetest) {
  withValue << kLine;
  connectTo(kLine);
  clock.advance(1800s);
  clock.jumpWall(-2h);
  clock.advance(1800s);  // the hour timer fires; the wall clock says the period has not begun
  EXPECT_EQ(runs, QStringList());
  // The new period starts when the timer fires at 3600 s, so this stops at 7199 s, one second
  // short of it.
  clock.advance(3599s);
  EXPECT_EQ(runs, QStringList());
  clock.advance(1s);
  EXPECT_EQ(runs, QStringList{"HK 01@7200s"});
}

TEST_F(CurrentLineRetesterTest, ComingBackToTheForeground) {
  withValue << kLine;
  connectTo(kLine);
  // Before the due time: only re-armed.
  clock.advance(600s);
  retester->onForeground();
  clock.advance(10s);
  EXPECT_EQ(runs, QStringList());

  // After it, without the timer having fired (a sleeping machine): a retest 10 s later and a new period.
  clock.jumpWall(2h);
  // Only the wall clock jumped; the monotonic one still reads 610 s, so the overdue retest is
  // found here and not by the timer.
  retester->onForeground();
  clock.advance(10s);
  EXPECT_EQ(runs, QStringList{"HK 01@620s"});
  EXPECT_EQ(lines().last(), "current-line retest: HK 01: retest (foreground)");
  // The new period counts from the return at 610 s, not from the retest at 620 s, so the next run
  // is due at 4210 s.
  clock.advance(3589s);
  EXPECT_EQ(runs.size(), 1);
  clock.advance(1s);
  EXPECT_EQ(runs.size(), 2);
}
