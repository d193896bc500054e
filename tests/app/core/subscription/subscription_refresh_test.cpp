/*
 * Drives a repository's refresh from download through conversion to install, merge and store. A
 * test loads or adds subscriptions, scripts fetchCall and parseCall, and starts refresh(); held
 * calls stop it midway, so that an edit, a removal or another refresh can come between. Work is
 * posted to the loop and advances only while a test drains it or runs a task to its end. A refresh
 * gives true when its result was installed, false when it failed or was overtaken, and throws when
 * the write fails. Effects are read from the snapshot, the published snapshots, the log and the
 * store.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/files/file_system_exception.h"
#include "core/subscription/subscription_fetch_errors.h"
#include "repository_test_support.h"

using namespace vantor;
using namespace vantor::test;

namespace {

const QString kRefreshUrl = QStringLiteral("https://a.example.com/sub");
const QString kOtherRefreshUrl = QStringLiteral("https://b.example.com/sub");

class RefreshTest : public RepositoryTest {
 protected:
  // One stored subscription "A" that was refreshed before, with usage data.
  void loadOne() {
    // The old values (total 100, time 1000 ms, title "Old") are unlike what a refresh would set,
    // so a check can tell whether they were kept, replaced or cleared. The selected tag is the one
    // stored node, which makes it valid from the start.
    PersistedState state;
    SubscriptionSource a = storedSource("A", kRefreshUrl, {"HK 01"});
    a.userInfo = SubscriptionUserInfo{1, 2, 100, std::nullopt, false};
    a.userInfoFetchedAt = timeFromEpochMs(1000);
    a.profile = SubscriptionProfile{QStringLiteral("Old"), std::nullopt};
    a.lastRefreshedAt = timeFromEpochMs(1000);
    state.subscriptions = {a};
    state.selectedTag = QStringLiteral("HK 01");
    loadState(state);
  }
  // Runs one refresh to its end and lets its exceptions through, which the failed-write test
  // relies on. Not for held calls: nothing could complete them while this waits.
  bool refreshNow(const QString& id) { return runTask(repo->refresh(id)); }
};

TEST_F(RefreshTest, InstallsTheResultSelectsByRegionAndStoresIt) {
  const QString id = repo->add({}, kRefreshUrl).value;
  // Adding a subscription may store state itself. Its work is finished and the writes are cleared
  // here, so the single write counted at the end belongs to the refresh.
  drainPostedWork();
  store.writes.clear();
  const SubscriptionUserInfo usage{10, 20, 300, std::nullopt, false};
  fetcher.fetchCall.push(FetchedSubscription{QStringLiteral("links"), usage, SubscriptionProfile{QStringLiteral("P")}, {}});
  // The first entry states the remaining traffic and is no server: it is kept and counted as a
  // node but never selected, hence 4 nodes with 3 connectable in the log.
  ParsedSubscription parsed = parsedOf({"剩余流量：10 GB", "US 01", "HK 02", "JP 03"});
  parsed.notices = {QStringLiteral("跳过 1 条不支持的链接")};
  parsed.warnings = {QStringLiteral("字段已忽略")};
  parser.parseCall.push(parsed);
  published.clear();

  // Nothing is drained before the next two checks, so the refreshing mark must be set and
  // published by the call itself, before the download starts.
  TaskWatch<bool> running = watch(repo->refresh(id));
  ASSERT_FALSE(published.isEmpty());
  EXPECT_TRUE(published.last().refreshing.contains(id));
  drainPostedWork();
  ASSERT_TRUE(running.isDone());
  EXPECT_TRUE(running.value());

  const SubscriptionsSnapshot& now = repo->snapshot();
  EXPECT_TRUE(now.refreshing.isEmpty());
  const SubscriptionSource s = now.sources.at(0);
  EXPECT_EQ(s.nodes, parsed.nodes);
  EXPECT_EQ(s.outboundsJson, parsed.outboundsJson);
  EXPECT_EQ(s.userInfo, usage);
  // Usage and refresh get the same time, taken from the test's clock.
  EXPECT_EQ(s.userInfoFetchedAt, timeFromEpochMs(clock.wallMs()));
  EXPECT_EQ(s.lastRefreshedAt, timeFromEpochMs(clock.wallMs()));
  EXPECT_EQ(s.profile->title, QStringLiteral("P"));
  EXPECT_EQ(now.merged.nodes, parsed.nodes);
  EXPECT_EQ(now.selectedTag, QStringLiteral("HK 02"));  // the preferred region among connectable nodes
  // Only the last three lines are compared, because adding the subscription may have logged
  // before. Notices come first, then import warnings, then the summary.
  EXPECT_EQ(log.lines().mid(log.lines().size() - 3),
            (QStringList{"[INFO] subscription: 第 1 份订阅：跳过 1 条不支持的链接",
                         "[INFO] subscription: 第 1 份订阅导入告警：字段已忽略",
                         "[INFO] subscription: 第 1 份订阅更新成功：4 条线路（3 条可连）"}));
  // Nodes, usage and the new selection must go out in a single write, so that the stored selection
  // fits the stored nodes.
  ASSERT_EQ(store.writes.size(), 1);
  EXPECT_EQ(store.stored.subscriptions, now.sources);
  EXPECT_EQ(store.stored.selectedTag, QStringLiteral("HK 02"));
}

TEST_F(RefreshTest, WithoutPreferredRegionsTheFirstConnectableNodeIsSelected) {
  const QString id = repo->add({}, kRefreshUrl).value;
  // The expiry entry comes first but cannot be connected to, so the choice falls on DE 01. No
  // download is scripted, because the result depends only on the scripted conversion.
  parser.parseCall.push(parsedOf({"到期时间：2026-12-31", "DE 01", "FR 01"}));
  EXPECT_TRUE(refreshNow(id));
  EXPECT_EQ(repo->snapshot().selectedTag, QStringLiteral("DE 01"));
}

TEST_F(RefreshTest, AResultWithoutUsageClearsTheOldUsageAndKeepsTheSelection) {
  loadOne();
  parser.parseCall.push(parsedOf({"HK 01", "SG 01"}));
  EXPECT_TRUE(refreshNow(QStringLiteral("A")));
  const SubscriptionSource a = source(0);
  // Usage, its time and the profile describe one download. Keeping the old ones beside new nodes
  // would show figures that this refresh did not confirm.
  EXPECT_EQ(a.userInfo, std::nullopt);
  EXPECT_EQ(a.userInfoFetchedAt, std::nullopt);
  EXPECT_EQ(a.profile, std::nullopt);
  EXPECT_EQ(a.lastRefreshedAt, timeFromEpochMs(clock.wallMs()));
  // HK 01 is in the new list too, so the selection stays and no new choice by region is made.
  EXPECT_EQ(repo->snapshot().selectedTag, QStringLiteral("HK 01"));
}

TEST_F(RefreshTest, ANodeCountThatDisagreesWithTheOutboundsStaysOutOfTheMergedView) {
  loadOne();
  ParsedSubscription parsed = parsedOf({"HK 01", "JP 01", "US 01"});
  // Three nodes but outbounds for only two of them, so nodes and outbounds can no longer be
  // matched one to one.
  parsed.outboundsJson = outboundsFor({"HK 01", "JP 01"}, 1);
  parser.parseCall.push(parsed);
  EXPECT_TRUE(refreshNow(QStringLiteral("A")));
  // The refresh still counts as done and the source keeps its three nodes. Only the merged view
  // leaves them out, and with no merged node left the selection is empty.
  EXPECT_EQ(source(0).nodes.size(), 3);
  EXPECT_TRUE(repo->snapshot().merged.nodes.isEmpty());
  EXPECT_EQ(repo->snapshot().selectedTag, std::nullopt);
  EXPECT_TRUE(log.contains(
      QStringLiteral("[INFO] subscription: 第 1 份订阅更新成功：3 条线路（3 条可连），线路与出站对不上，暂不交给内核")));
}

TEST_F(RefreshTest, EachRefreshReservesTheOtherSubscriptionsTags) {
  PersistedState state;
  state.subscriptions = {storedSource("A", kRefreshUrl, {"HK 01"}), storedSource("B", kOtherRefreshUrl, {"HK 01"})};
  loadState(state);
  ASSERT_EQ(repo->snapshot().merged.tags(), (QStringList{"HK 01", "HK 01 (2)"}));
  // While A is refreshed only B's "HK 01 (2)" is reserved, so A gets "HK 01" back; B then finds
  // "HK 01" taken and gets (2) again. If a refresh also reserved its own old tags, the numbers
  // would climb with each round.
  for (const QString id : {"A", "B", "A"}) {
    parser.parseCall.push(parsedOf({"HK 01"}));
    EXPECT_TRUE(refreshNow(id));
    EXPECT_EQ(repo->snapshot().merged.tags(), (QStringList{"HK 01", "HK 01 (2)"})) << id.toStdString();
  }
}

TEST_F(RefreshTest, ARemovedSubscriptionsTagsAreFreeForTheNextRefresh) {
  PersistedState state;
  state.subscriptions = {storedSource("A", kRefreshUrl, {"HK 01"}), storedSource("B", kOtherRefreshUrl, {"HK 01", "JP 01"})};
  loadState(state);
  ASSERT_EQ(repo->snapshot().merged.tags(), (QStringList{"HK 01", "HK 01 (2)", "JP 01"}));
  // B's first node had to be called "HK 01 (2)" because of A. With A gone, B's next refresh may
  // use the plain name.
  runTask(repo->remove(QStringLiteral("A")));
  parser.parseCall.push(parsedOf({"HK 01", "JP 01"}));
  EXPECT_TRUE(refreshNow(QStringLiteral("B")));
  EXPECT_EQ(repo->snapshot().merged.tags(), (QStringList{"HK 01", "JP 01"}));
}

TEST_F(RefreshTest, TheMergedOutboundsShareEachSubscriptionsText) {
  PersistedState state;
  state.subscriptions = {storedSource("A", kRefreshUrl, {"HK 01"}), storedSource("B", kOtherRefreshUrl, {"JP 01"})};
  loadState(state);
  parser.parseCall.push(parsedOf({"US 01"}));
  EXPECT_TRUE(refreshNow(QStringLiteral("B")));
  const SubscriptionsSnapshot& now = repo->snapshot();
  // Joined in source order, as the merged view does it. isSharedWith then checks that the merged
  // text uses the sources' own storage instead of a copy, and the comparison after it checks the
  // characters.
  const OutboundsText joined = *OutboundsText::join({*now.sources[0].outboundsJson, *now.sources[1].outboundsJson});
  EXPECT_TRUE(now.merged.outboundsJson->isSharedWith(joined));
  EXPECT_EQ(*now.merged.outboundsJson, joined.toString());
}

TEST_F(RefreshTest, ASecondRefreshTakesOverAndTheFirstEndsWithoutEffect) {
  loadOne();
  // Held calls are handed out in the order they were pushed, so the first belongs to the first
  // refresh and the second to the one that takes over.
  Completer<FetchedSubscription> firstFetch = fetcher.fetchCall.pushHeld();
  Completer<FetchedSubscription> secondFetch = fetcher.fetchCall.pushHeld();
  TaskWatch<bool> first = watch(repo->refresh(QStringLiteral("A")));
  drainPostedWork();  // its download is under way
  // Makes sure the takeover happens during a download; the next test covers the case where none
  // has started.
  ASSERT_EQ(fetcher.fetchCall.calls(), 1);
  TaskWatch<bool> second = watch(repo->refresh(QStringLiteral("A")));
  // The stale body arrives after the second refresh has begun. It must stop before the conversion,
  // so the parser is still uncalled, and it must not clear the refreshing mark, which now belongs
  // to the second refresh.
  firstFetch.complete(FetchedSubscription{QStringLiteral("stale")});
  drainPostedWork();
  ASSERT_TRUE(first.isDone());
  EXPECT_FALSE(first.value());
  EXPECT_TRUE(repo->snapshot().refreshing.contains(QStringLiteral("A")));
  EXPECT_EQ(parser.parseCall.calls(), 0);

  parser.parseCall.push(parsedOf({"JP 01"}));
  secondFetch.complete(FetchedSubscription{QStringLiteral("fresh")});
  drainPostedWork();
  ASSERT_TRUE(second.isDone());
  EXPECT_TRUE(second.value());
  EXPECT_TRUE(repo->snapshot().refreshing.isEmpty());
  EXPECT_EQ(tagsOf(source(0).nodes), QStringList{"JP 01"});
  // Being taken over is no failure, so nothing about one may be logged.
  EXPECT_FALSE(log.contains(QStringLiteral("更新失败")));
}

TEST_F(RefreshTest, ARefreshTakenOverBeforeItsDownloadStartedDownloadsNothing) {
  loadOne();
  parser.parseCall.push(parsedOf({"JP 01"}));
  // Both calls come before any posted work runs, so the first is already overtaken when its
  // download would start. One download and one conversion are enough for both.
  TaskWatch<bool> first = watch(repo->refresh(QStringLiteral("A")));
  TaskWatch<bool> second = watch(repo->refresh(QStringLiteral("A")));
  drainPostedWork();
  ASSERT_TRUE(first.isDone());
  EXPECT_FALSE(first.value());
  EXPECT_TRUE(second.value());
  EXPECT_EQ(fetcher.fetchCall.calls(), 1);
  EXPECT_EQ(tagsOf(source(0).nodes), QStringList{"JP 01"});
}

TEST_F(RefreshTest, StalledDownloadsHoldUpNoOtherRefresh) {
  PersistedState state;
  QList<Completer<FetchedSubscription>> stalled;
  for (int i = 0; i < 5; ++i) {
    state.subscriptions << storedSource(QString::number(i), QStringLiteral("https://%1.example.com/s").arg(i), {});
    // The first four downloads stay open. The fifth is not held and can finish on its own.
    if (i < 4) stalled << fetcher.fetchCall.pushHeld();
  }
  loadState(state);
  parser.parseCall.push(parsedOf({"HK 01"}));
  QList<TaskWatch<bool>> runs;
  for (int i = 0; i < 5; ++i) runs << watch(repo->refresh(QString::number(i)));
  drainPostedWork();
  // All five downloads have started although four are stalled, so the limit on parallel
  // conversions does not apply to downloads.
  EXPECT_EQ(fetcher.fetchCall.calls(), 5);
  ASSERT_TRUE(runs[4].isDone());
  EXPECT_TRUE(runs[4].value());
  EXPECT_EQ(tagsOf(repo->snapshot().merged.nodes), QStringList{"HK 01"});
  // The four stalled ones are still marked as refreshing while the fifth is already installed and
  // merged.
  EXPECT_EQ(repo->snapshot().refreshing.size(), 4);

  for (Completer<FetchedSubscription>& fetch : stalled) {
    // Ends the held downloads, so that the test also sees each refresh finish and leave an error
    // of its own.
    fetch.fail(std::make_exception_ptr(SubscriptionFetchErrors::offline()));
  }
  drainPostedWork();
  for (const TaskWatch<bool>& run : runs) EXPECT_TRUE(run.isDone());
  EXPECT_TRUE(repo->snapshot().refreshing.isEmpty());
  EXPECT_EQ(repo->snapshot().errors.size(), 4);
}

TEST_F(RefreshTest, ConversionsBeyondFourWaitForTheirTurn) {
  PersistedState state;
  QList<Completer<ParsedSubscription>> conversions;
  for (int i = 0; i < 5; ++i) {
    state.subscriptions << storedSource(QString::number(i), QStringLiteral("https://%1.example.com/s").arg(i), {});
    // All five conversions are held, so a slot is freed only when the test completes one.
    conversions << parser.parseCall.pushHeld();
  }
  loadState(state);
  QList<TaskWatch<bool>> runs;
  for (int i = 0; i < 5; ++i) runs << watch(repo->refresh(QString::number(i)));
  drainPostedWork();
  EXPECT_EQ(fetcher.fetchCall.calls(), 5);
  // Five bodies are downloaded, but only kParallelInstalls conversions may run; the fifth waits
  // with its body ready.
  EXPECT_EQ(parser.parseCall.calls(), DefaultSubscriptionRepository::kParallelInstalls);

  conversions[0].complete(parsedOf({"HK 01"}));
  drainPostedWork();
  // The freed slot went to the waiting conversion; the first install waits for the next one.
  EXPECT_EQ(parser.parseCall.calls(), 5);
  EXPECT_FALSE(runs[0].isDone());
  // Ending the other conversions frees the slots that the first install was waiting for, so all
  // five refreshes can finish.
  for (int i = 1; i < 5; ++i) conversions[i].complete(parsedOf({QStringLiteral("JP %1").arg(i)}));
  drainPostedWork();
  for (const TaskWatch<bool>& run : runs) EXPECT_TRUE(run.value());
  EXPECT_EQ(repo->snapshot().merged.nodes.size(), 5);
}

// Conversions that end together are installed one after another in the order
// they ended, each against the tags the ones before it left: as one by one.
TEST_F(RefreshTest, RefreshesThatEndTogetherInstallInTheOrderTheyEndedAsOneByOne) {
  PersistedState state;
  QList<Completer<ParsedSubscription>> conversions;
  for (const char* id : {"A", "B", "C"}) {
    state.subscriptions << storedSource(id, QStringLiteral("https://%1.example.com/s").arg(id), {"HK 01"});
  }
  for (int i = 0; i < 3; ++i) conversions << parser.parseCall.pushHeld();
  loadState(state);
  ASSERT_EQ(repo->snapshot().merged.tags(), (QStringList{"HK 01", "HK 01 (2)", "HK 01 (3)"}));
  QList<TaskWatch<bool>> runs;
  for (const char* id : {"A", "B", "C"}) runs << watch(repo->refresh(QString::fromLatin1(id)));
  drainPostedWork();
  // Three conversions fit within the limit, so all are under way and the order of their ends is up
  // to the test.
  ASSERT_EQ(parser.parseCall.calls(), 3);

  // They end in the order C, A, B with no draining in between, so all three are ready before the
  // first install runs.
  conversions[2].complete(parsedOf({"HK 01"}));
  conversions[0].complete(parsedOf({"HK 01", "JP 01"}));
  conversions[1].complete(parsedOf({"HK 01"}));
  drainPostedWork();
  for (const TaskWatch<bool>& run : runs) EXPECT_TRUE(run.value());
  QStringList installs;
  for (const QString& line : log.lines()) {
    // Three characters from "第" give just the position, such as "第 3", so installs lists the order
    // in which the sources were installed.
    if (line.contains(QStringLiteral("更新成功"))) installs << line.mid(line.indexOf(u'第'), 3);
  }
  EXPECT_EQ(installs, (QStringList{"第 3", "第 1", "第 2"}));
  // C installs first, finds "HK 01" and "HK 01 (2)" taken by A and B, and gets (3). A then takes
  // "HK 01" back and B gets (2). The list follows the order of the sources, not of the installs.
  EXPECT_EQ(repo->snapshot().merged.tags(), (QStringList{"HK 01", "JP 01", "HK 01 (2)", "HK 01 (3)"}));
  EXPECT_TRUE(repo->snapshot().refreshing.isEmpty());
  ASSERT_FALSE(published.isEmpty());
  EXPECT_EQ(published.last().merged.tags(), repo->snapshot().merged.tags());
  EXPECT_EQ(store.stored.subscriptions, repo->snapshot().sources);
}

TEST_F(RefreshTest, AnEditOfTheUrlDuringARefreshInstallsNothing) {
  loadOne();
  // Queued before the held download, because the first refresh uses it up; the second one gets the
  // held call.
  fetcher.fetchCall.pushFailure(SubscriptionFetchErrors::offline());
  refreshNow(QStringLiteral("A"));  // leaves an error that the edit clears
  ASSERT_TRUE(repo->snapshot().errors.contains(QStringLiteral("A")));

  Completer<FetchedSubscription> fetch = fetcher.fetchCall.pushHeld();
  TaskWatch<bool> running = watch(repo->refresh(QStringLiteral("A")));
  // The edit ends the running refresh at once: the mark is gone before any posted work has run.
  repo->edit(QStringLiteral("A"), {}, kOtherRefreshUrl);
  EXPECT_FALSE(repo->snapshot().refreshing.contains(QStringLiteral("A")));
  // A good conversion is ready, so if the body from the old address got through, JP 01 would
  // replace HK 01 below.
  parser.parseCall.push(parsedOf({"JP 01"}));
  fetch.complete(FetchedSubscription{QStringLiteral("old address")});
  drainPostedWork();
  ASSERT_TRUE(running.isDone());
  EXPECT_FALSE(running.value());
  EXPECT_EQ(tagsOf(source(0).nodes), QStringList{"HK 01"});
  EXPECT_TRUE(repo->snapshot().refreshing.isEmpty());
  EXPECT_TRUE(repo->snapshot().errors.isEmpty());
}

TEST_F(RefreshTest, ARemovalDuringARefreshEndsItQuietly) {
  loadOne();
  Completer<FetchedSubscription> fetch = fetcher.fetchCall.pushHeld();
  TaskWatch<bool> running = watch(repo->refresh(QStringLiteral("A")));
  runTask(repo->remove(QStringLiteral("A")));
  // The download ends after its subscription is gone. The refresh must notice that and give false,
  // without logging a failure or an exception.
  fetch.complete(FetchedSubscription{QStringLiteral("body")});
  drainPostedWork();
  ASSERT_TRUE(running.isDone());
  EXPECT_FALSE(running.value());
  EXPECT_FALSE(log.contains(QStringLiteral("更新失败")));
  EXPECT_FALSE(log.contains(QStringLiteral("更新异常")));
  EXPECT_TRUE(repo->snapshot().sources.isEmpty());
}

TEST_F(RefreshTest, AFailureKeepsTheLastGoodDataAndShowsTheFailureText) {
  loadOne();
  fetcher.fetchCall.pushFailure(SubscriptionFetchErrors::timedOut());
  EXPECT_FALSE(refreshNow(QStringLiteral("A")));
  // The log line has the failure's code and text, while the snapshot gets only the text meant for
  // the user.
  EXPECT_TRUE(log.contains(
      QStringLiteral("[WARN] subscription: 第 1 份订阅更新失败：fetchTimedOut：连接订阅服务器超时，稍后再试一次")));
  EXPECT_EQ(repo->snapshot().errors.value(QStringLiteral("A")), QStringLiteral("连接订阅服务器超时，稍后再试一次"));
  EXPECT_EQ(tagsOf(repo->snapshot().merged.nodes), QStringList{"HK 01"});
  EXPECT_EQ(source(0).userInfo->total, 100);
  EXPECT_TRUE(repo->snapshot().refreshing.isEmpty());

  // The next attempt hides the old error while it runs.
  Completer<FetchedSubscription> fetch = fetcher.fetchCall.pushHeld();
  TaskWatch<bool> running = watch(repo->refresh(QStringLiteral("A")));
  EXPECT_TRUE(repo->snapshot().errors.isEmpty());
  // An exception that is no VantorFailure is logged by type name only, and the user sees a general
  // text, so "boom" does not reach the snapshot.
  fetch.fail(std::make_exception_ptr(std::runtime_error("boom")));
  drainPostedWork();
  EXPECT_FALSE(running.value());
  EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] subscription: 第 1 份订阅更新异常：runtime_error")));
  EXPECT_EQ(repo->snapshot().errors.value(QStringLiteral("A")), QStringLiteral("操作没有完成，请稍后重试。"));
}

TEST_F(RefreshTest, AFailureWithADetailLogsTheDetail) {
  loadOne();
  parser.parseCall.pushFailure(
      VantorFailure(FailureCode::kernelParseFailed, QStringLiteral("订阅解析失败"), QStringLiteral("exit 1")));
  parser.parseCall.pushFailure(VantorFailure(FailureCode::kernelParseFailed, QStringLiteral("订阅解析失败")));
  EXPECT_FALSE(refreshNow(QStringLiteral("A")));
  // The detail follows the text in full-width brackets, in the log line only.
  EXPECT_TRUE(log.contains(QStringLiteral("第 1 份订阅更新失败：kernelParseFailed：订阅解析失败（exit 1）")));
}

TEST_F(RefreshTest, ACancellationShowsTheErrorFromBeforeAgain) {
  loadOne();
  fetcher.fetchCall.pushFailure(SubscriptionFetchErrors::offline());
  refreshNow(QStringLiteral("A"));
  const QString before = repo->snapshot().errors.value(QStringLiteral("A"));
  ASSERT_FALSE(before.isEmpty());
  // The count is taken after the offline failure has logged its line, so an equal count later
  // means that the cancellation logged nothing.
  const int lines = static_cast<int>(log.entries().size());

  fetcher.fetchCall.pushFailure(VantorFailure(FailureCode::cancelled, QStringLiteral("订阅拉取已取消")));
  EXPECT_FALSE(refreshNow(QStringLiteral("A")));
  // A refresh hides the old error when it starts. A cancelled one has learned nothing new, so the
  // earlier text has to come back instead of leaving the row without an error.
  EXPECT_EQ(repo->snapshot().errors.value(QStringLiteral("A")), before);
  EXPECT_EQ(static_cast<int>(log.entries().size()), lines);
}

TEST_F(RefreshTest, UnknownIdsAndUnusableLinksEndAtOnce) {
  PersistedState state;
  state.subscriptions = {storedSource("F", QStringLiteral("ftp://files.example.com/sub"), {})};
  loadState(state);
  EXPECT_FALSE(refreshNow(QStringLiteral("nope")));
  // An id that matches no source publishes nothing. This has to be checked before the ftp source
  // is tried, since that one leaves an error in the snapshot.
  EXPECT_TRUE(published.isEmpty());
  EXPECT_FALSE(refreshNow(QStringLiteral("F")));
  EXPECT_EQ(repo->snapshot().errors.value(QStringLiteral("F")), QStringLiteral("请输入有效的 HTTP 或 HTTPS 订阅链接"));
  // The ftp link is turned down before a download, and its error lives only in the snapshot:
  // nothing is written for it.
  EXPECT_EQ(fetcher.fetchCall.calls(), 0);
  EXPECT_TRUE(store.writes.isEmpty());
}

TEST_F(RefreshTest, AFailedWriteFailsTheRefreshAndKeepsTheInstalledNodes) {
  loadOne();
  // Set as the fallback, so later writes fail as well and not just the next one.
  store.beforeTransform.setFallbackFailure(FileSystemException(QStringLiteral("本次不写盘")));
  parser.parseCall.push(parsedOf({"JP 01"}));
  // The failed write reaches the caller as an exception, but the install came first and is not
  // undone: JP 01 stays in the merged view. The refreshing mark is still cleared, and no error is
  // shown for the subscription, since its download was fine.
  EXPECT_THROW(refreshNow(QStringLiteral("A")), FileSystemException);
  EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] subscription: 订阅落盘失败：FileSystemException")));
  EXPECT_EQ(tagsOf(repo->snapshot().merged.nodes), QStringList{"JP 01"});
  EXPECT_TRUE(repo->snapshot().refreshing.isEmpty());
  EXPECT_TRUE(repo->snapshot().errors.isEmpty());
}

}  // namespace
