#include <gtest/gtest.h>

#include <QCoreApplication>

#include "base/async/run_heavy.h"
#include "core/engine/connection_check_facts.h"
#include "core/selection/default_region_resolver.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

using namespace vantor;
using namespace std::chrono_literals;
using vantor::test::FakeClock;
using vantor::test::runTask;

namespace {

// Records the probes the check asks for.
class RecordingFetcher final : public SubscriptionFetcher {
 public:
  QCoro::Task<FetchedSubscription> fetch(QString, CancelToken, FetchIdentity) override { co_return {}; }
  QCoro::Task<FetchedSubscription> probe(QString url, std::optional<CancelToken>) override {
    probed << url;
    co_return FetchedSubscription{.body = QStringLiteral("probed ") + url};
  }
  QStringList probed;
};

NodeEntry factsNode(const char* tag, const char16_t* name) { return {QString::fromLatin1(tag), QString::fromUtf16(name)}; }

SubscriptionSource factsSource(const char* id, QList<NodeEntry> nodes, std::optional<QString> outbounds) {
  SubscriptionSource s;
  s.id = QString::fromLatin1(id);
  s.url = QStringLiteral("https://panel.example/") + s.id;
  s.nodes = std::move(nodes);
  s.outboundsJson = std::move(outbounds);
  return s;
}

class ConnectionCheckFactsTest : public ::testing::Test {
 protected:
  ConnectionCheckFactsTest() {
    SubscriptionSource a = factsSource(
        "A", {factsNode("剩余", u"剩余流量：10 GB"), factsNode("HK01", u"🇭🇰 香港 01"), factsNode("JP", u"🇯🇵 日本 东京")},
        QStringLiteral(R"([{"type":"ss","name":"剩余流量：10 GB","method":"aes-128-gcm"},)"
                       R"({"type":"direct","name":"直连"},)"
                       R"({"type":"vmess","name":"🇭🇰 香港 01"},)"
                       R"({"type":"ss","name":"🇯🇵 日本 东京","method":"2022-blake3-aes-128-gcm"}])"));
    a.userInfo = SubscriptionUserInfo{.upload = 1, .download = 2, .total = 3};
    a.userInfoFetchedAt = timeFromEpochMs(clock.wallMs()) - 23h;
    a.lastRefreshedAt = timeFromEpochMs(clock.wallMs()) - 1h;
    const SubscriptionSource b = factsSource("B", {factsNode("US1", u"🇺🇸 US Seattle")}, QStringLiteral("[]"));
    const SubscriptionSource c = factsSource("C", {factsNode("SG1", u"新加坡 01")}, std::nullopt);
    snapshot.sources = {a, b, c};
    for (const SubscriptionSource& s : snapshot.sources) snapshot.merged.nodes += s.nodes;
    snapshot.merged.outboundsJson = QStringLiteral("[]");
    snapshot.errors.insert(QStringLiteral("A"), QStringLiteral("订阅地址返回 404"));
    snapshot.refreshing.insert(QStringLiteral("A"));
  }

  ConnectionCheckFacts::FlagLookup flagOf = [](const QString& name) { return DefaultRegionResolver().flagOf(name); };
  FakeClock clock;
  SubscriptionsSnapshot snapshot;
};

}  // namespace

