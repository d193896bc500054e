/*
 * Drives the update scheduler with a fake clock, scripted refresh calls and a recording log, so no
 * test waits for real time. The fixture's lists and sets are read by the scheduler through its
 * ports, which lets a test change them while a pass is suspended. A pass begins through
 * requestPass, start or onForeground; the test then lets the posted work run and compares the
 * refreshed ids and the log lines. A held refresh has to be completed by the test before its pass
 * can go on.
 */
#include <gtest/gtest.h>

#include <QList>
#include <QSet>

#include <algorithm>

#include "core/engine/default_update_scheduler.h"
#include "core/model/vantor_failure.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/scripted_call.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kSchedulerWallMs = 1'767'225'600'000;
const TimePoint kSchedulerNow = timeFromEpochMs(kSchedulerWallMs);

// The defaults describe a subscription that updates itself every 12 hours, so a test names only
// what differs. A lastRefreshedAt of nullopt stands for one that was not refreshed yet.
SubscriptionSource source(const QString& id, std::optional<TimePoint> lastRefreshedAt, int frequencyHours = 12,
                          bool autoUpdate = true) {
  SubscriptionSource s;
  s.id = id;
  s.url = QStringLiteral("https://sub.example.test/") + id;
  s.lastRefreshedAt = lastRefreshedAt;
  s.frequencyHours = frequencyHours;
  s.autoUpdate = autoUpdate;
  return s;
}

class UpdateSchedulerTest : public ::testing::Test {
 protected:
  // This body runs after all members are built; refreshCall already holds a pointer to timing and
  // so sees the clock set here.
  UpdateSchedulerTest() { timing.clock = &clock; }

  // The lambdas capture this and read the members when called, not when the ports are made. The
  // first two return copies, so a list the scheduler already holds does not change when the test
  // edits sources.
  UpdateSchedulerPorts ports() {
    return {[this] { return sources; }, [this] { return refreshing; },
            [this](QString id) { return refreshCall.answer(std::move(id)); },
            [this](const SubscriptionSource& s) { return backfill.contains(s.id); }};
  }

  QStringList refreshed() const { return refreshCall.args(); }

  FakeClock clock{kSchedulerWallMs};
  FakeTiming timing;
  FakeDiagnosticLog log;
  QList<SubscriptionSource> sources;
  QSet<QString> refreshing;
  QSet<QString> backfill;
  ScriptedCall<void, QString> refreshCall{&timing};
  // Declared last on purpose: members are built from top to bottom and destroyed in reverse, so
  // everything the ports reach exists before the scheduler and outlives it.
  DefaultUpdateScheduler scheduler{clock, log, DefaultUpdateScheduler::intervalFor(PlatformKind::windows), ports()};
};

}  // namespace

TEST_F(UpdateSchedulerTest, DueSubscriptionsAreRefreshedInListOrder) {
  // A subscription is due once its full interval has passed: exactly 12 hours is enough, 11:59 is
  // not, and 47 of 48 hours is not either, whatever the id says. BACKFILL is only 1 hour into its
  // 24 and is due through the backfill port alone.
  sources = {
      source("OFF-NEVER", std::nullopt, 12, false),  // automatic update off: never, not even unrefreshed
      source("OFF-OLD", kSchedulerNow - 100h, 12, false),
      source("FRESH", kSchedulerNow - 11h - 59min),
      source("DUE-12H", kSchedulerNow - 12h),
      source("NEVER", std::nullopt),
      source("FUTURE", kSchedulerNow + 1h),  // the clock went back
      source("BACKFILL", kSchedulerNow - 1h, 24),
      source("DUE-48H", kSchedulerNow - 47h, 48),
  };
  backfill = {"BACKFILL"};

  runTask(scheduler.requestPass(QStringLiteral("launch")));

  EXPECT_EQ(refreshed(), QStringList({"DUE-12H", "NEVER", "FUTURE", "BACKFILL"}));
  EXPECT_EQ(log.lines(), QStringList{"[INFO] update: launch: 4 subscription(s) due"});
}

TEST_F(UpdateSchedulerTest, NothingDueLogsNothing) {
  sources = {source("FRESH", kSchedulerNow - 1h)};
  runTask(scheduler.requestPass(QStringLiteral("foreground")));
  EXPECT_EQ(refreshed(), QStringList());
  EXPECT_EQ(log.lines(), QStringList());
}

