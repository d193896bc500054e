/*
 * Covers choosing a node by hand or automatically, latency retests and rounds, and the connection
 * check. Selection commands look at the published state, so a node of a subscription under removal
 * counts as absent even though the repository still holds it. A selection changes preferences,
 * note and published state only after the connection layer or the automatic selector has accepted
 * it. A check is a stream that runs while somebody listens: the first listener starts it, later
 * ones join, and the last one to leave, or a newer check, cancels it.
 */
#include <gtest/gtest.h>

#include "base/async/completer.h"
#include "core/engine/engine_selection_commands.h"
#include "core/selection/group_auto_selector.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_connection_checker.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_latency_service.h"
#include "support/fakes/fake_subscription_fetcher.h"
#include "support/fakes/fake_subscription_repository.h"
#include "support/records.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// Reports differ here just in `pending`: true is an interim report, false the one that ends a
// check.
ConnectionCheckReport checkReport(bool pending) {
  ConnectionCheckReport r;
  r.pending = pending;
  return r;
}

// The commands reach the engine through ports that read these members at each call, so a test can
// change `state`, `prefs` or `removing` after construction and the next command sees it.
struct SelectionRig {
  FakeClock clock;
  FakeConnectionService connection;
  FakeSubscriptionRepository repository;
  FakeLatencyService latency;
  FakeConnectionChecker checker;
  FakeSubscriptionFetcher fetcher;
  EngineState state;  // what the engine has published
  AppPreferences prefs;
  QList<AppPreferences> written;
  // Set from the start, so that a command which clears the note can be told from one which leaves
  // it.
  std::optional<QString> note = QStringLiteral("当前没有网络连接。");
  QSet<QString> removing;
  int emits = 0;
  QStringList autoSelected;
  GroupAutoSelectOutcome autoOutcome = GroupAutoSelectOutcome::applied;
  EngineSelectionCommands commands{
      connection, repository, latency, checker, fetcher, clock,
      EngineSelectionPorts{
          .state = [this] { return state; },
          .prefs = [this] { return prefs; },
          .setPrefs =
              [this](AppPreferences p) {
                prefs = p;
                written.append(p);
              },
          .clearEngineNote = [this] { note.reset(); },
          .publish = [this] { ++emits; },
          .removingIds = [this] { return removing; },
          .failureText = [] { return std::optional<QString>(); },
          .flagOf = [](const QString& name) { return NodeFlag{std::nullopt, name}; },
          .autoSelect = [this](QString id) { return autoSelect(this, std::move(id)); },
      }};

  SelectionRig() {
    // A is shown; B is under removal and so left out of the published state.
    SubscriptionsSnapshot s;
    // b1 stays in both the sources and the merged list. A command that looked nodes up in the
    // repository would find it and accept it; going by the published state is what rules it out.
    s.sources = {source("A", {node("a1"), node("a2")}), source("B", {node("b1")})};
    s.merged.nodes = {node("a1"), node("a2"), node("b1")};
    s.merged.outboundsJson = QStringLiteral("[1,2,3]");
    repository.current = s;
    removing = {"B"};
    SubscriptionView a;
    a.id = QStringLiteral("A");
    a.nodes = {NodeView{"a1", "a1", std::nullopt}, NodeView{"a2", "a2", std::nullopt}};
    state.subscriptions = {a};
  }

  // The rig and the id are parameters because a coroutine copies those into its frame, so a
  // suspended run does not depend on the lambda that started it. The yield makes it really
  // suspend, which shows that the command waits for the outcome before acting on it.
  static QCoro::Task<GroupAutoSelectResult> autoSelect(SelectionRig* rig, QString id) {
    rig->autoSelected << id;
    co_await yieldToLoop();
    co_return GroupAutoSelectResult{rig->autoOutcome, std::nullopt, std::nullopt};
  }
};

}  // namespace

TEST(EngineSelectionCommands, OnlyAVisibleNodeIsSelected) {
  SelectionRig rig;
  // b1 exists but is under removal, and zz exists nowhere. Both are dropped without an error and
  // without asking the connection layer.
  for (const char* hidden : {"b1", "zz"}) runTask(rig.commands.selectNode(QString::fromLatin1(hidden)));
  EXPECT_EQ(rig.connection.script.selectNode.calls(), 0);
  EXPECT_EQ(rig.emits, 0);
}

