#include <gtest/gtest.h>

#include <QRegularExpression>

#include "core/files/file_system_exception.h"
#include "repository_test_support.h"

using namespace vantor;
using namespace vantor::test;

namespace {

const QString kUrlA = QStringLiteral("https://a.example.com/sub");
const QString kUrlB = QStringLiteral("https://b.example.com/sub");
const QString kUrlC = QStringLiteral("https://c.example.com/sub");

class LoadTest : public RepositoryTest {
 protected:
  SubscriptionLoadReport load(const PersistedState& state) {
    store.stored = state;
    SubscriptionLoadReport report = runTask(repo->load());
    drainPostedWork();
    return report;
  }
};

TEST_F(LoadTest, PublishesTheStoredSubscriptionsAndLogsTheCounts) {
  PersistedState state;
  state.subscriptions = {storedSource("A", kUrlA, {"HK 01", "JP 01"}), storedSource("B", kUrlB, {"US 01"}),
                         storedSource("C", kUrlC, {})};
  state.selectedTag = QStringLiteral("US 01");
  EXPECT_EQ(load(state), (SubscriptionLoadReport{false, false}));
  ASSERT_EQ(published.size(), 1);
  EXPECT_EQ(published[0].sources, state.subscriptions);
  EXPECT_EQ(tagsOf(published[0].merged.nodes), (QStringList{"HK 01", "JP 01", "US 01"}));
  EXPECT_EQ(published[0].merged.outboundsJson,
            QStringLiteral("[") + outboundsFor({"HK 01", "JP 01"}).mid(1).chopped(1) + u',' +
                outboundsFor({"US 01"}).mid(1));
  EXPECT_EQ(published[0].selectedTag, QStringLiteral("US 01"));
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] subscription: 读盘：3 份订阅，合并 3 条线路")));
  EXPECT_TRUE(store.writes.isEmpty());  // nothing to repair, nothing written
}

TEST_F(LoadTest, ARepeatedIdIsReplacedAndTheRestOfTheSubscriptionKept) {
  PersistedState state;
  SubscriptionSource second = storedSource("SAME", kUrlB, {"US 01"});
  second.customName = QStringLiteral("Work");
  second.customNameSource = CustomNameSource::edited;
  second.statusInfo = SubscriptionStatusInfo{.remarks = QStringLiteral("Plan")};
  state.subscriptions = {storedSource("SAME", kUrlA, {"HK 01"}), second};
  load(state);
  const SubscriptionSource loaded = source(1);
  EXPECT_EQ(source(0).id, QStringLiteral("SAME"));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                  .match(loaded.id)
                  .hasMatch());
  EXPECT_EQ(loaded.customName, QStringLiteral("Work"));
  EXPECT_EQ(loaded.customNameSource, CustomNameSource::edited);
  EXPECT_EQ(loaded.statusInfo, second.statusInfo);
  EXPECT_EQ(tagsOf(repo->snapshot().merged.nodes), (QStringList{"HK 01", "US 01"}));
}

TEST_F(LoadTest, DamagedNodeDataIsClearedAndCountedAndTheRestKept) {
  PersistedState state;
  SubscriptionSource noOutbounds = storedSource("A", kUrlA, {"HK 01"});
  noOutbounds.outboundsJson.reset();
  noOutbounds.customName = QStringLiteral("Kept");
  noOutbounds.lastRefreshedAt = timeFromEpochMs(5000);
  noOutbounds.frequencyHours = 6;
  SubscriptionSource noNodes = storedSource("B", kUrlB, {});
  noNodes.outboundsJson = outboundsFor({"US 01"});
  noNodes.userInfo = SubscriptionUserInfo{1, 2, 3, std::nullopt, false};
  SubscriptionSource mismatch = storedSource("C", kUrlC, {"SG 01", "SG 02", "SG 03"});
  mismatch.outboundsJson = outboundsFor({"SG 01", "SG 02"}, 1);
  SubscriptionSource unreadable = storedSource("D", QStringLiteral("https://d.example.com"), {"TW 01"});
  unreadable.outboundsJson = QStringLiteral("[{\"type\":");
  state.subscriptions = {noOutbounds, noNodes, mismatch, unreadable,
                         storedSource("E", QStringLiteral("https://e.example.com"), {"JP 01"})};
  state.selectedTag = QStringLiteral("SG 01");
  load(state);

  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(source(i).nodes.isEmpty()) << i;
    EXPECT_EQ(source(i).outboundsJson, std::nullopt) << i;
  }
  EXPECT_EQ(source(0).customName, QStringLiteral("Kept"));
  EXPECT_EQ(source(0).lastRefreshedAt, timeFromEpochMs(5000));
  EXPECT_EQ(source(0).frequencyHours, 6);
  EXPECT_EQ(source(1).userInfo, noNodes.userInfo);
  EXPECT_TRUE(log.contains(
      QStringLiteral("[WARN] subscription: 部分订阅的线路数据损坏，已清空，更新订阅即可恢复。（4 份）")));
  // The stored selection is gone with its nodes: the first connectable merged node takes its place.
  EXPECT_EQ(repo->snapshot().selectedTag, QStringLiteral("JP 01"));
  EXPECT_TRUE(log.contains(QStringLiteral("读盘：5 份订阅，合并 1 条线路")));
}

