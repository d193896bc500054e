/*
 * Drives the engine publisher with fake services and checks what it sends out: engine states,
 * latency views, tray models, corrected preferences and reload requests. The rig forwards the
 * fakes' snapshot streams to the publisher's handlers, so a test publishes a snapshot on a fake
 * and then reads the lists the rig has recorded. Composer, region resolver and presentation rules
 * are the real ones, so the names and flags expected here are computed. Tests that count reloads
 * drain the event loop first, so that posted work is counted too.
 */
#include <gtest/gtest.h>

#include "core/engine/default_presentation_rules.h"
#include "core/engine/engine_composer.h"
#include "core/engine/engine_publisher.h"
#include "core/runtime/default_user_facing_messages.h"
#include "core/selection/default_region_resolver.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_desktop_shell.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_latency_service.h"
#include "support/fakes/fake_subscription_repository.h"
#include "support/records.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// Source A and the merged view get the same nodes and outbounds. Changing just the text, say
// "[1,2]" to "[1,3]", gives a changed configuration over unchanged nodes. No tag is selected
// unless the test sets one.
SubscriptionsSnapshot publisherSnapshot(QList<NodeEntry> nodes, QString outbounds) {
  SubscriptionsSnapshot s;
  SubscriptionSource src = source("A", nodes);
  src.outboundsJson = outbounds;
  s.sources = {src};
  s.merged.nodes = nodes;
  s.merged.outboundsJson = outbounds;
  return s;
}

// Declaration order matters: the publisher is built from the members above it, and the
// subscriptions come last so that they are destroyed first, while the lists and the publisher
// their callbacks touch still exist. The lambdas capture `this`, so a rig must not be copied or
// moved.
struct PublisherRig {
  std::shared_ptr<DefaultRegionResolver> regions = std::make_shared<DefaultRegionResolver>();
  DefaultUserFacingMessages messages;
  DefaultPresentationRules presentation;
  EngineComposer composer{regions, messages, presentation};
  FakeClock clock;
  FakeSubscriptionRepository repository;
  FakeLatencyService latency;
  FakeConnectionService connection;
  FakeDesktopShell shell;
  FakeDiagnosticLog log;
  AppPreferences prefs;
  QList<AppPreferences> written;
  std::optional<QString> engineNote;
  bool started = true;
  QList<QList<SubscriptionSource>> handedToNotifications;
  EnginePublisher publisher{composer, repository, latency, connection, shell, log, clock,
                            EnginePublisherPorts{
                                .prefs = [this] { return prefs; },
                                .setPrefs =
                                    [this](AppPreferences p) {
                                      prefs = p;
                                      written.append(p);
                                    },
                                .rules = [] { return QList<UserRule>{}; },
                                .removingIds = [] { return QSet<QString>{}; },
                                .engineNote = [this] { return engineNote; },
                                .clearEngineNote = [this] { engineNote.reset(); },
                                .notificationsBlockedBySystem = [] { return false; },
                                .started = [this] { return started; },
                                .subscriptionsChanged =
                                    [this](QList<SubscriptionSource> s) { handedToNotifications.append(s); },
                            }};
  QList<EngineState> states;
  QList<LatencyView> views;
  // For each state, how many tray models had already gone out when it arrived. This is what proves
  // the order of state and tray, which the two lists of results alone could not show.
  QList<qsizetype> traysPushedWhenStateArrived;
  Subscription s1 = publisher.states().subscribe([this](const EngineState& s) {
    states.append(s);
    traysPushedWhenStateArrived.append(shell.pushedModels.size());
  });
  Subscription s2 = publisher.latencyViews().subscribe([this](const LatencyView& v) { views.append(v); });
  // The handlers are called from here, not by the publisher itself; without these three forwards a
  // snapshot published on a fake would change nothing.
  Subscription s3 = latency.snapshots().subscribe([this](const LatencySnapshot& s) { publisher.onLatency(s); });
  Subscription s4 =
      connection.snapshots().subscribe([this](const ConnectionSnapshot& s) { publisher.onConnectionChanged(s); });
  Subscription s5 =
      repository.snapshots().subscribe([this](const SubscriptionsSnapshot& s) { publisher.onSubscriptionsChanged(s); });
};

}  // namespace

TEST(EnginePublisher, ALatencyTableChangePublishesOnlyTheLatencyView) {
  PublisherRig rig;
  rig.repository.publish(publisherSnapshot({node("a1")}, "[{}]"));
  ASSERT_EQ(rig.states.size(), 1);
  ASSERT_EQ(rig.views.size(), 1);

  // The remembered values are set on the service because the latency snapshot does not carry them;
  // the view has to fetch them when it is built.
  rig.latency.rememberedValues = {{"b1", 200}};
  rig.latency.publish(LatencySnapshot{{}, {{"a1", 80}}});
  EXPECT_EQ(rig.states.size(), 1);
  ASSERT_EQ(rig.views.size(), 2);
  EXPECT_EQ(rig.views.last().results, (QMap<QString, int>{{"a1", 80}}));
  EXPECT_EQ(rig.views.last().remembered, (QMap<QString, int>{{"b1", 200}}));
  EXPECT_EQ(rig.publisher.latencyView(), rig.views.last());

  // A round differs from a mere table change: it also alters a card's testing flag, which is part
  // of the state. So the states go from 1 to 2 and the views from 2 to 3.
  rig.latency.publish(LatencySnapshot{LatencyRoundState{.requestedBy = QStringLiteral("A")}, {{"a1", 80}}});
  ASSERT_EQ(rig.states.size(), 2);
  EXPECT_TRUE(rig.states.last().subscriptions.at(0).testing);
  EXPECT_EQ(rig.views.size(), 3);
  EXPECT_TRUE(rig.views.last().testingAll);
}