TEST(EngineSelectionCommands, AManualPickThatTakesEffectEndsAutomaticSelection) {
  SelectionRig rig;
  // The first switch is answered with false and the second gets the fake's normal answer. The same
  // pick is thus tried twice, and the differences between the two blocks of checks come from the
  // answer alone.
  rig.connection.script.selectNode.push(false);
  runTask(rig.commands.selectNode(QStringLiteral("a2")));  // refused
  EXPECT_TRUE(rig.prefs.automaticSelection);
  EXPECT_TRUE(rig.note);
  EXPECT_TRUE(rig.repository.selections.isEmpty());
  EXPECT_EQ(rig.emits, 0);

  // An accepted pick turns automatic selection off, clears the note, stores the tag in the
  // repository and publishes once for all of it.
  runTask(rig.commands.selectNode(QStringLiteral("a2")));
  using Args = std::pair<QString, bool>;
  EXPECT_EQ(rig.connection.script.selectNode.args(), (QList<Args>{{"a2", true}, {"a2", true}}));
  EXPECT_FALSE(rig.prefs.automaticSelection);
  EXPECT_EQ(rig.note, std::nullopt);
  EXPECT_EQ(rig.repository.selections, QStringList{"a2"});
  EXPECT_EQ(rig.emits, 1);
}

TEST(EngineSelectionCommands, AnAppliedAutomaticPickTurnsAutomaticSelectionOn) {
  struct Case {
    const char* what;
    QString id;
    GroupAutoSelectOutcome outcome;
    bool automatic;
    int emits;
  };
  const Case cases[] = {
      {"applied", "A", GroupAutoSelectOutcome::applied, true, 1},
      {"refused switch", "A", GroupAutoSelectOutcome::switchRejected, false, 0},
      {"under removal", "B", GroupAutoSelectOutcome::applied, false, 0},
  };
  for (const Case& c : cases) {
    SelectionRig rig;
    // Automatic selection is on by default, so it is turned off first; otherwise the applied case
    // would show no change.
    rig.prefs.automaticSelection = false;
    rig.autoOutcome = c.outcome;
    runTask(rig.commands.selectAutomatic(c.id));
    EXPECT_EQ(rig.prefs.automaticSelection, c.automatic) << c.what;
    EXPECT_EQ(rig.emits, c.emits) << c.what;
    // The note goes exactly when the pick takes effect: a refused switch leaves it, and so does a
    // subscription under removal.
    EXPECT_EQ(rig.note.has_value(), !c.automatic) << c.what;
    // B is turned away before the selector is asked, so the outcome prepared for it is not used.
    EXPECT_EQ(rig.autoSelected.size(), c.id == "B" ? 0 : 1) << c.what;
  }
}

TEST(EngineSelectionCommands, RetestsAndRoundsReachTheLatencyService) {
  SelectionRig rig;
  // A hidden node gets the answer "no result" straight away, and the latency service hears nothing
  // of it. For a visible node the service's own answer is passed on.
  EXPECT_EQ(runTask(rig.commands.retestNode(QStringLiteral("b1"))), RetestNote::noResult);
  EXPECT_EQ(rig.latency.script.retestOne.calls(), 0);

  rig.latency.script.retestOne.push(RetestNote::busyAll);
  EXPECT_EQ(runTask(rig.commands.retestNode(QStringLiteral("a1"))), RetestNote::busyAll);
  EXPECT_EQ(rig.latency.script.retestOne.lastArg(), (std::pair<QString, bool>{"a1", false}));

  runTask(rig.commands.testLatency(QStringLiteral("A")));
  EXPECT_EQ(rig.latency.script.runRound.args(), QList<std::optional<QString>>{QStringLiteral("A")});
}