TEST_F(LoadTest, ALaterSubscriptionGivesWayOnTagCollisions) {
  PersistedState state;
  state.subscriptions = {storedSource("A", kUrlA, {"HK 01", "JP 01"}), storedSource("B", kUrlB, {"HK 01", "US 01"})};
  load(state);
  EXPECT_EQ(tagsOf(source(0).nodes), (QStringList{"HK 01", "JP 01"}));
  EXPECT_EQ(tagsOf(source(1).nodes), (QStringList{"HK 01 (2)", "US 01"}));
  EXPECT_EQ(source(1).nodes[0].displayName, QStringLiteral("HK 01"));
  EXPECT_EQ(repo->snapshot().merged.tags(), (QStringList{"HK 01", "JP 01", "HK 01 (2)", "US 01"}));
}

TEST_F(LoadTest, WithoutAStoredOrMadeSelectionNothingIsSelected) {
  PersistedState state;
  state.subscriptions = {storedSource("A", kUrlA, {"HK 01"})};
  load(state);
  EXPECT_EQ(repo->snapshot().selectedTag, std::nullopt);
}

TEST_F(LoadTest, OnlyInformationalNodesFallBackToTheFirstNode) {
  PersistedState state;
  state.subscriptions = {storedSource("A", kUrlA, {"剩余流量：10 GB", "套餐到期：2026-12-31"})};
  state.selectedTag = QStringLiteral("gone");
  load(state);
  EXPECT_EQ(repo->snapshot().selectedTag, QStringLiteral("剩余流量：10 GB"));
}

TEST_F(LoadTest, AnAddWhileTheStoreReadsIsMergedAndWrittenOnceAfterLoading) {
  store.stored.subscriptions = {storedSource("A", kUrlA, {"HK 01"})};
  Completer<std::optional<StateLoadResult>> reading = store.loadCall.pushHeld();
  TaskWatch<SubscriptionLoadReport> loading = watch(repo->load());
  const Committed<QString> added = repo->add(QStringLiteral("New"), kUrlB);
  drainPostedWork();
  EXPECT_EQ(repo->snapshot().sources.size(), 1);  // shown at once
  EXPECT_FALSE(added.written.isCompleted());
  EXPECT_TRUE(store.writes.isEmpty());

  reading.complete(std::nullopt);
  EXPECT_FALSE(failureOf<std::exception>(added.written));
  ASSERT_TRUE(loading.isDone());
  ASSERT_EQ(store.writes.size(), 1);
  ASSERT_EQ(store.stored.subscriptions.size(), 2);
  EXPECT_EQ(store.stored.subscriptions[1].id, added.value);
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] subscription: 读盘期间新加的 1 份订阅已合并")));
  drainPostedWork();
  EXPECT_EQ(store.writes.size(), 1);
}

TEST_F(LoadTest, AnAddWhileTheCountsAreAwaitedIsMerged) {
  store.timing.immediate = true;  // the read answers at once: loading now waits on the counts
  store.stored.subscriptions = {storedSource("A", kUrlA, {"HK 01"})};
  TaskWatch<SubscriptionLoadReport> loading = watch(repo->load());
  ASSERT_FALSE(loading.isDone());
  const QString id = repo->add({}, kUrlB).value;
  drainPostedWork();
  ASSERT_TRUE(loading.isDone());
  ASSERT_EQ(repo->snapshot().sources.size(), 2);
  EXPECT_EQ(source(1).id, id);
  EXPECT_TRUE(log.contains(QStringLiteral("读盘期间新加的 1 份订阅已合并")));
  EXPECT_EQ(store.writes.size(), 1);
}