TEST_F(ConnectionCheckFactsTest, SubscriptionFactsFollowTheTargetAndLeaveRemovedOnesOut) {
  const TimePoint now = timeFromEpochMs(clock.wallMs());
  struct Case {
    const char* what;
    std::optional<QString> target;
    QSet<QString> removing;
    int count;
    std::optional<QString> current;
  };
  const Case cases[] = {
      {"no target: the first in use", std::nullopt, {}, 3, QStringLiteral("A")},
      {"the target's subscription", QStringLiteral("SG1"), {}, 3, QStringLiteral("C")},
      {"target in a subscription being removed: the first in use", QStringLiteral("US1"), {QStringLiteral("B")}, 2,
       QStringLiteral("A")},
      {"an unknown target: the first in use", QStringLiteral("nope"), {QStringLiteral("A")}, 2, QStringLiteral("B")},
      {"everything removed", QStringLiteral("HK01"), {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
       0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckSubscriptionFacts f = ConnectionCheckFacts::subscription(snapshot, c.removing, c.target, now);
    EXPECT_EQ(f.subscriptionCount, c.count);
    EXPECT_EQ(f.connectableCount, 4);  // of the merged list, whatever is being removed
    EXPECT_EQ(f.subscriptionId, c.current);
  }

  const CheckSubscriptionFacts a = ConnectionCheckFacts::subscription(snapshot, {}, QStringLiteral("JP"), now);
  EXPECT_EQ(a, (CheckSubscriptionFacts{3, 4, QStringLiteral("A"), QStringLiteral("https://panel.example/A"),
                                       snapshot.sources[0].userInfo, true, snapshot.sources[0].lastRefreshedAt,
                                       QStringLiteral("订阅地址返回 404"), true}));
  EXPECT_FALSE(ConnectionCheckFacts::subscription(snapshot, {}, QStringLiteral("JP"), now + 1h + 1ms).userInfoFresh);
  const CheckSubscriptionFacts none =
      ConnectionCheckFacts::subscription(snapshot, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")},
                                         std::nullopt, now);
  EXPECT_EQ(none, (CheckSubscriptionFacts{.connectableCount = 4}));
}

TEST_F(ConnectionCheckFactsTest, LineFactsListConnectableNodesWithOwnersAndRegions) {
  const CheckLineFacts all = ConnectionCheckFacts::line(snapshot, flagOf, {}, QStringLiteral("JP"));
  EXPECT_EQ(all.nodes, (QList<CheckNode>{
                           {QStringLiteral("HK01"), QStringLiteral("香港 01"), QStringLiteral("A"), QStringLiteral("HK")},
                           {QStringLiteral("JP"), QStringLiteral("日本 东京"), QStringLiteral("A"), QStringLiteral("JP")},
                           {QStringLiteral("US1"), QStringLiteral("US Seattle"), QStringLiteral("B"), QStringLiteral("US")},
                           {QStringLiteral("SG1"), QStringLiteral("新加坡 01"), QStringLiteral("C"), QStringLiteral("SG")},
                       }));
  EXPECT_EQ(all.targetTag, QStringLiteral("JP"));
  EXPECT_EQ(all.targetName, QStringLiteral("日本 东京"));
  EXPECT_EQ(all.targetSubscriptionId, QStringLiteral("A"));
  EXPECT_TRUE(all.targetConnectable());

  const CheckLineFacts removing = ConnectionCheckFacts::line(snapshot, flagOf, {QStringLiteral("B")}, QStringLiteral("US1"));
  EXPECT_EQ(removing.nodes.size(), 3);
  EXPECT_EQ(removing.targetName, QStringLiteral("US Seattle"));  // still a merged node
  EXPECT_EQ(removing.targetSubscriptionId, std::nullopt);

  const CheckLineFacts unknown = ConnectionCheckFacts::line(snapshot, flagOf, {}, QStringLiteral("gone"));
  EXPECT_EQ(unknown.targetName, std::nullopt);
  EXPECT_EQ(unknown.targetSubscriptionId, std::nullopt);
  EXPECT_EQ(ConnectionCheckFacts::line(snapshot, flagOf, {}, std::nullopt).targetName, std::nullopt);
}

TEST_F(ConnectionCheckFactsTest, TimeSensitivityOfATargetsOutbound) {
  SubscriptionSource broken = factsSource("D", {factsNode("X", u"X")}, QStringLiteral("[{\"type\":"));
  const QList<SubscriptionSource> sources = snapshot.sources + QList<SubscriptionSource>{broken};
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"剩余", false},          // entry 0: ss without a 2022 method
      {"HK01", true},           // entry 1 (the direct outbound is not a node): vmess
      {"JP", true},             // ss 2022
      {"US1", std::nullopt},    // no outbound entry at its position
      {"SG1", std::nullopt},    // its subscription has no outbound list
      {"X", std::nullopt},      // a list that does not parse
      {"none", std::nullopt},
  };
  for (const auto& [tag, expected] : cases) {
    EXPECT_EQ(runTask(ConnectionCheckFacts::timeSensitive(sources, QString::fromLatin1(tag))), expected) << tag;
  }

  // A list above the heavy-work threshold gives the same answer from a worker.
  QString large = QStringLiteral("[");
  QList<NodeEntry> nodes;
  for (int i = 0; large.size() <= kHeavyThreshold; ++i) {
    nodes << NodeEntry{QStringLiteral("n%1").arg(i), QStringLiteral("节点 %1").arg(i)};
    large += QStringLiteral(R"({"type":"trojan","name":"节点 %1","server":"s%1.example","port":443},)").arg(i);
  }
  nodes << NodeEntry{QStringLiteral("last"), QStringLiteral("最后")};
  large += QStringLiteral(R"({"type":"vmess","name":"最后"}])");
  const QList<SubscriptionSource> big{factsSource("L", nodes, large)};
  EXPECT_EQ(runTask(ConnectionCheckFacts::timeSensitive(big, QStringLiteral("last"))), std::optional<bool>(true));
  EXPECT_EQ(runTask(ConnectionCheckFacts::timeSensitive(big, QStringLiteral("n0"))), std::optional<bool>(false));
}

