#include <gtest/gtest.h>

#include <memory>

#include "core/engine/default_presentation_rules.h"
#include "core/engine/engine_composer.h"
#include "core/runtime/default_user_facing_messages.h"
#include "core/selection/default_region_resolver.h"
#include "support/records.h"

using namespace vantor;
using namespace std::chrono_literals;
using vantor::test::node;
using vantor::test::source;

namespace {

const TimePoint kComposerNow = timeFromEpochMs(1'767'225'600'000);

// A snapshot in which every given subscription is complete and merged.
SubscriptionsSnapshot composerSnapshot(QList<SubscriptionSource> sources, std::optional<QString> selected = {}) {
  SubscriptionsSnapshot s;
  for (SubscriptionSource& src : sources) {
    src.outboundsJson = QStringLiteral("[]");
    s.merged.nodes.append(src.nodes);
  }
  if (!s.merged.nodes.isEmpty()) s.merged.outboundsJson = QStringLiteral("[{}]");
  s.sources = std::move(sources);
  s.selectedTag = std::move(selected);
  return s;
}

struct ComposerRig {
  DefaultRegionResolver regions;
  DefaultUserFacingMessages messages;
  DefaultPresentationRules presentation;
  EngineComposer composer{regions, messages, presentation};

  SubscriptionsSnapshot subscriptions;
  LatencySnapshot latency;
  ConnectionSnapshot connection;
  AppPreferences prefs;
  QList<UserRule> rules;
  QSet<QString> removing;
  std::optional<QString> engineNote;

  EngineState compose() {
    return composer.compose(
        {subscriptions, latency, connection, prefs, rules, removing, engineNote, false, kComposerNow});
  }
};

FailurePtr failureOf(const char* message) {
  return std::make_shared<const VantorFailure>(FailureCode::kernelPanic, QString::fromUtf8(message));
}

}  // namespace

