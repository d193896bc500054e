/*
 * Feeds lists of SubscriptionView to SubscriptionListHolder::sync and checks what becomes of the
 * view models behind them. A view model is matched by id and lives on across syncs, so the tests
 * compare pointers as well as values. Change signals, zone reads and the returned flags show that
 * a sync does no more than the difference requires. The last part covers lifetime: a removed
 * subscription is deleted from the event loop, and its many nodes are freed on a worker.
 */
#include <QAbstractItemModelTester>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "models/row_list_model.h"
#include "models/subscription.h"
#include "state/subscription_list_holder.h"
#include "app/state/listed_subscription.h"
#include "support/event_loop.h"
#include "support/held_workers.h"
#include "support/qt_printers.h"
#include "support/scoped_time_zone.h"
#include "support/zone_reads.h"

namespace vantor {
namespace {

TEST(SubscriptionListHolderTest, OneViewModelPerSubscriptionAcrossStates) {
  SubscriptionListHolder holder;
  holder.sync({test::listedSubscription("a", {"a1"})});
  ui::Subscription* first = holder.list().front();
  for (int i = 0; i < 100; ++i) {
    SubscriptionView v = test::listedSubscription("a", {QStringLiteral("n%1").arg(i)});
    // Even rounds are refreshing and odd ones are not, so the last round, 99, must leave updating
    // false.
    v.refreshing = i % 2 == 0;
    holder.sync({v});
    ASSERT_EQ(holder.list().front(), first);
  }
  EXPECT_EQ(first->nodes().front().tag, QStringLiteral("n99"));
  EXPECT_FALSE(first->updating());
}

TEST(SubscriptionListHolderTest, SubscriptionTimesAreShownInLocalTime) {
  test::ScopedTimeZone zone("Asia/Shanghai");
  SubscriptionListHolder holder;
  SubscriptionView v = test::listedSubscription("a", {});
  v.totalGb = 100;
  v.expireAt = timeFromEpochMs(1'767'225'600'000);  // 2026-01-01T00:00:00Z
  v.lastRefreshedAt = timeFromEpochMs(1'767'225'600'000 + 3'600'000);
  holder.sync({v});

  const ui::Subscription* s = holder.list().front();
  // Shanghai is eight hours ahead of UTC, so midnight reads 08:00, and the refresh one hour later
  // falls at 9.
  EXPECT_EQ(s->expiry()->toString(Qt::ISODate), QStringLiteral("2026-01-01T08:00:00"));
  EXPECT_EQ(s->lastUpdate()->time().hour(), 9);
  EXPECT_EQ(s->total(), 100.0);
  // A known total does not imply a usage of zero: a missing figure stays missing.
  EXPECT_EQ(s->used(), std::nullopt);
}

// Twenty dated subscriptions, as fresh lists each time the way the engine composes them.
QList<SubscriptionView> twentyDated(int testing) {
  QList<SubscriptionView> views;
  for (int i = 0; i < 20; ++i) {
    SubscriptionView v = test::listedSubscription(QStringLiteral("s%1").arg(i), {QStringLiteral("n%1").arg(i)});
    // Each subscription gets its own millisecond, so a time that ended up on the wrong one would
    // show.
    v.expireAt = timeFromEpochMs(1'800'000'000'000 + i);
    v.lastRefreshedAt = timeFromEpochMs(1'767'225'600'000 + i);
    // Passing -1 matches no index and leaves the flag off everywhere.
    v.testing = i == testing;
    views.append(v);
  }
  return views;
}

TEST(SubscriptionListHolderTest, OneSubscriptionsFlagChangingTouchesNoOtherAndReadsNoZone) {
  SubscriptionListHolder holder;
  holder.sync(twentyDated(-1));
  // A QSignalSpy is a QObject and can't be moved, so the vector holds pointers.
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  std::vector<std::unique_ptr<QSignalSpy>> testSpies;
  for (ui::Subscription* s : holder.list()) {
    spies.push_back(std::make_unique<QSignalSpy>(s, &ui::Subscription::changed));
    testSpies.push_back(std::make_unique<QSignalSpy>(s, &ui::Subscription::testingChanged));
  }

  const quint64 readsBefore = test::zoneReads();
  // The views are built anew but carry equal times, so the holder has to compare instants to know
  // that no conversion is needed.
  holder.sync(twentyDated(7));
  EXPECT_EQ(test::zoneReads() - readsBefore, 0u);
  // The flag is the testing one: only its own signal fires.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(testSpies[i]->count(), i == 7 ? 1 : 0) << i;
    EXPECT_EQ(spies[i]->count(), 0) << i;
  }
  EXPECT_TRUE(holder.list().at(7)->testing());
  EXPECT_EQ(holder.list().at(3)->expiry(), QDateTime::fromMSecsSinceEpoch(1'800'000'000'003, Qt::LocalTime));
}

TEST(SubscriptionListHolderTest, AChangedSystemZoneShowsTheSameInstantsAnewAtTheNextSync) {
  std::optional<test::ScopedTimeZone> zone;
  zone.emplace("Asia/Shanghai");
  SubscriptionListHolder holder;
  SubscriptionView v = test::listedSubscription("a", {});
  v.expireAt = timeFromEpochMs(1'767'225'600'000);  // 2026-01-01T00:00:00Z
  holder.sync({v});
  const ui::Subscription* s = holder.list().front();
  ASSERT_EQ(s->expiry()->toString(Qt::ISODate), QStringLiteral("2026-01-01T08:00:00"));

  zone.reset();
  zone.emplace("America/New_York");
  QSignalSpy changed(s, &ui::Subscription::changed);
  // The views are the very same as before. A sync that compared only them would leave the old
  // local time standing.
  holder.sync({v});
  // New York is five hours behind UTC in winter, so the same instant falls on the evening before.
  EXPECT_EQ(s->expiry()->toString(Qt::ISODate), QStringLiteral("2025-12-31T19:00:00"));
  EXPECT_EQ(changed.count(), 1);
}

TEST(SubscriptionListHolderTest, ASyncTellsWhetherRowsOrNodeListsChanged) {
  SubscriptionListHolder holder;
  // Watches the model through all the syncs below and aborts at the first inconsistent row notice.
  QAbstractItemModelTester tester(holder.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  const QList<SubscriptionView> two = {test::listedSubscription("a", {"a1"}), test::listedSubscription("b", {"b1"})};
  struct Case {
    const char* name;
    QList<SubscriptionView> views;
    bool rows;
    bool nodes;
  };
  // Each list is made from the one before it, and the holder keeps its state between cases, so the
  // order of the cases matters.
  QList<SubscriptionView> renamed = two;
  renamed[1].displayName = QStringLiteral("renamed");
  QList<SubscriptionView> moreNodes = renamed;
  moreNodes[0].nodes.append(NodeView{QStringLiteral("a2"), QStringLiteral("node a2"), std::nullopt});
  QList<SubscriptionView> swapped = moreNodes;
  swapped.swapItemsAt(0, 1);
  // `rows` means that subscriptions came, went or moved; `nodes` means that some node list
  // differs. A new name sets neither, a move leaves each node list as it was, and a departure sets
  // both because its nodes leave too.
  const std::vector<Case> cases = {
      {"first listing", two, true, true},
      {"the same again", two, false, false},
      {"a field in place", renamed, false, false},
      {"a node added", moreNodes, false, true},
      {"reordered", swapped, true, false},
      {"one left", {swapped[0]}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SubscriptionListHolder::Changes changes = holder.sync(c.views);
    EXPECT_EQ(changes.rows, c.rows);
    EXPECT_EQ(changes.nodes, c.nodes);
    // The sizes are asserted first because the loop below indexes into the list.
    ASSERT_EQ(holder.list().size(), c.views.size());
    ASSERT_EQ(holder.model()->rowCount(), c.views.size());
    for (int i = 0; i < c.views.size(); ++i) {
      EXPECT_EQ(holder.list().at(i)->id(), c.views.at(i).id);
      EXPECT_EQ(holder.list().at(i)->name(), c.views.at(i).displayName);
    }
  }
}

TEST(SubscriptionListHolderTest, NodesAreFoundInListOrderAndLeaversGoFromTheLoop) {
  SubscriptionListHolder holder;
  holder.sync({test::listedSubscription("a", {"x", "a1"}), test::listedSubscription("b", {"b1", "x"})});
  ui::Subscription* a = holder.list().at(0);
  QPointer<ui::Subscription> b = holder.list().at(1);
  // Both subscriptions hold the tag x; the earlier one in the list wins.
  EXPECT_EQ(holder.subscriptionOf(QStringLiteral("x")), a);
  EXPECT_EQ(holder.subscriptionOf(QStringLiteral("b1")), b.data());
  EXPECT_EQ(holder.nodeOf(QStringLiteral("b1"))->name, QStringLiteral("node b1"));
  EXPECT_EQ(holder.nodeOf(QStringLiteral("nowhere")), std::nullopt);
  EXPECT_EQ(holder.subscriptionOf(QStringLiteral("nowhere")), nullptr);

  holder.sync({test::listedSubscription("a", {"x", "a1"})});
  // The lookup forgets the node at once, even though its subscription object is still alive.
  EXPECT_EQ(holder.subscriptionOf(QStringLiteral("b1")), nullptr);
  EXPECT_FALSE(b.isNull());  // items may still be bound to it
  // Runs the deferred deletion that the sync has queued.
  test::drainPostedWork();
  EXPECT_TRUE(b.isNull());
}

TEST(SubscriptionListHolderTest, ARemovedSubscriptionsThousandsOfNodesAreFreedOffTheLoop) {
  QStringList tags;
  for (int i = 0; i < 200000; ++i) tags.append(QStringLiteral("n%1").arg(i));
  SubscriptionListHolder holder;
  holder.sync({test::listedSubscription("big", tags)});
  QPointer<ui::Subscription> big = holder.list().at(0);
  ASSERT_EQ(big->nodeModel()->count(), 200000);
  // A text only its nodes and rows hold: shared with this copy until they are freed.
  const QString name = holder.nodeOf(QStringLiteral("n7"))->name;
  // A QString reports itself as detached once no other copy shares its text. That turns this copy
  // into a probe: it stays shared until the nodes and rows have been freed.
  ASSERT_FALSE(name.isDetached());

  // With every worker taken, the subscription goes on the loop while its
  // nodes and rows wait for one to free them.
  {
    // Occupies the workers until the end of this scope, so freeing can't happen there in the
    // meantime.
    test::HeldWorkers held;
    ASSERT_TRUE(held.holding());
    holder.sync({});
    // The subscription object itself is deleted on the loop and needs no worker.
    ASSERT_TRUE(test::spinUntil([&big] { return big.isNull(); }));
    test::drainPostedWork();
    EXPECT_FALSE(name.isDetached()) << "freed on the loop";
  }
  // The workers are free again here and can drop the nodes. The limit is long because there are
  // 200,000 of them.
  ASSERT_TRUE(test::spinUntil([&name] { return name.isDetached(); }, 60000));
}

TEST(SubscriptionListHolderTest, AViewModelMadeAheadIsTheOneTheListingFills) {
  SubscriptionListHolder holder;
  ui::Subscription* added =
      holder.viewModelOf(QStringLiteral("sub-1"), QStringLiteral("Mine"), QStringLiteral("https://example.com/s"));
  // The second call finds the existing object by its id and ignores the other two texts, so the
  // name stays the first one given.
  EXPECT_EQ(holder.viewModelOf(QStringLiteral("sub-1"), QStringLiteral("other"), QStringLiteral("other")), added);
  EXPECT_EQ(added->name(), QStringLiteral("Mine"));
  EXPECT_TRUE(added->nodes().isEmpty());
  // An object made ahead is not part of the list until a sync names its id.
  EXPECT_TRUE(holder.list().isEmpty());

  holder.sync({test::listedSubscription("sub-1", {"n1"})});
  // The pointer handed out earlier is still the right one, so whoever kept it sees the nodes
  // arrive.
  EXPECT_EQ(holder.list().front(), added);
  EXPECT_EQ(added->nodes().size(), 1);
}

}  // namespace
}  // namespace vantor