TEST_F(ConnectionCheckFactsTest, ContextReadsTheSnapshotOnceAndItsCallbacksReadItAgain) {
  RecordingFetcher fetcher;
  int reads = 0;
  SubscriptionsSnapshot live = snapshot;
  const ConnectionSnapshot connection{.phase = ConnectionLayerPhase::on, .runningTag = QStringLiteral("JP")};
  const ConnectionCheckContext ctx = ConnectionCheckFacts::context(
      connection, fetcher, flagOf, {QStringLiteral("B")}, QStringLiteral("失败"), TunnelMethod::tun,
      [&] {
        ++reads;
        return live;
      },
      QStringLiteral("JP"), clock);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(ctx.connection, connection);
  EXPECT_EQ(ctx.tunnelMethod, TunnelMethod::tun);
  EXPECT_EQ(ctx.failureText, QStringLiteral("失败"));
  EXPECT_EQ(ctx.subscriptionFacts.subscriptionId, QStringLiteral("A"));
  EXPECT_EQ(ctx.subscriptionFacts.subscriptionCount, 2);
  EXPECT_TRUE(ctx.subscriptionFacts.userInfoFresh);
  EXPECT_EQ(ctx.lineFacts, ConnectionCheckFacts::line(snapshot, flagOf, {QStringLiteral("B")}, QStringLiteral("JP")));

  // Later calls see the subscriptions and the clock as they are then.
  live.refreshing.clear();
  clock.jumpWall(2h);
  const CheckSubscriptionFacts fresh = ctx.refreshSubscriptionFacts();
  EXPECT_EQ(reads, 2);
  EXPECT_FALSE(fresh.refreshing);
  EXPECT_FALSE(fresh.userInfoFresh);
  EXPECT_EQ(fresh.subscriptionCount, 2);

  QList<NodeEntry> renamed = live.sources[0].nodes.toList();
  renamed[1].tag = QStringLiteral("HK-renamed");
  live.sources[0].nodes = renamed;
  EXPECT_EQ(runTask(ctx.isTargetTimeSensitive(QStringLiteral("HK01"))), std::nullopt);
  EXPECT_EQ(runTask(ctx.isTargetTimeSensitive(QStringLiteral("HK-renamed"))), std::optional<bool>(true));
  EXPECT_EQ(reads, 4);

  const FetchedSubscription probed = runTask(ctx.probeSubscription(QStringLiteral("https://panel.example/A"), std::nullopt));
  EXPECT_EQ(fetcher.probed, QStringList{QStringLiteral("https://panel.example/A")});
  EXPECT_EQ(probed.body, QStringLiteral("probed https://panel.example/A"));
}