TEST(EngineComposer, SelectedTagIsPublishedOnlyWhileAListedNodeHasIt) {
  struct Case {
    const char* what;
    QString selected;
    QSet<QString> removing;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {"a listed node", "a1", {}, QStringLiteral("a1")},
      {"its subscription is being removed", "a1", {"A"}, std::nullopt},
      {"an informational node is not connectable", "a-info", {}, std::nullopt},
      {"no node has it any more", "gone", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    ComposerRig rig;
    rig.subscriptions = composerSnapshot(
        {source("A", {node("a1"), node("a-info", QStringLiteral("剩余流量：10 GB"))}), source("B", {node("b1")})},
        c.selected);
    rig.removing = c.removing;
    const EngineState state = rig.compose();
    EXPECT_EQ(state.selectedTag, c.expected) << c.what;
    EXPECT_EQ(state.subscriptions.size(), 2 - c.removing.size()) << c.what;
  }
}

TEST(EngineComposer, ViewsLeaveInformationalNodesOutAndSplitFlags) {
  ComposerRig rig;
  SubscriptionSource a = source("A", {node("a1", QStringLiteral("🇯🇵 东京 01")), node("a-info", QStringLiteral("剩余流量：12.5 GB")),
                                      node("a2", QStringLiteral("无旗线路"))});
  a.autoUpdate = false;
  a.frequencyHours = 12;
  rig.subscriptions = composerSnapshot({a});
  rig.subscriptions.refreshing = {"A"};
  rig.subscriptions.errors = {{"A", "HTTP 403"}};
  rig.latency.round.requestedBy = QStringLiteral("A");

  const SubscriptionView view = rig.compose().subscriptions.at(0);
  ASSERT_EQ(view.nodes.size(), 2);
  EXPECT_EQ(view.nodes[0], (NodeView{"a1", QStringLiteral("东京 01"), QStringLiteral("jp")}));
  EXPECT_EQ(view.nodes[1], (NodeView{"a2", QStringLiteral("无旗线路"), std::nullopt}));
  EXPECT_EQ(view.remainingGb, 12.5);
  EXPECT_FALSE(view.autoUpdate);
  EXPECT_EQ(view.frequencyHours, 12);
  EXPECT_TRUE(view.refreshing);
  EXPECT_TRUE(view.testing);
  EXPECT_EQ(view.lastError, QStringLiteral("当前订阅已失效，请向服务商获取新的订阅。"));
}

TEST(EngineComposer, NodeTextFactsFollowAReplacedNodeList) {
  ComposerRig rig;
  rig.subscriptions = composerSnapshot({source("A", {node("a1"), node("i", QStringLiteral("剩余流量：10 GB"))})});
  EXPECT_EQ(rig.compose().subscriptions.at(0).remainingGb, 10.0);
  EXPECT_EQ(rig.compose().subscriptions.at(0).remainingGb, 10.0);  // from the memo
  rig.subscriptions = composerSnapshot({source("A", {node("a1"), node("i", QStringLiteral("剩余流量：4 GB"))})});
  EXPECT_EQ(rig.compose().subscriptions.at(0).remainingGb, 4.0);
}

TEST(EngineComposer, FailureTextAndPhase) {
  const QString planText = QStringLiteral("套餐已到期，线路可能都连不上了。");
  struct Case {
    const char* what;
    bool expiredPlan;
    FailurePtr failure;
    std::optional<QString> note;
    std::optional<QString> engineNote;
    DisplayPhase phase;
    std::optional<QString> text;
  };
  const Case cases[] = {
      {"a failure while the plan is expired shows the plan", true, failureOf("内核启动失败"), std::nullopt, std::nullopt,
       DisplayPhase::failed, planText},
      {"a failure with a live plan shows its own text", false, failureOf("内核启动失败"), std::nullopt, std::nullopt,
       DisplayPhase::failed, QStringLiteral("内核启动失败")},
      {"an empty note falls back to the engine note", false, nullptr, QString(), QStringLiteral("当前没有网络连接。"),
       DisplayPhase::failed, QStringLiteral("当前没有网络连接。")},
      {"the connection's own note wins", false, nullptr, QStringLiteral("连接已断开"), QStringLiteral("当前没有网络连接。"),
       DisplayPhase::failed, QStringLiteral("连接已断开")},
      {"an empty note and no engine note is no failure", false, nullptr, QString(), std::nullopt,
       DisplayPhase::disconnected, std::nullopt},
      {"an expired plan alone is no failure", true, nullptr, std::nullopt, std::nullopt, DisplayPhase::disconnected,
       std::nullopt},
  };
  for (const Case& c : cases) {
    ComposerRig rig;
    SubscriptionSource a = source("A", {node("a1")});
    a.userInfo = SubscriptionUserInfo{.total = qint64(100) << 30, .expire = c.expiredPlan ? kComposerNow - 1h : kComposerNow + 240h};
    a.userInfoFetchedAt = kComposerNow - 1h;
    rig.subscriptions = composerSnapshot({a}, QStringLiteral("a1"));
    rig.connection.failure = c.failure;
    rig.connection.note = c.note;
    rig.engineNote = c.engineNote;
    const EngineState state = rig.compose();
    EXPECT_EQ(state.phase, c.phase) << c.what;
    EXPECT_EQ(state.failureText, c.text) << c.what;
  }
}

TEST(EngineComposer, ConnectionFieldsAndPreferences) {
  ComposerRig rig;
  rig.prefs.routingMode = RoutingMode::rule;
  rig.prefs.automaticSelection = false;
  rig.rules = {UserRule{"rule-1", "example.com", UserRuleAction::direct, UserRuleType::domainSuffix}};
  rig.connection.phase = ConnectionLayerPhase::on;
  rig.connection.connectedSince = kComposerNow - 5min;
  rig.connection.effectiveMode = RoutingMode::global;
  rig.connection.failure = failureOf("内核启动失败");

  EngineState state = rig.compose();
  EXPECT_EQ(state.phase, DisplayPhase::connected);
  EXPECT_EQ(state.failureText, std::nullopt);  // only shown while failed
  EXPECT_EQ(state.connectedSince, kComposerNow - 5min);
  EXPECT_EQ(state.prefs.routingMode, RoutingMode::global);
  EXPECT_FALSE(state.automaticSelection);
  EXPECT_EQ(state.rules, rig.rules);

  rig.connection.phase = ConnectionLayerPhase::disconnecting;
  state = rig.compose();
  EXPECT_EQ(state.connectedSince, std::nullopt);
  EXPECT_EQ(state.phase, DisplayPhase::disconnected);
}

TEST(EngineComposer, TrayModel) {
  struct Case {
    ConnectionLayerPhase phase;
    TrayConnStatus status;
  };
  const Case cases[] = {{ConnectionLayerPhase::off, TrayConnStatus::stopped},
                        {ConnectionLayerPhase::connecting, TrayConnStatus::starting},
                        {ConnectionLayerPhase::on, TrayConnStatus::running},
                        {ConnectionLayerPhase::disconnecting, TrayConnStatus::stopping}};
  ComposerRig rig;
  rig.subscriptions = composerSnapshot({source("A", {node("a1", QStringLiteral("🇯🇵 东京 01")), node("a2")})},
                                       QStringLiteral("a2"));
  const EngineState state = rig.compose();
  for (const Case& c : cases) {
    EXPECT_EQ(rig.composer.trayModel(state, rig.subscriptions, c.phase), (TrayModel{c.status, true, QStringLiteral("a2")}));
  }

  // Without a published selection the connection target names the node.
  rig.subscriptions.selectedTag.reset();
  EXPECT_EQ(rig.composer.trayModel(rig.compose(), rig.subscriptions, ConnectionLayerPhase::off).node,
            QStringLiteral("东京 01"));

  rig.subscriptions = composerSnapshot({});
  EXPECT_EQ(rig.composer.trayModel(rig.compose(), rig.subscriptions, ConnectionLayerPhase::off),
            (TrayModel{TrayConnStatus::stopped, false, QString()}));
}

TEST(EngineComposer, LatencyViewTestingAll) {
  struct Case {
    LatencyRoundState round;
    bool testingAll;
  };
  const Case cases[] = {{{}, false},
                        {{.running = true}, true},
                        {{.pending = true}, true},
                        {{.requestedBy = QStringLiteral("A")}, true},
                        {{.truncated = true}, false}};
  for (const Case& c : cases) {
    const LatencySnapshot latest{c.round, {{"a1", 80}}};
    const LatencyView view = EngineComposer::latencyView(latest, {{"b1", 120}}, {"c1"});
    EXPECT_EQ(view, (LatencyView{{{"a1", 80}}, {{"b1", 120}}, c.testingAll, {"c1"}}));
  }
}

TEST(EngineComposer, FlagCacheShedsNamesNoLongerListedAndKeepsAListTakenBack) {
  {
    // An import taken back: its names stay resolved for the next time it comes.
    ComposerRig fresh;
    const QList<SubscriptionSource> kept = {source("A", {node("a1", QStringLiteral("🇯🇵 东京"))})};
    QList<NodeEntry> imported;
    for (int i = 0; i < 40; ++i) imported << node(QStringLiteral("c%1").arg(i), QStringLiteral("🇺🇸 US %1").arg(i));
    fresh.subscriptions = composerSnapshot(kept);
    fresh.compose();
    fresh.subscriptions = composerSnapshot(kept + QList<SubscriptionSource>{source("C", imported)});
    fresh.compose();
    fresh.subscriptions = composerSnapshot(kept);
    fresh.compose();
    EXPECT_EQ(fresh.composer.flagCacheSize(), 41);
  }
  ComposerRig rig;
  for (int refresh = 1; refresh <= 100; ++refresh) {
    // Providers write what is left into node names, so every refresh brings new names.
    const QString figure = QString::number(refresh);
    rig.subscriptions = composerSnapshot(
        {source("A", {node("a1", QStringLiteral("🇯🇵 东京 %1G").arg(figure)), node("i", QStringLiteral("剩余流量：%1 GB").arg(figure))}),
         source("B", {node("b1", QStringLiteral("🇸🇬 新加坡 %1G").arg(figure))})});
    rig.compose();
    // The three listed names, and at most twice as many again plus the slack of old ones.
    ASSERT_LE(rig.composer.flagCacheSize(), 3 + 2 * 3 + EngineComposer::kFlagSlack) << refresh;
  }

  EXPECT_EQ(rig.composer.flagOf(QStringLiteral("🇸🇬 新加坡 100G"), rig.subscriptions),
            (NodeFlag{QStringLiteral("sg"), QStringLiteral("新加坡 100G")}));
  // A name that is not current is still answered.
  EXPECT_EQ(rig.composer.flagOf(QStringLiteral("🇯🇵 东京 1G"), rig.subscriptions),
            (NodeFlag{QStringLiteral("jp"), QStringLiteral("东京 1G")}));
}