TEST_F(LoadTest, ASubscriptionAddedAndRefreshedWhileLoadingKeepsItsNodesRetagged) {
  store.stored.subscriptions = {storedSource("A", kUrlA, {"HK 01"})};
  Completer<std::optional<StateLoadResult>> reading = store.loadCall.pushHeld();
  TaskWatch<SubscriptionLoadReport> loading = watch(repo->load());
  const QString id = repo->add({}, kUrlB).value;
  parser.parseCall.push(parsedOf({"HK 01", "JP 01"}));
  TaskWatch<bool> refreshing = watch(repo->refresh(id));
  drainPostedWork();
  EXPECT_EQ(tagsOf(source(0).nodes), (QStringList{"HK 01", "JP 01"}));
  EXPECT_FALSE(refreshing.isDone());  // its write waits for the end of loading

  reading.complete(std::nullopt);
  drainPostedWork();
  ASSERT_TRUE(loading.isDone());
  ASSERT_TRUE(refreshing.isDone());
  EXPECT_TRUE(refreshing.value());
  EXPECT_EQ(tagsOf(source(1).nodes), (QStringList{"HK 01 (2)", "JP 01"}));
  EXPECT_EQ(repo->snapshot().merged.tags(), (QStringList{"HK 01", "HK 01 (2)", "JP 01"}));
  EXPECT_EQ(store.writes.size(), 1);
  EXPECT_EQ(store.stored.subscriptions, repo->snapshot().sources);
}

TEST_F(LoadTest, AnAddOfAStoredLinkWhileLoadingLeavesOnlyTheStoredOne) {
  store.stored.subscriptions = {storedSource("A", kUrlA, {"HK 01"})};
  Completer<std::optional<StateLoadResult>> reading = store.loadCall.pushHeld();
  TaskWatch<SubscriptionLoadReport> loading = watch(repo->load());
  repo->add(QStringLiteral("Again"), kUrlA);
  reading.complete(std::nullopt);
  drainPostedWork();
  ASSERT_TRUE(loading.isDone());
  ASSERT_EQ(repo->snapshot().sources.size(), 1);
  EXPECT_EQ(source(0).id, QStringLiteral("A"));
  EXPECT_FALSE(log.contains(QStringLiteral("读盘期间新加")));
}

struct StatusCase {
  StateLoadStatus status;
  std::optional<QString> error;
  SubscriptionLoadReport report;
  QString line;
};

class LoadStatusTest : public RepositoryTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(LoadStatusTest, ReportsAndLogsWhatTheStoreSaid) {
  store.loadCall.push(StateLoadResult{GetParam().status, PersistedState::empty(), GetParam().error});
  EXPECT_EQ(runTask(repo->load()), GetParam().report);
  EXPECT_TRUE(log.contains(GetParam().line)) << log.lines().join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadStatusTest,
    ::testing::Values(
        StatusCase{StateLoadStatus::unreadable, QStringLiteral("认证标签不符"), {true, false},
                   QStringLiteral("[ERROR] subscription: 状态文件解不开，已改名留存，从空状态开始（认证标签不符）")},
        StatusCase{StateLoadStatus::unavailable, std::nullopt, {false, true},
                   QStringLiteral("[ERROR] subscription: 状态文件这次没能读出，原文件未动，下次启动再试（原因未知）")}));

TEST_F(LoadTest, AChangeWhileLoadingLearnsThatTheOneWriteAfterLoadingFailed) {
  Completer<std::optional<StateLoadResult>> reading = store.loadCall.pushHeld();
  TaskWatch<SubscriptionLoadReport> loading = watch(repo->load());
  const Committed<QString> added = repo->add({}, kUrlA);
  store.beforeTransform.setFallbackFailure(FileSystemException(QStringLiteral("本次不写盘")));
  reading.complete(std::nullopt);
  EXPECT_TRUE(failureOf<std::exception>(added.written));
  EXPECT_TRUE(loading.isDone());
  EXPECT_TRUE(log.contains(QStringLiteral("订阅落盘失败：FileSystemException")));
  EXPECT_EQ(repo->snapshot().sources.size(), 1);
}

}  // namespace
