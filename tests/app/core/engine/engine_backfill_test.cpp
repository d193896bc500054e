/*
 * Checks EngineBackfill, which refreshes each owed subscription once and then stores a revision so
 * the work is not owed again. begin() works out from the given sources which are owed, and
 * scheduledRefresh() then tries one at a time; the last one tried triggers the write. BackfillRig
 * supplies fakes, a set of ids under removal and a queue of online answers, and the final test
 * exercises the static online() query alone.
 */
#include <gtest/gtest.h>

#include "core/engine/engine_backfill.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_state_store.h"
#include "support/fakes/fake_subscription_repository.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/records.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

struct BackfillRig {
  FakeClock clock;
  FakeSubscriptionRepository repository;
  FakeStateStore store;
  FakeDiagnosticLog log;
  QList<bool> onlineAnswers;  // taken in order; true once they run out
  QSet<QString> removing;
  // Both lambdas read the rig's members at each call, so a test can change removing or
  // onlineAnswers after construction. They capture this, so the rig must stay where it was built.
  EngineBackfill backfill{repository, store, log, clock, [this] { return removing; },
                          [this] { return answer(onlineAnswers.isEmpty() ? true : onlineAnswers.takeFirst()); }};

  static QCoro::Task<bool> answer(bool online) { co_return online; }

  // Subscriptions refreshed just now: none of them is due.
  void hold(QList<SubscriptionSource> sources) {
    // The list was passed by value, so stamping it leaves the caller's sources alone.
    for (SubscriptionSource& s : sources) s.lastRefreshedAt = timeFromEpochMs(clock.wallMs());
    SubscriptionsSnapshot snapshot;
    snapshot.sources = sources;
    repository.publish(snapshot);
  }
};

}  // namespace

TEST(EngineBackfill, NothingOwedWritesTheRevisionAtOnce) {
  BackfillRig rig;
  rig.store.stored.subscriptionFetchRevision = 1;
  SubscriptionSource manual = source("A");
  // A source the user updates by hand is not owed, which leaves the backfill with zero entries.
  manual.autoUpdate = false;
  rig.hold({manual});
  rig.backfill.begin(rig.repository.current.sources);
  ASSERT_TRUE(spinUntil([&] { return rig.store.writes.size() == 1; }));
  EXPECT_EQ(rig.store.stored.subscriptionFetchRevision, 2);
  EXPECT_TRUE(rig.log.contains("[INFO] engine: metadata backfill: 0 subscription(s)"));
  EXPECT_TRUE(rig.log.contains("[INFO] engine: metadata backfill done"));
}

// Two are owed. A is refreshed on its first call and skipped on its second, so the list ends as A,
// B; the revision is written after B and not before.
TEST(EngineBackfill, EachOwedSubscriptionIsRefreshedOnceThenTheRevisionIsWritten) {
  BackfillRig rig;
  rig.store.stored.subscriptionFetchRevision = 1;
  rig.hold({source("A"), source("B")});
  rig.backfill.begin(rig.repository.current.sources);
  EXPECT_TRUE(rig.log.contains("metadata backfill: 2 subscription(s)"));

  runTask(rig.backfill.scheduledRefresh("A"));
  runTask(rig.backfill.scheduledRefresh("A"));  // tried already and not due
  // Allows a premature write to show itself before the store is checked.
  drainPostedWork();
  EXPECT_TRUE(rig.store.writes.isEmpty());
  runTask(rig.backfill.scheduledRefresh("B"));
  ASSERT_TRUE(spinUntil([&] { return rig.store.writes.size() == 1; }));
  EXPECT_EQ(rig.repository.refreshed, (QStringList{"A", "B"}));
  EXPECT_EQ(rig.store.stored.subscriptionFetchRevision, 2);
  EXPECT_EQ(rig.log.count("metadata backfill done"), 1);
}

TEST(EngineBackfill, OfflinePassesAreSkippedAndTriedAgain) {
  BackfillRig rig;
  rig.hold({source("A")});
  rig.backfill.begin(rig.repository.current.sources);
  // One false, then the queue is empty and answers true: the first pass is offline and the second
  // online.
  rig.onlineAnswers = {false};
  runTask(rig.backfill.scheduledRefresh("A"));
  EXPECT_TRUE(rig.repository.refreshed.isEmpty());
  // A skipped pass does not count as a try, so A is still owed and the revision is held back.
  EXPECT_TRUE(rig.backfill.needsBackfill(rig.repository.current.sources.at(0)));
  runTask(rig.backfill.scheduledRefresh("A"));
  EXPECT_EQ(rig.repository.refreshed, QStringList{"A"});
  EXPECT_FALSE(rig.backfill.needsBackfill(rig.repository.current.sources.at(0)));
  ASSERT_TRUE(spinUntil([&] { return rig.store.writes.size() == 1; }));
}

TEST(EngineBackfill, SubscriptionsUnderRemovalOrGoneAreNotRefreshed) {
  BackfillRig rig;
  rig.hold({source("A")});
  rig.backfill.begin(rig.repository.current.sources);
  rig.removing = {"A"};
  runTask(rig.backfill.scheduledRefresh("A"));
  // Z was never in the repository; an id can outlive its subscription, so an unknown one is
  // ignored without a refresh.
  runTask(rig.backfill.scheduledRefresh("Z"));
  EXPECT_TRUE(rig.repository.refreshed.isEmpty());
}

TEST(EngineBackfill, AFailedRevisionWriteIsLogged) {
  BackfillRig rig;
  rig.store.beforeTransform.pushFailure(std::runtime_error("disk full"));
  // With nothing owed, begin() goes straight to the write, which takes the failure queued above.
  rig.backfill.begin({});
  ASSERT_TRUE(spinUntil([&] { return rig.log.contains("metadata backfill: write revision failed: "); }));
  EXPECT_FALSE(rig.log.contains("metadata backfill done"));
}

// Only a definite answer of no network counts as offline. A failed or overdue query counts as
// online, so a platform that cannot answer does not block refreshes for good.
TEST(EngineBackfill, OnlineAsksThePlatformForThreeSecondsAtMost) {
  FakeClock clock;
  FakeTunnelPlatform platform(&clock);
  platform.script.currentNetwork.push(NetworkSnapshot{.kind = NetworkKind::none});
  EXPECT_FALSE(runTask(EngineBackfill::online(platform, clock)));
  platform.script.currentNetwork.push(NetworkSnapshot{.kind = NetworkKind::wifi});
  EXPECT_TRUE(runTask(EngineBackfill::online(platform, clock)));
  platform.script.currentNetwork.pushFailure(std::runtime_error("channel closed"));
  EXPECT_TRUE(runTask(EngineBackfill::online(platform, clock)));

  // Never completed, so only the time limit can end the query: it still waits at 2999 ms and gives
  // up at 3000.
  auto held = platform.script.currentNetwork.pushHeld();
  auto asking = watch(EngineBackfill::online(platform, clock));
  clock.advance(2999ms);
  EXPECT_FALSE(asking.isDone());
  clock.advance(1ms);
  ASSERT_TRUE(spinUntil([&] { return asking.isDone(); }));
  EXPECT_TRUE(asking.value());
}