TEST(EngineSelectionCommands, ANewCheckSilencesTheOldOneAndCancelsRetests) {
  SelectionRig rig;
  rig.checker.reports = {checkReport(true), checkReport(false)};
  // Keeps the first run open after its pending report, so that it is still going when the second
  // check begins.
  rig.checker.holdLast = true;
  QList<bool> first;
  QList<bool> second;
  CheckReportStream one = rig.commands.runConnectionCheck();
  Subscription l1 = one->subscribe([&](const ConnectionCheckReport& r) { first << r.pending; });
  ASSERT_TRUE(spinUntil([&] { return first.size() == 1; }));

  rig.checker.holdLast = false;
  CheckReportStream two = rig.commands.runConnectionCheck();
  Subscription l2 = two->subscribe([&](const ConnectionCheckReport& r) { second << r.pending; });
  // A report the old run still gets out after the new check started goes nowhere.
  rig.checker.runs[0].stream->publish(checkReport(false));
  ASSERT_TRUE(spinUntil([&] { return second.size() == 2; }));
  drainPostedWork();
  EXPECT_EQ(first, QList<bool>{true});
  EXPECT_EQ(second, (QList<bool>{true, false}));
  // One cancellation for each of the two checks: retests are stopped whenever a check is made, not
  // just when it replaces another.
  EXPECT_EQ(rig.latency.cancelRetestsCalls, 2);
  ASSERT_EQ(rig.checker.runs.size(), 2);
  EXPECT_TRUE(rig.checker.runs[0].cancel.isCancelled());
  EXPECT_FALSE(rig.checker.runs[1].cancel.isCancelled());
}

TEST(EngineSelectionCommands, TheRetesterSeesACheckOnlyWhileItsReportsAreConsumed) {
  SelectionRig rig;
  rig.checker.reports = {checkReport(true), checkReport(false)};
  rig.checker.holdLast = true;
  QList<bool> checkingAtReport;
  CheckReportStream stream = rig.commands.runConnectionCheck();
  // A check that was asked for but has no listener does not count as running, so it does not hold
  // up retests.
  EXPECT_FALSE(rig.commands.isChecking());
  Subscription l = stream->subscribe([&](const ConnectionCheckReport&) { checkingAtReport << rig.commands.isChecking(); });
  ASSERT_TRUE(spinUntil([&] { return checkingAtReport.size() == 1; }));
  EXPECT_TRUE(rig.commands.isChecking());
  rig.checker.release();
  ASSERT_TRUE(spinUntil([&] { return checkingAtReport.size() == 2; }));
  // The flag is still up while the final report is being delivered and drops after it. A listener
  // that looks at it from its callback sees true both times.
  EXPECT_EQ(checkingAtReport, (QList<bool>{true, true}));
  EXPECT_FALSE(rig.commands.isChecking());
}

TEST(EngineSelectionCommands, TheCheckedLineIsTheRunningThenTheSelectedThenTheTarget) {
  struct Case {
    const char* what;
    ConnectionLayerPhase phase;
    std::optional<QString> running;
    std::optional<QString> selected;
    QString line;
  };
  // With the phase on, the running node a2 wins over the selected a1. With the phase off, a2 is
  // still in the snapshot but is ignored, and a1 is checked. With nothing selected the target is
  // used, here the first node, a1 again.
  const Case cases[] = {
      {"on", ConnectionLayerPhase::on, QStringLiteral("a2"), QStringLiteral("a1"), "a2"},
      {"off, selected", ConnectionLayerPhase::off, QStringLiteral("a2"), QStringLiteral("a1"), "a1"},
      {"off, nothing selected", ConnectionLayerPhase::off, std::nullopt, std::nullopt, "a1"},
  };
  for (const Case& c : cases) {
    SelectionRig rig;
    ConnectionSnapshot s;
    s.phase = c.phase;
    s.runningTag = c.running;
    rig.connection.publish(s);
    rig.state.selectedTag = c.selected;
    rig.checker.reports = {checkReport(false)};
    CheckReportStream stream = rig.commands.runConnectionCheck();
    // The callback is empty but the subscription is needed: without a listener the check would not
    // start and the wait below would time out.
    Subscription l = stream->subscribe([](const ConnectionCheckReport&) {});
    ASSERT_TRUE(spinUntil([&] { return !rig.checker.runs.isEmpty(); })) << c.what;
    EXPECT_EQ(rig.checker.runs[0].context.lineFacts.targetTag, c.line) << c.what;
  }
}