TEST_F(UpdateSchedulerTest, SubscriptionsRefreshingOrRemovedAreSkipped) {
  sources = {source("A", std::nullopt), source("BUSY", std::nullopt), source("B", std::nullopt),
             source("C", std::nullopt)};
  refreshing = {"BUSY"};
  // Holding the first refresh suspends the pass inside A, which gives the test time to change the
  // lists.
  Completer<void> firstRefresh = refreshCall.pushHeld();
  auto pass = watch(scheduler.requestPass(QStringLiteral("periodic")));
  drainPostedWork();
  // The count is logged before the first refresh and leaves out BUSY; it stays 3 although only A
  // ends up refreshed.
  EXPECT_EQ(log.lines(), QStringList{"[INFO] update: periodic: 3 subscription(s) due"});
  ASSERT_EQ(refreshed(), QStringList{"A"});

  // While A refreshes, B goes away and the user starts C's refresh by hand.
  sources.removeAt(2);
  // B and C were both due when the pass began, so skipping them requires a fresh look at the
  // sources and the refreshing set before each refresh.
  refreshing.insert("C");
  firstRefresh.complete();
  drainPostedWork();
  ASSERT_TRUE(pass.isDone());
  EXPECT_EQ(refreshed(), QStringList{"A"});
}

TEST_F(UpdateSchedulerTest, AFailedRefreshIsLoggedAndThePassGoesOn) {
  sources = {source("A", std::nullopt), source("B", std::nullopt)};
  // The queued failure goes to the first call, which is A's; B's call then succeeds.
  refreshCall.pushFailure(VantorFailure(FailureCode::platformCallFailed, QStringLiteral("panel down")));

  runTask(scheduler.requestPass(QStringLiteral("launch")));

  EXPECT_EQ(refreshed(), QStringList({"A", "B"}));
  EXPECT_EQ(log.lines(), QStringList({"[INFO] update: launch: 2 subscription(s) due",
                                      "[WARN] update: refresh failed: panel down"}));
}

TEST_F(UpdateSchedulerTest, StartRunsTheLaunchPassThenOneEvery900Seconds) {
  sources = {source("A", std::nullopt), source("B", kSchedulerNow - 48h)};
  scheduler.start();
  drainPostedWork();
  EXPECT_EQ(refreshed(), QStringList({"A", "B"}));
  EXPECT_EQ(log.lines(), QStringList{"[INFO] update: launch: 2 subscription(s) due"});

  scheduler.start();  // a second start does nothing
  drainPostedWork();
  EXPECT_EQ(refreshCall.calls(), 2);
  EXPECT_EQ(clock.activeTimerCount(), 1u);

  // The fake refresh does not touch lastRefreshedAt, so both subscriptions stay due and each pass
  // adds two calls: 2, 4, then 6. Stopping at 899 seconds shows that the timer does not fire
  // early.
  clock.advance(899s);
  EXPECT_EQ(refreshCall.calls(), 2);
  clock.advance(1s);
  EXPECT_EQ(refreshCall.calls(), 4);
  EXPECT_EQ(log.lines().last(), "[INFO] update: periodic: 2 subscription(s) due");
  clock.advance(900s);
  EXPECT_EQ(refreshCall.calls(), 6);
}

TEST_F(UpdateSchedulerTest, ARequestDuringAPassJoinsIt) {
  sources = {source("A", std::nullopt)};
  Completer<void> slow = refreshCall.pushHeld();
  scheduler.start();
  drainPostedWork();
  ASSERT_TRUE(scheduler.isPassRunning());

  // Both ways of asking reach the running pass. The joined task finishes only with that pass, and
  // neither request adds a refresh or a second "due" line.
  scheduler.onForeground();
  auto joined = watch(scheduler.requestPass(QStringLiteral("foreground")));
  drainPostedWork();
  EXPECT_EQ(refreshCall.calls(), 1);
  EXPECT_FALSE(joined.isDone());

  slow.complete();
  drainPostedWork();
  EXPECT_TRUE(joined.isDone());
  EXPECT_FALSE(scheduler.isPassRunning());
  EXPECT_EQ(log.count("subscription(s) due"), 1);

  scheduler.onForeground();  // after the pass, the foreground starts a new one
  drainPostedWork();
  EXPECT_EQ(refreshCall.calls(), 2);
  EXPECT_EQ(log.lines().last(), "[INFO] update: foreground: 1 subscription(s) due");
}

TEST(UpdateSchedulerInterval, OnlyTheDesktopPlatformsHaveATimer) {
  EXPECT_EQ(DefaultUpdateScheduler::intervalFor(PlatformKind::windows), 900s);
  EXPECT_EQ(DefaultUpdateScheduler::intervalFor(PlatformKind::macos), 900s);
  EXPECT_EQ(DefaultUpdateScheduler::intervalFor(PlatformKind::android), std::nullopt);

  FakeClock clock;
  FakeDiagnosticLog log;
  // With no interval, start still runs its launch pass over an empty list but must leave no timer
  // behind.
  DefaultUpdateScheduler scheduler(clock, log, std::nullopt,
                                   {[] { return QList<SubscriptionSource>{}; }, [] { return QSet<QString>{}; },
                                    [](QString) -> QCoro::Task<void> { co_return; },
                                    [](const SubscriptionSource&) { return false; }});
  scheduler.start();
  drainPostedWork();
  EXPECT_EQ(clock.activeTimerCount(), 0u);
}