TEST(EnginePublisher, TheTrayGetsAModelOnlyWhenItChangesAndAfterTheState) {
  PublisherRig rig;
  rig.repository.publish(publisherSnapshot({node("a1", QStringLiteral("🇯🇵 东京"))}, "[{}]"));
  // Publishes again with nothing changed. The state goes out a second time, but the tray model
  // equals the last one and is held back.
  rig.publisher.publish();
  ASSERT_EQ(rig.shell.pushedModels.size(), 1);
  EXPECT_EQ(rig.shell.pushedModels[0], (TrayModel{TrayConnStatus::stopped, true, QStringLiteral("东京")}));

  ConnectionSnapshot connecting;
  connecting.phase = ConnectionLayerPhase::connecting;
  rig.connection.publish(connecting);
  ASSERT_EQ(rig.shell.pushedModels.size(), 2);
  EXPECT_EQ(rig.shell.pushedModels[1].connStatus, TrayConnStatus::starting);
  // Listeners saw each state before its tray model went out.
  EXPECT_EQ(rig.traysPushedWhenStateArrived, (QList<qsizetype>{0, 1, 1}));
}

TEST(EnginePublisher, ConnectionSnapshotsClearTheNoteAndCorrectTheMode) {
  PublisherRig rig;
  rig.engineNote = QStringLiteral("当前没有网络连接。");
  ConnectionSnapshot off;
  rig.connection.publish(off);
  EXPECT_EQ(rig.states.last().failureText, QStringLiteral("当前没有网络连接。"));
  EXPECT_TRUE(rig.written.isEmpty());

  ConnectionSnapshot connecting;
  connecting.phase = ConnectionLayerPhase::connecting;
  // A mode that differs from the stored one is taken over into the preferences with a single
  // write, and the correction is logged.
  connecting.desiredMode = RoutingMode::global;
  rig.connection.publish(connecting);
  EXPECT_EQ(rig.engineNote, std::nullopt);
  EXPECT_EQ(rig.prefs.routingMode, RoutingMode::global);
  EXPECT_EQ(rig.written.size(), 1);
  EXPECT_TRUE(rig.log.contains("[INFO] engine: routing mode corrected by the connection layer: global"));
  EXPECT_EQ(rig.states.last().phase, DisplayPhase::connecting);
}

TEST(EnginePublisher, SubscriptionChangesReloadOnlyWhenOutboundsOrTargetMoveAfterStartUp) {
  PublisherRig rig;
  rig.started = false;
  rig.repository.publish(publisherSnapshot({node("a1"), node("a2")}, "[1,2]"));
  drainPostedWork();
  EXPECT_EQ(rig.connection.script.reload.calls(), 0);  // before start-up adopted the tunnel

  rig.started = true;
  SubscriptionsSnapshot same = publisherSnapshot({node("a1"), node("a2")}, "[1,2]");
  // A running refresh changes what is shown but neither the outbounds nor the target, so the
  // tunnel is left alone.
  same.refreshing = {"A"};
  rig.repository.publish(same);
  drainPostedWork();
  EXPECT_EQ(rig.connection.script.reload.calls(), 0);

  SubscriptionsSnapshot otherTarget = same;
  otherTarget.selectedTag = QStringLiteral("a2");
  rig.repository.publish(otherTarget);
  // This snapshot has no selected tag, so the target goes back from a2 to a1 while the outbounds
  // change as well. Both moves together cost one reload.
  rig.repository.publish(publisherSnapshot({node("a1"), node("a2")}, "[1,3]"));
  drainPostedWork();
  EXPECT_EQ(rig.connection.script.reload.args(),
            (QList<ReloadTrigger>{ReloadTrigger::subscriptionsChanged, ReloadTrigger::subscriptionsChanged}));
  // Four snapshots, four states and four hand-overs: neither depends on start-up or on whether a
  // reload was needed.
  EXPECT_EQ(rig.handedToNotifications.size(), 4);
  EXPECT_EQ(rig.states.size(), 4);
}

TEST(EnginePublisher, ABigListResolvedOnAWorkerIsPublishedOnceReady) {
  PublisherRig rig;
  rig.started = false;
  // An import's card comes before its servers.
  rig.repository.publish(publisherSnapshot({}, "[]"));
  QList<NodeEntry> nodes;
  for (int i = 0; i < 2000; ++i) nodes << node(QStringLiteral("n%1").arg(i), QStringLiteral("🇯🇵 东京 %1").arg(i));
  rig.repository.publish(publisherSnapshot(nodes, "[{}]"));
  // The second state goes out at once but still shows the card without servers, since the names
  // and flags of 2000 nodes are not resolved yet. The third state brings them.
  ASSERT_EQ(rig.states.size(), 2);
  EXPECT_TRUE(rig.states.last().subscriptions.at(0).nodes.isEmpty());

  ASSERT_TRUE(spinUntil([&] { return rig.states.size() > 2; }, 60000));
  ASSERT_EQ(rig.states.size(), 3);
  const QList<NodeView>& shown = rig.states.last().subscriptions.at(0).nodes;
  ASSERT_EQ(shown.size(), 2000);
  EXPECT_EQ(shown[1999], (NodeView{"n1999", QStringLiteral("东京 1999"), QStringLiteral("jp")}));
  EXPECT_EQ(rig.publisher.state().subscriptions.at(0).nodes, shown);
}