TEST(EngineSelectionCommands, ACheckNobodyListensToNeverRuns) {
  SelectionRig rig;
  rig.checker.reports = {checkReport(false)};
  CheckReportStream stream = rig.commands.runConnectionCheck();
  drainPostedWork();
  EXPECT_TRUE(rig.checker.runs.isEmpty());
  EXPECT_FALSE(rig.commands.isChecking());
}

TEST(EngineSelectionCommands, AListenerThatComesLateStartsTheCheckOrJoinsTheRunningOne) {
  SelectionRig rig;
  rig.checker.reports = {checkReport(true), checkReport(false)};
  rig.checker.holdLast = true;
  CheckReportStream stream = rig.commands.runConnectionCheck();
  // The turn the check would have started on passes with nobody listening.
  drainPostedWork();
  EXPECT_TRUE(rig.checker.runs.isEmpty());

  QList<bool> first;
  // Subscribing after the starting turn has passed still starts the check, so a slow caller does
  // not end up with a silent stream.
  Subscription l1 = stream->subscribe([&](const ConnectionCheckReport& r) { first << r.pending; });
  ASSERT_TRUE(spinUntil([&] { return first.size() == 1; }));
  EXPECT_TRUE(rig.commands.isChecking());

  QList<bool> second;
  // Joins the run in progress. It is not given the pending report that went out before, so it sees
  // one report where the first listener sees two, and the checker is not run again.
  Subscription l2 = stream->subscribe([&](const ConnectionCheckReport& r) { second << r.pending; });
  rig.checker.release();
  ASSERT_TRUE(spinUntil([&] { return first.size() == 2; }));
  drainPostedWork();
  EXPECT_EQ(first, (QList<bool>{true, false}));
  EXPECT_EQ(second, QList<bool>{false});
  EXPECT_EQ(rig.checker.runs.size(), 1);
  EXPECT_FALSE(rig.commands.isChecking());
}

TEST(EngineSelectionCommands, TheLastListenerLeavingStopsTheProbesAtOnce) {
  SelectionRig rig;
  rig.checker.reports = {checkReport(true), checkReport(false)};
  rig.checker.holdLast = true;
  CheckReportStream stream = rig.commands.runConnectionCheck();
  int seen = 0;
  Subscription one = stream->subscribe([&](const ConnectionCheckReport&) { ++seen; });
  Subscription two = stream->subscribe([&](const ConnectionCheckReport&) {});
  ASSERT_TRUE(spinUntil([&] { return seen == 1; }));
  ASSERT_EQ(rig.checker.runs.size(), 1);

  // Another listener remains, so the probes go on. Only the departure of the second one brings the
  // count to zero and cancels.
  one.reset();
  EXPECT_FALSE(rig.checker.runs[0].cancel.isCancelled());
  // No turn of the loop and no further report: the checker is told to stop as the listener goes.
  two.reset();
  EXPECT_TRUE(rig.checker.runs[0].cancel.isCancelled());
  EXPECT_FALSE(rig.commands.isChecking());
}

TEST(EngineSelectionCommands, ACheckWhoseCallerKeepsOnlyItsListenerRunsToTheEndAndThenLetsGo) {
  SelectionRig rig;
  rig.checker.reports = {checkReport(true), checkReport(true), checkReport(false)};
  QList<bool> seen;
  // A token to watch the listener's lifetime. The callback holds a copy, so the weak pointer
  // expires when the callback itself is destroyed.
  auto listenerAlive = std::make_shared<int>(0);
  std::weak_ptr<int> alive = listenerAlive;
  Subscription listening;
  {
    // The caller's handle on the stream ends with this block. The subscription alone must then
    // keep the check going through its three reports.
    CheckReportStream stream = rig.commands.runConnectionCheck();
    listening = stream->subscribe([&, listenerAlive](const ConnectionCheckReport& r) { seen << r.pending; });
  }
  // Drops the test's own reference, leaving the one inside the callback; otherwise `alive` could
  // not expire.
  listenerAlive.reset();
  ASSERT_TRUE(spinUntil([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (QList<bool>{true, true, false}));
  ASSERT_EQ(rig.checker.runs.size(), 1);
  // The end of the check is the stream going away with its listeners.
  ASSERT_TRUE(spinUntil([&] { return alive.expired(); }));
  EXPECT_FALSE(rig.commands.isChecking());
}
