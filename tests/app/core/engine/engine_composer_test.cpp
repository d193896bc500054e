/*
 * Checks how EngineComposer folds the subscription, latency, connection, preference and rule
 * snapshots into one EngineState, and how it derives the tray model and the latency view.
 * ComposerRig keeps the inputs as plain fields: a test changes a field and composes again on the
 * same composer, so whatever the composer remembers carries over between the calls. The table
 * tests use a fresh rig per row where earlier state could leak in. The last three tests cover that
 * memory: the flag cache's size, and long replacement lists, which stay hidden until a worker has
 * resolved their names and a further compose picks them up.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>

#include "core/engine/default_presentation_rules.h"
#include "core/engine/engine_composer.h"
#include "core/runtime/default_user_facing_messages.h"
#include "core/selection/default_region_resolver.h"
#include "support/event_loop.h"
#include "support/records.h"

using namespace vantor;
using namespace std::chrono_literals;
using vantor::test::node;
using vantor::test::source;

namespace {

// The fixed clock handed to each compose, so plan expiries and connection times set relative to it
// give the same result whenever the tests run.
const TimePoint kComposerNow = timeFromEpochMs(1'767'225'600'000);

// A snapshot in which every given subscription is complete and merged.
SubscriptionsSnapshot composerSnapshot(QList<SubscriptionSource> sources, std::optional<QString> selected = {}) {
  SubscriptionsSnapshot s;
  // The sources were taken by value, so this loop edits its own copies. It must run before they
  // are moved into the snapshot below.
  for (SubscriptionSource& src : sources) {
    src.outboundsJson = QStringLiteral("[]");
    s.merged.nodes.append(src.nodes);
  }
  // Without nodes the merged outbounds stay unset, which is how a snapshot with nothing to connect
  // to looks; otherwise one empty object is enough for these tests.
  if (!s.merged.nodes.isEmpty()) s.merged.outboundsJson = QStringLiteral("[{}]");
  s.sources = std::move(sources);
  s.selectedTag = std::move(selected);
  return s;
}

// Members are initialised in the order they are declared, so regions, messages and presentation
// must stay above the composer that is built from them.
struct ComposerRig {
  explicit ComposerRig(std::shared_ptr<const RegionResolver> resolver = std::make_shared<DefaultRegionResolver>())
      : regions(std::move(resolver)) {}

  std::shared_ptr<const RegionResolver> regions;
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
    // The inputs go by position, so a new field in the composer's input has to be added here at
    // the same place.
    return composer.compose(
        {subscriptions, latency, connection, prefs, rules, removing, engineNote, false, kComposerNow});
  }
};

// The real resolver, counting the names it resolves on the event loop's thread.
class LoopCountingResolver final : public RegionResolver {
 public:
  std::optional<QString> regionCode(const QString& text) const override { return m_real.regionCode(text); }
  std::optional<QString> countryCodeOf(const QString& name) const override { return m_real.countryCodeOf(name); }
  QString nameWithoutFlag(const QString& name) const override { return m_real.nameWithoutFlag(name); }
  NodeFlag flagOf(const QString& name) const override {
    // The application object lives on the loop's thread, so a call from a pool worker does not
    // match and is left out of the count.
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++onLoop;
    return m_real.flagOf(name);
  }

  // Mutable because flagOf is const and the rig holds the resolver as a pointer to const; the test
  // reads the count through its own non-const pointer.
  mutable std::atomic<int> onLoop{0};

 private:
  DefaultRegionResolver m_real;
};

// An information line first, then `count` servers named "<prefix> …" with a flag, a
// place name or neither.
QList<NodeEntry> bigNodeList(const QString& prefix, int count, const QString& left = QStringLiteral("10 GB")) {
  // The list therefore holds count + 1 entries, of which count are servers. `left` sets the figure
  // in the information line, so that two lists can be told apart by their remaining traffic.
  QList<NodeEntry> out{node(prefix + QStringLiteral("-info"), QStringLiteral("剩余流量：") + left)};
  for (int i = 0; i < count; ++i) {
    const QString tag = QStringLiteral("%1-%2").arg(prefix).arg(i);
    // The remainder picks the kind of name: 9999 gives 0 and a flag, 1 gives only a place name,
    // and 9998 gives 2 and neither.
    switch (i % 3) {
      case 0: out << node(tag, QStringLiteral("🇯🇵 %1 东京 %2").arg(prefix).arg(i)); break;
      case 1: out << node(tag, QStringLiteral("%1 香港 %2").arg(prefix).arg(i)); break;
      default: out << node(tag, QStringLiteral("%1 线路 %2").arg(prefix).arg(i)); break;
    }
  }
  return out;
}

// The pointer leads into `state`, so it is good only while that state lives; it is null when no
// view has the id.
const SubscriptionView* viewOfId(const EngineState& state, const QString& id) {
  for (const SubscriptionView& view : state.subscriptions) {
    if (view.id == id) return &view;
  }
  return nullptr;
}

// The text is read as UTF-8 because the cases pass Chinese messages as plain char literals.
FailurePtr failureOf(const char* message) {
  return std::make_shared<const VantorFailure>(FailureCode::kernelPanic, QString::fromUtf8(message));
}

}  // namespace

// The snapshot's selected tag is a wish that may outlive its node. The composer checks it against
// the nodes it is about to list and publishes nothing when there is no match.
TEST(EngineComposer, SelectedTagIsPublishedOnlyWhileAListedNodeHasIt) {
  struct Case {
    const char* what;
    QString selected;
    QSet<QString> removing;
    std::optional<QString> expected;
  };
  // Rows two to four each lose the tag in a different way: the whole subscription is hidden, the
  // node is only a notice, or the tag is in no list at all.
  const Case cases[] = {
      {"a listed node", "a1", {}, QStringLiteral("a1")},
      {"its subscription is being removed", "a1", {"A"}, std::nullopt},
      {"an informational node is not connectable", "a-info", {}, std::nullopt},
      {"no node has it any more", "gone", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    ComposerRig rig;
    // Subscription A stays in the snapshot even in the removal row; only the `removing` set tells
    // the composer to hide it.
    rig.subscriptions = composerSnapshot(
        {source("A", {node("a1"), node("a-info", QStringLiteral("剩余流量：10 GB"))}), source("B", {node("b1")})},
        c.selected);
    rig.removing = c.removing;
    const EngineState state = rig.compose();
    EXPECT_EQ(state.selectedTag, c.expected) << c.what;
    // Removing A leaves 2 - 1 = 1 view, while a tag that merely cannot be published leaves both
    // views in place.
    EXPECT_EQ(state.subscriptions.size(), 2 - c.removing.size()) << c.what;
  }
}

// Three nodes go in and two come out: the notice gives up its figure to remainingGb and is not
// listed itself.
TEST(EngineComposer, ViewsLeaveInformationalNodesOutAndSplitFlags) {
  ComposerRig rig;
  SubscriptionSource a = source("A", {node("a1", QStringLiteral("🇯🇵 东京 01")), node("a-info", QStringLiteral("剩余流量：12.5 GB")),
                                      node("a2", QStringLiteral("无旗线路"))});
  a.autoUpdate = false;
  a.frequencyHours = 12;
  rig.subscriptions = composerSnapshot({a});
  rig.subscriptions.refreshing = {"A"};
  // Errors are keyed by subscription id and hold the raw text; the view must carry the message
  // worded for users instead.
  rig.subscriptions.errors = {{"A", "HTTP 403"}};
  // A latency round requested by this subscription's id marks its view as testing, even though the
  // round is not flagged as running.
  rig.latency.round.requestedBy = QStringLiteral("A");

  const SubscriptionView view = rig.compose().subscriptions.at(0);
  // Stops the test here on a wrong count, since the next lines index into the list.
  ASSERT_EQ(view.nodes.size(), 2);
  EXPECT_EQ(view.nodes[0], (NodeView{"a1", QStringLiteral("东京 01"), QStringLiteral("jp")}));
  // With no flag and no known place in it, the name is passed on unchanged and the region stays
  // empty.
  EXPECT_EQ(view.nodes[1], (NodeView{"a2", QStringLiteral("无旗线路"), std::nullopt}));
  EXPECT_EQ(view.remainingGb, 12.5);
  EXPECT_FALSE(view.autoUpdate);
  EXPECT_EQ(view.frequencyHours, 12);
  EXPECT_TRUE(view.refreshing);
  EXPECT_TRUE(view.testing);
  EXPECT_EQ(view.lastError, QStringLiteral("当前订阅已失效，请向服务商获取新的订阅。"));
}

// Both lists use the same subscription id and the same tags, and only the notice's name changes. A
// memo that looked at ids or tags alone would still answer 10 the last time.
TEST(EngineComposer, NodeTextFactsFollowAReplacedNodeList) {
  ComposerRig rig;
  rig.subscriptions = composerSnapshot({source("A", {node("a1"), node("i", QStringLiteral("剩余流量：10 GB"))})});
  EXPECT_EQ(rig.compose().subscriptions.at(0).remainingGb, 10.0);
  EXPECT_EQ(rig.compose().subscriptions.at(0).remainingGb, 10.0);  // from the memo
  rig.subscriptions = composerSnapshot({source("A", {node("a1"), node("i", QStringLiteral("剩余流量：4 GB"))})});
  EXPECT_EQ(rig.compose().subscriptions.at(0).remainingGb, 4.0);
}

// Pins which text wins when several apply, and that only a failure or a note with text behind it
// turns the phase to failed.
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
  // An empty QString as the note differs from nullopt: the note is set but has no words of its
  // own. With an engine note it borrows that text and shows a failure; without one it counts as
  // nothing.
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
    // The total is 100 GiB in bytes, widened first because 100 << 30 does not fit an int. The plan
    // ended an hour before the composed clock or runs ten more days.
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

// The connection's facts are shown only in the phases where they hold, and its effective mode
// takes precedence over the stored preference.
TEST(EngineComposer, ConnectionFieldsAndPreferences) {
  ComposerRig rig;
  rig.prefs.routingMode = RoutingMode::rule;
  rig.prefs.automaticSelection = false;
  rig.rules = {UserRule{"rule-1", "example.com", UserRuleAction::direct, UserRuleType::domainSuffix}};
  rig.connection.phase = ConnectionLayerPhase::on;
  rig.connection.connectedSince = kComposerNow - 5min;
  // Set apart from the preferred `rule` mode, so the check on the published mode shows which of
  // the two was used.
  rig.connection.effectiveMode = RoutingMode::global;
  rig.connection.failure = failureOf("内核启动失败");

  EngineState state = rig.compose();
  EXPECT_EQ(state.phase, DisplayPhase::connected);
  EXPECT_EQ(state.failureText, std::nullopt);  // only shown while failed
  EXPECT_EQ(state.connectedSince, kComposerNow - 5min);
  EXPECT_EQ(state.prefs.routingMode, RoutingMode::global);
  EXPECT_FALSE(state.automaticSelection);
  EXPECT_EQ(state.rules, rig.rules);

  // The failure and the start time are still in the snapshot, yet this phase must publish neither
  // a start time nor a failed state.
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
  // One state serves all four rows, so the tray's status can only come from the phase passed
  // beside it.
  const EngineState state = rig.compose();
  for (const Case& c : cases) {
    EXPECT_EQ(rig.composer.trayModel(state, rig.subscriptions, c.phase), (TrayModel{c.status, true, QStringLiteral("a2")}));
  }

  // Without a published selection the connection target names the node.
  rig.subscriptions.selectedTag.reset();
  // The selection is gone, so the first node stands in, and its name comes without the flag that
  // a1 carries.
  EXPECT_EQ(rig.composer.trayModel(rig.compose(), rig.subscriptions, ConnectionLayerPhase::off).node,
            QStringLiteral("东京 01"));

  // With no nodes there is neither a selection nor a connection target, so the name is empty and
  // the second field turns false.
  rig.subscriptions = composerSnapshot({});
  EXPECT_EQ(rig.composer.trayModel(rig.compose(), rig.subscriptions, ConnectionLayerPhase::off),
            (TrayModel{TrayConnStatus::stopped, false, QString()}));
}

// A round counts as testing while it runs, waits or has a requester. Having been cut short is no
// sign of activity.
TEST(EngineComposer, LatencyViewTestingAll) {
  struct Case {
    LatencyRoundState round;
    bool testingAll;
  };
  // Each row after the first sets a single field, so each one is shown to decide the answer by
  // itself.
  const Case cases[] = {{{}, false},
                        {{.running = true}, true},
                        {{.pending = true}, true},
                        {{.requestedBy = QStringLiteral("A")}, true},
                        {{.truncated = true}, false}};
  for (const Case& c : cases) {
    const LatencySnapshot latest{c.round, {{"a1", 80}}};
    // The three collections hold different tags, so a mix-up between them would show in the
    // comparison.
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
    // The 40 names of C join the one of A, which makes 41 names known to the cache.
    fresh.subscriptions = composerSnapshot(kept + QList<SubscriptionSource>{source("C", imported)});
    fresh.compose();
    fresh.subscriptions = composerSnapshot(kept);
    fresh.compose();
    // Only one name is listed by now, but 1 + 40 = 41 are still cached: leaving the list does not
    // drop a name at once.
    EXPECT_EQ(fresh.composer.flagCacheSize(), 41);
  }
  ComposerRig rig;
  // Three new names per refresh make 300 by the end, so a cache that never shed would fail the
  // bound once past 9 plus the slack.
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

  // The last refresh wrote 100 into the names, so this one is among those listed now.
  EXPECT_EQ(rig.composer.flagOf(QStringLiteral("🇸🇬 新加坡 100G"), rig.subscriptions),
            (NodeFlag{QStringLiteral("sg"), QStringLiteral("新加坡 100G")}));
  // A name that is not current is still answered.
  EXPECT_EQ(rig.composer.flagOf(QStringLiteral("🇯🇵 东京 1G"), rig.subscriptions),
            (NodeFlag{QStringLiteral("jp"), QStringLiteral("东京 1G")}));
}

TEST(EngineComposer, ABigListReplacingAShownOneIsResolvedOffTheLoopAndShownOnceReady) {
  // The test keeps its own pointer to the resolver so it can read the count while the composer
  // uses the same object.
  auto counting = std::make_shared<LoopCountingResolver>();
  ComposerRig rig(counting);
  int resolved = 0;
  rig.composer.setResolved([&resolved] { ++resolved; });
  // The card of an import is shown before its servers arrive.
  const SubscriptionSource a = source("A", {node("a1", QStringLiteral("🇸🇬 新加坡"))});
  // B has to be composed once, even without nodes, so that its servers count later as a
  // replacement for something already shown.
  rig.subscriptions = composerSnapshot({a, source("B")});
  rig.compose();
  // Only a1 has been resolved so far, which is the 1 in the sums below.
  ASSERT_EQ(counting->onLoop, 1);

  const QList<NodeEntry> big = bigNodeList(QStringLiteral("b"), 10000);
  // A subscription never shown before is shown whole at once, even among thousands of new names.
  const QList<NodeEntry> first = bigNodeList(QStringLiteral("c"), 300);
  rig.subscriptions = composerSnapshot({a, source("B", big), source("C", first)});
  const EngineState waiting = rig.compose();
  // A's name is remembered from before and C's 300 servers are resolved at once; C's information
  // line is not looked up for a flag.
  EXPECT_EQ(counting->onLoop, 1 + 300);
  ASSERT_EQ(waiting.subscriptions.size(), 3);
  // B's card stays in place but empty, without a remaining figure, rather than showing a
  // half-resolved list.
  EXPECT_TRUE(viewOfId(waiting, "B")->nodes.isEmpty());
  EXPECT_FALSE(viewOfId(waiting, "B")->remainingGb);
  EXPECT_EQ(viewOfId(waiting, "C")->nodes.size(), 300);
  EXPECT_TRUE(rig.composer.resolving());

  // The event loop has to turn for the worker's result to come in.
  ASSERT_TRUE(vantor::test::spinUntil([&] { return !rig.composer.resolving(); }, 60000));
  // The finished names reach a view only through a new compose; the state taken while waiting does
  // not change.
  const EngineState shown = rig.compose();
  EXPECT_EQ(resolved, 1);
  // Not one of the ten thousand names was resolved on the loop.
  EXPECT_EQ(counting->onLoop, 1 + 300);
  // A reference into `shown`, which therefore has to outlive the comparisons below.
  const SubscriptionView& b = *viewOfId(shown, "B");
  ASSERT_EQ(b.nodes.size(), 10000);
  // The information line is left out, so position i in the view is again server i.
  EXPECT_EQ(b.nodes[0], (NodeView{"b-0", QStringLiteral("b 东京 0"), QStringLiteral("jp")}));
  EXPECT_EQ(b.nodes[1], (NodeView{"b-1", QStringLiteral("b 香港 1"), QStringLiteral("hk")}));
  EXPECT_EQ(b.nodes[9998], (NodeView{"b-9998", QStringLiteral("b 线路 9998"), std::nullopt}));
  EXPECT_EQ(b.remainingGb, 10.0);

  // Once shown, the list is kept: nothing is resolved again and no worker is asked.
  const EngineState again = rig.compose();
  EXPECT_EQ(viewOfId(again, "B")->nodes, b.nodes);
  EXPECT_FALSE(rig.composer.resolving());
  // Its names are known to the flag lookup (a connection check reads every one) without
  // being resolved again on the loop.
  EXPECT_EQ(rig.composer.flagOf(QStringLiteral("🇯🇵 b 东京 9999"), rig.subscriptions),
            (NodeFlag{QStringLiteral("jp"), QStringLiteral("b 东京 9999")}));
  EXPECT_EQ(rig.composer.flagOf(QStringLiteral("b 线路 9998"), rig.subscriptions),
            (NodeFlag{std::nullopt, QStringLiteral("b 线路 9998")}));
  // Still 301 after the extra compose and both lookups, so the worker's results also feed the flag
  // lookup.
  EXPECT_EQ(counting->onLoop, 1 + 300);
}

// A list that was replaced or whose subscription left while the worker was busy must never reach a
// view, and the callback must not fire for it.
TEST(EngineComposer, WhileAListIsResolvedOnlyTheLatestOneIsEverShown) {
  ComposerRig rig;
  int resolved = 0;
  rig.composer.setResolved([&resolved] { ++resolved; });
  // Both are shown empty first, so the long lists that follow are replacements and go to a worker.
  rig.subscriptions = composerSnapshot({source("A"), source("B")});
  rig.compose();

  // Replaced again before the worker is done, then the other subscription goes
  // while its own list is resolved.
  rig.subscriptions = composerSnapshot(
      {source("A", bigNodeList(QStringLiteral("old"), 3000, QStringLiteral("1 GB"))),
       source("B", bigNodeList(QStringLiteral("gone"), 3000))});
  // Hands both first lists over; the next snapshot makes them stale before the loop has turned.
  rig.compose();
  rig.subscriptions = composerSnapshot({source("A", bigNodeList(QStringLiteral("new"), 3000, QStringLiteral("2 GB")))});
  const EngineState waiting = rig.compose();
  ASSERT_EQ(waiting.subscriptions.size(), 1);
  // The new list waits as well, and nothing of the old one is shown in its place.
  EXPECT_TRUE(waiting.subscriptions[0].nodes.isEmpty());

  ASSERT_TRUE(vantor::test::spinUntil([&] { return !rig.composer.resolving(); }, 60000));
  // Three lists were asked for in all, but only one was still wanted when its names were ready.
  EXPECT_EQ(resolved, 1);
  const EngineState shown = rig.compose();
  ASSERT_EQ(shown.subscriptions.size(), 1);
  ASSERT_EQ(shown.subscriptions[0].nodes.size(), 3000);
  EXPECT_EQ(shown.subscriptions[0].nodes[0].tag, "new-0");
  // The old list said 1 GB and the new one says 2 GB, so this catches a figure left over from the
  // old list.
  EXPECT_EQ(shown.subscriptions[0].remainingGb, 2.0);
  EXPECT_FALSE(rig.composer.resolving());
}
