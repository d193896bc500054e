/*
 * Checks adding, editing, refreshing and above all removing subscriptions. A removal has two
 * halves: the call itself marks the id, hides the subscription and publishes, and an asynchronous
 * part then disconnects if needed, deletes, forgets latencies and picks a new node. The id stays
 * in `removingIds()` until that part ends, so tests wait for the set to become empty. One rig runs
 * the commands with a real publisher to see what the user would see; the other leaves it out for
 * large lists and worker timing.
 */
#include <gtest/gtest.h>

#include "core/engine/default_presentation_rules.h"
#include "core/engine/engine_composer.h"
#include "core/engine/engine_config_host.h"
#include "core/engine/engine_publisher.h"
#include "core/engine/engine_subscription_commands.h"
#include "core/model/vantor_failure.h"
#include "core/runtime/default_user_facing_messages.h"
#include "core/selection/default_region_resolver.h"
#include "core/selection/default_selection_policy.h"
#include "support/event_loop.h"
#include "support/failure_of.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_desktop_shell.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_latency_service.h"
#include "support/fakes/fake_subscription_repository.h"
#include "support/held_workers.h"
#include "support/records.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// Sets name and link explicitly because a node's fingerprint depends on them, not just on its tag.
NodeEntry linkedEntry(const QString& tag, const QString& name, const QString& link) { return NodeEntry{tag, name, link}; }

// Two complete subscriptions A (a1, a2) and B (b1); `selected` is the repository's selection.
SubscriptionsSnapshot twoSubscriptions(std::optional<QString> selected) {
  SubscriptionsSnapshot s;
  SubscriptionSource a = source("A", {linkedEntry("a1", "东京 01", "vless://a1"), linkedEntry("a2", "大阪 02", "vless://a2")});
  SubscriptionSource b = source("B", {linkedEntry("b1", "香港 01", "vless://b1")});
  a.outboundsJson = QStringLiteral("[1,2]");
  b.outboundsJson = QStringLiteral("[3]");
  s.sources = {a, b};
  // A's nodes come first, so a1 is the connection target when nothing is selected. Several removal
  // cases rest on this order.
  s.merged.nodes = a.nodes + b.nodes;
  s.merged.outboundsJson = QStringLiteral("[1,2,3]");
  s.selectedTag = std::move(selected);
  return s;
}

// The commands over the real composer and publisher, so that what the user
// would see is read from the published states.
struct SubscriptionRig {
  std::shared_ptr<DefaultRegionResolver> regions = std::make_shared<DefaultRegionResolver>();
  DefaultUserFacingMessages messages;
  DefaultPresentationRules presentation;
  EngineComposer composer{regions, messages, presentation};
  DefaultSelectionPolicy selection;
  FakeClock clock;
  FakeSubscriptionRepository repository;
  FakeLatencyService latency;
  FakeConnectionService connection;
  FakeDesktopShell shell;
  FakeDiagnosticLog log;
  AppPreferences prefs;
  QList<AppPreferences> written;
  // Commands and publisher need each other: the publisher asks for `removingIds()`, and the
  // commands publish through the publisher. The pointer breaks the circle. It is null until the
  // constructor body has run, so nothing may be published before that.
  std::unique_ptr<EngineSubscriptionCommands> commands;
  // `started` stays false, so the snapshots published here do not make the publisher ask for
  // reloads that would blur what the commands themselves do.
  EnginePublisher publisher{composer, repository, latency, connection, shell, log, clock,
                            EnginePublisherPorts{
                                .prefs = [this] { return prefs; },
                                .setPrefs = [this](AppPreferences p) { setPrefs(p); },
                                .rules = [] { return QList<UserRule>{}; },
                                .removingIds = [this] { return commands->removingIds(); },
                                .engineNote = [] { return std::optional<QString>(); },
                                .clearEngineNote = [] {},
                                .notificationsBlockedBySystem = [] { return false; },
                                .started = [] { return false; },
                                .subscriptionsChanged = [](QList<SubscriptionSource>) {},
                            }};
  QList<EngineState> states;
  Subscription s1 = publisher.states().subscribe([this](const EngineState& s) { states.append(s); });
  Subscription s2 =
      repository.snapshots().subscribe([this](const SubscriptionsSnapshot& s) { publisher.onSubscriptionsChanged(s); });

  explicit SubscriptionRig(std::optional<QString> selected = QStringLiteral("a1")) {
    commands = std::make_unique<EngineSubscriptionCommands>(
        repository, connection, latency, selection, log,
        EngineSubscriptionPorts{
            .prefs = [this] { return prefs; },
            .setPrefs = [this](AppPreferences p) { setPrefs(p); },
            .shownSelectedTag = [this] { return publisher.state().selectedTag; },
            .publish = [this] { publisher.publish(); },
        });
    // Goes through the repository's stream and not straight into its current value, so that the
    // publisher composes a first state and has a selected tag to show. The commands must exist by
    // now, because composing asks them for the ids under removal.
    repository.publish(twoSubscriptions(std::move(selected)));
    // Drops the state from the set-up, so that a test counts from zero.
    states.clear();
  }

  void setPrefs(const AppPreferences& p) {
    prefs = p;
    written.append(p);
  }
  void setPhase(ConnectionLayerPhase phase) {
    // Starts from the current snapshot so that just the phase changes and the other fields keep
    // their values.
    ConnectionSnapshot s = connection.snapshot();
    s.phase = phase;
    connection.publish(s);
  }
  static QStringList idsOf(const EngineState& state) {
    QStringList ids;
    for (const SubscriptionView& view : state.subscriptions) ids << view.id;
    return ids;
  }
};

}  // namespace

// The commands alone over a repository holding `snapshot`: no publisher; the
// shown selection is the repository's.
struct BareCommandsRig {
  FakeSubscriptionRepository repository;
  FakeConnectionService connection;
  FakeLatencyService latency;
  DefaultSelectionPolicy selection;
  FakeDiagnosticLog log;
  std::unique_ptr<EngineSubscriptionCommands> commands;

  explicit BareCommandsRig(SubscriptionsSnapshot snapshot) {
    // Sets the current value without announcing it, since nothing here listens to the stream.
    repository.current = std::move(snapshot);
    commands = std::make_unique<EngineSubscriptionCommands>(
        repository, connection, latency, selection, log,
        EngineSubscriptionPorts{
            .prefs = [] { return AppPreferences{}; },
            .setPrefs = [](AppPreferences) {},
            .shownSelectedTag = [this] { return repository.current.selectedTag; },
            .publish = [] {},
        });
  }
};

TEST(EngineSubscriptionCommands, AddReturnsTheIdAtOnceAndStartsARefresh) {
  SubscriptionRig rig;
  const QString id = rig.commands->addSubscription(QStringLiteral("机场"), QStringLiteral("https://panel.test/s"));
  EXPECT_EQ(id, QStringLiteral("sub-1"));
  // The refresh has been requested by the time the id is returned, but the caller does not wait
  // for its result.
  EXPECT_EQ(rig.repository.refreshed, QStringList{id});

  // The repository's failure reaches the caller unchanged. No refresh follows, and the list stays
  // at three: A, B and the one added above.
  rig.repository.addFailure =
      std::make_exception_ptr(VantorFailure(FailureCode::duplicateSubscription, QStringLiteral("这条订阅已经添加过了")));
  const auto failure = failureOf<VantorFailure>([&] { rig.commands->addSubscription({}, QStringLiteral("x")); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), FailureCode::duplicateSubscription);
  EXPECT_EQ(rig.repository.refreshed.size(), 1);
  EXPECT_EQ(rig.repository.current.sources.size(), 3);
}

TEST(EngineSubscriptionCommands, OnlyANewAddressClearsTheResultsAndRefreshes) {
  SubscriptionRig rig;
  // Only the name changes here; the address counts as the one A already has. The nodes stay the
  // same, so their latency results remain valid and nothing needs fetching.
  rig.commands->editSubscription(QStringLiteral("A"), QStringLiteral("新名字"), QStringLiteral("https://example.com/A"));
  EXPECT_EQ(rig.latency.clearResultsCalls, 0);
  EXPECT_TRUE(rig.repository.refreshed.isEmpty());

  rig.commands->editSubscription(QStringLiteral("A"), QStringLiteral("新名字"), QStringLiteral("https://other.test/A"));
  EXPECT_EQ(rig.latency.clearResultsCalls, 1);
  EXPECT_EQ(rig.repository.refreshed, QStringList{"A"});
}

TEST(EngineSubscriptionCommands, ASubscriptionUnderRemovalCannotBeEditedOrRefreshed) {
  SubscriptionRig rig;
  rig.repository.removal.pushHeld();  // the removal stays in its asynchronous half
  rig.commands->removeSubscription(QStringLiteral("B"));
  // Lets the asynchronous half run up to the held deletion. B is still in the repository, so it is
  // the removal mark that must refuse the edit.
  drainPostedWork();
  ASSERT_TRUE(rig.commands->removingIds().contains("B"));

  const auto failure = failureOf<VantorFailure>(
      [&] { rig.commands->editSubscription(QStringLiteral("B"), QStringLiteral("x"), QStringLiteral("https://x.test")); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code(), FailureCode::subscriptionRemoved);
  EXPECT_EQ(failure->message(), QStringLiteral("这份订阅已被移除"));
  EXPECT_TRUE(rig.repository.edits.isEmpty());

  // A refresh of a subscription under removal is dropped quietly, whereas an edit fails: the user
  // typed something in that would otherwise be lost without a word.
  runTask(rig.commands->refreshSubscription(QStringLiteral("B")));
  EXPECT_TRUE(rig.repository.refreshed.isEmpty());
}

TEST(EngineSubscriptionCommands, RemovingTheConnectedSubscriptionStopsAndReselects) {
  SubscriptionRig rig;
  // Turned off so that the removal can be seen turning it on again. The chosen node disappears
  // with A, so a manual choice has nothing left to refer to.
  rig.prefs.automaticSelection = false;
  rig.setPhase(ConnectionLayerPhase::on);
  rig.states.clear();
  // Keeps the tunnel going down, which leaves time to look at the synchronous half by itself.
  auto down = rig.connection.script.disconnect.pushHeld();
  // A copy from before the removal: the fingerprints expected below need A's nodes, which the
  // repository no longer has by then.
  const SubscriptionsSnapshot before = rig.repository.current;

  rig.commands->removeSubscription(QStringLiteral("A"));
  // The synchronous half: gone from the published state, automatic selection on.
  ASSERT_EQ(rig.states.size(), 1);
  EXPECT_EQ(SubscriptionRig::idsOf(rig.states[0]), QStringList{"B"});
  EXPECT_EQ(rig.states[0].selectedTag, std::nullopt);
  EXPECT_TRUE(rig.prefs.automaticSelection);
  EXPECT_EQ(rig.commands->removalGeneration(), 1);
  EXPECT_EQ(rig.connection.script.disconnect.args(), QList<StopReason>{StopReason::removingSubscription});
  EXPECT_EQ(rig.repository.current.sources.size(), 2);  // not deleted before the tunnel is down

  down.complete(true);
  ASSERT_TRUE(spinUntil([&] { return rig.commands->removingIds().isEmpty(); }));
  EXPECT_EQ(rig.repository.removal.args(), QStringList{"A"});
  // With A gone, b1 is the one node left to pick, and the choice is written back to the
  // repository.
  EXPECT_EQ(rig.repository.selections, QStringList{"b1"});
  EXPECT_EQ(rig.latency.clearResultsCalls, 1);
  ASSERT_EQ(rig.latency.script.forgetRemembered.calls(), 1);
  // Latencies are forgotten by tag together with a fingerprint, so that a tag taken over by a
  // different node is not mistaken for the removed one.
  const QMap<QString, QString> forgotten = rig.latency.script.forgetRemembered.lastArg();
  EXPECT_EQ(forgotten.keys(), (QStringList{"a1", "a2"}));
  EXPECT_EQ(forgotten.value("a1"), EngineConfigHost::nodeFingerprint(before.merged.nodes[0]));
  // A later node under the same tag is another node unless name and link are the same.
  EXPECT_NE(forgotten.value("a1"), EngineConfigHost::nodeFingerprint(linkedEntry("a1", "东京 02", "vless://a1")));
  EXPECT_NE(forgotten.value("a1"), EngineConfigHost::nodeFingerprint(linkedEntry("a1", "东京 01", "vless://other")));
  EXPECT_EQ(SubscriptionRig::idsOf(rig.states.last()), QStringList{"B"});
  EXPECT_EQ(rig.states.last().selectedTag, QStringLiteral("b1"));
  EXPECT_TRUE(rig.log.lines().isEmpty());
}

TEST(EngineSubscriptionCommands, WhatARemovalHeldDecidesTheGenerationAndTheDisconnect) {
  struct Case {
    const char* what;
    std::optional<QString> selected;  // the repository's selection
    QStringList removed;
    qint64 generation;
  };
  // A holds a1, the first node and so the target, although nobody selected it; removing A
  // therefore raises the generation to 1. B holds neither selection nor target, and the generation
  // stays at 0.
  const Case cases[] = {
      // Nothing selected: A still holds the connection target (its first node).
      {"held only the target", std::nullopt, {"A"}, 1},
      {"held nothing", std::nullopt, {"B"}, 0},
  };
  for (const Case& c : cases) {
    SubscriptionRig rig(c.selected);
    rig.setPhase(ConnectionLayerPhase::on);
    for (const QString& id : c.removed) {
      rig.states.clear();
      rig.commands->removeSubscription(id);
      // Nothing to stop: the tap drops it and publishes that once.
      ASSERT_EQ(rig.states.size(), 1) << c.what;
      EXPECT_FALSE(SubscriptionRig::idsOf(rig.states[0]).contains(id)) << c.what;
      ASSERT_TRUE(spinUntil([&] { return rig.commands->removingIds().isEmpty(); })) << c.what;
    }
    EXPECT_EQ(rig.commands->removalGeneration(), c.generation) << c.what;
    // The phase is on in both cases and still nothing is disconnected: that takes a removed
    // selection, and here nothing is selected. For the same reason no replacement is picked.
    EXPECT_EQ(rig.connection.script.disconnect.calls(), 0) << c.what;
    EXPECT_TRUE(rig.repository.selections.isEmpty()) << c.what;
  }
}

TEST(EngineSubscriptionCommands, RemovingTheLastSubscriptionRaisesTheGenerationEvenWhenItHeldNothing) {
  SubscriptionRig rig;
  SubscriptionsSnapshot empty;
  // C has no nodes, so it holds neither a selection nor a target. What raises the generation is
  // that no subscription remains.
  empty.sources = {source("C")};
  rig.repository.publish(empty);
  rig.commands->removeSubscription(QStringLiteral("C"));
  EXPECT_EQ(rig.commands->removalGeneration(), 1);
  ASSERT_TRUE(spinUntil([&] { return rig.commands->removingIds().isEmpty(); }));
  EXPECT_TRUE(rig.repository.current.sources.isEmpty());
}

TEST(EngineSubscriptionCommands, ASecondRemovalOfTheSameIdDoesNothing) {
  SubscriptionRig rig;
  // Holds the deletion so that the first removal is still under way when the second request for B
  // arrives.
  auto written = rig.repository.removal.pushHeld();
  rig.commands->removeSubscription(QStringLiteral("B"));
  drainPostedWork();
  // Taken after the first removal has published, so any further state would come from the two
  // calls below: one for an id already marked, one for an id that does not exist.
  const qsizetype published = rig.states.size();
  rig.commands->removeSubscription(QStringLiteral("B"));
  rig.commands->removeSubscription(QStringLiteral("nope"));
  EXPECT_EQ(rig.states.size(), published);
  EXPECT_EQ(rig.repository.removal.calls(), 1);
  written.complete();
  ASSERT_TRUE(spinUntil([&] { return rig.commands->removingIds().isEmpty(); }));
  EXPECT_EQ(rig.repository.removal.calls(), 1);
}

TEST(EngineSubscriptionCommands, ALostWriteIsLoggedAndTheCleanUpStillRuns) {
  SubscriptionRig rig;
  // Fails the deletion itself. The subscription is already gone from what the user sees, so
  // latencies are still cleared and b1 is still selected; stopping here would leave a selection
  // that points into A.
  rig.repository.removal.pushFailure(std::runtime_error("disk full"));
  rig.commands->removeSubscription(QStringLiteral("A"));
  ASSERT_TRUE(spinUntil([&] { return rig.commands->removingIds().isEmpty(); }));
  EXPECT_TRUE(rig.log.contains("[ERROR] engine: remove subscription failed: disk full"));
  EXPECT_EQ(rig.latency.clearResultsCalls, 1);
  EXPECT_EQ(rig.latency.script.forgetRemembered.calls(), 1);
  EXPECT_EQ(rig.repository.selections, QStringList{"b1"});
  EXPECT_EQ(SubscriptionRig::idsOf(rig.states.last()), QStringList{"B"});
}

TEST(EngineSubscriptionCommands, AFailedDisconnectStopsTheRemovalAndShowsTheSubscriptionAgain) {
  SubscriptionRig rig;
  rig.setPhase(ConnectionLayerPhase::on);
  // The disconnect comes before the deletion, so a failure at this point leaves the repository
  // untouched. The removal is given up, the mark is taken off and the next state shows A again.
  rig.connection.script.disconnect.pushFailure(std::runtime_error("helper gone"));
  rig.commands->removeSubscription(QStringLiteral("A"));
  ASSERT_TRUE(spinUntil([&] { return rig.commands->removingIds().isEmpty(); }));
  EXPECT_TRUE(rig.log.contains("[ERROR] engine: remove subscription failed: helper gone"));
  EXPECT_EQ(rig.repository.removal.calls(), 0);
  EXPECT_EQ(rig.latency.clearResultsCalls, 0);
  EXPECT_EQ(SubscriptionRig::idsOf(rig.states.last()), (QStringList{"A", "B"}));
}

TEST(EngineSubscriptionCommands, TheNodeThatReplacesARemovedSelectionIsPickedOffTheLoop) {
  // A holds the selection; B has 1,200 Hong Kong nodes. While the pick waits for a
  // worker, B loses the node it will come back with (`lost`) or nothing.
  for (const bool lost : {false, true}) {
    SubscriptionsSnapshot s = twoSubscriptions(QStringLiteral("a1"));
    QList<NodeEntry> many;
    for (int i = 0; i < 1200; ++i) {
      many.append(linkedEntry(QStringLiteral("b%1").arg(i), QStringLiteral("香港 %1").arg(i), QStringLiteral("vless://b%1").arg(i)));
    }
    s.sources[1].nodes = NodeList(many);
    s.merged.nodes = s.sources[0].nodes + s.sources[1].nodes;
    BareCommandsRig rig(s);
    FakeSubscriptionRepository& repository = rig.repository;
    FakeLatencyService& latency = rig.latency;
    EngineSubscriptionCommands& commands = *rig.commands;
    // The fingerprints of the tap's list are taken on a worker first; the pick follows
    // the forgetting of their latencies, by when every worker is taken.
    Completer<void> forgotten = latency.script.forgetRemembered.pushHeld();
    commands.removeSubscription(QStringLiteral("A"));
    ASSERT_TRUE(spinUntil([&] { return latency.script.forgetRemembered.calls() == 1; }, 60000)) << lost;
    // Must come after the fingerprints: with the workers taken earlier, the removal would not get
    // as far as the pick. From here on, a pick made without a worker would show up as a selection.
    HeldWorkers held;
    ASSERT_TRUE(held.holding());
    forgotten.complete();
    drainPostedWork();
    EXPECT_TRUE(repository.selections.isEmpty()) << "picked on the loop; lost " << lost;
    if (lost) {
      SubscriptionsSnapshot next = repository.current;
      // A has been deleted by now, so B is at index 0 where it was at 1 before. Leaving out the
      // first entry removes b0, the node the pick will return.
      next.sources[0].nodes = NodeList(many.mid(1));
      next.merged.nodes = next.sources[0].nodes;
      repository.publish(next);
    }
    held.release();
    ASSERT_TRUE(spinUntil([&] { return commands.removingIds().isEmpty(); }, 60000)) << lost;
    // With B unchanged the pick b0 is stored. When b0 has gone in the meantime, the stored
    // selection is b1, the first node still there, so a result from an outdated list is not kept.
    EXPECT_EQ(repository.selections, QStringList{lost ? QStringLiteral("b1") : QStringLiteral("b0")});
    EXPECT_TRUE(rig.log.lines().isEmpty()) << lost;
  }
}

TEST(EngineSubscriptionCommands, FingerprintsBelongToTheFirstSubscriptionHoldingTheTag) {
  SubscriptionsSnapshot s = twoSubscriptions(std::nullopt);
  s.sources[1].nodes = NodeList{linkedEntry("a2", "大阪 02", "vless://a2")} + s.sources[1].nodes;  // a stale duplicate in B
  // a2 is in both subscriptions but belongs to A, which comes first. Removing B must therefore
  // leave a2's latency alone, and B's list has just b1.
  EXPECT_EQ(EngineSubscriptionCommands::fingerprintsOf(s, "B").keys(), QStringList{"b1"});
  EXPECT_EQ(EngineSubscriptionCommands::fingerprintsOf(s, "A").keys(), (QStringList{"a1", "a2"}));
  // An id that no source has gives an empty map, not an error.
  EXPECT_TRUE(EngineSubscriptionCommands::fingerprintsOf(s, "C").isEmpty());
}

TEST(EngineSubscriptionCommands, TheRemovedNodesAreFingerprintedOffTheLoop) {
  // 1,200 nodes with 24 KB links: a digest of 29 MB.
  SubscriptionsSnapshot s = twoSubscriptions(std::nullopt);
  QList<NodeEntry> many;
  // Long links make the fingerprinting costly enough that doing it on the event loop would block
  // the interface noticeably.
  const QString padding(24 * 1024, u'x');
  for (int i = 0; i < 1200; ++i) {
    const QString tag = QStringLiteral("c%1").arg(i);
    many.append(linkedEntry(tag, QStringLiteral("新加坡 %1").arg(i), QStringLiteral("vless://%1?").arg(tag) + padding));
  }
  SubscriptionSource c = source("C", many);
  c.outboundsJson = QStringLiteral("[4]");
  s.sources.append(c);
  s.merged.nodes += c.nodes;

  // Worked out before the removal, while C's nodes are still in the snapshot, and compared at the
  // end with what the worker produced.
  const QMap<QString, QString> expected = EngineSubscriptionCommands::fingerprintsOf(s, "C");

  BareCommandsRig rig(s);
  FakeLatencyService& latency = rig.latency;
  EngineSubscriptionCommands& commands = *rig.commands;
  // With every worker taken, the fingerprints wait for one while the loop goes idle.
  HeldWorkers held;
  ASSERT_TRUE(held.holding());
  commands.removeSubscription(QStringLiteral("C"));
  drainPostedWork();
  // The removal is under way but waiting: C is marked, and the latency service has not been
  // called, as it needs the fingerprints first.
  EXPECT_EQ(commands.removingIds(), QSet<QString>{QStringLiteral("C")});
  EXPECT_EQ(latency.script.forgetRemembered.calls(), 0) << "fingerprinted on the loop";
  held.release();
  ASSERT_TRUE(spinUntil([&] { return commands.removingIds().isEmpty(); }, 60000));
  ASSERT_EQ(latency.script.forgetRemembered.calls(), 1);
  EXPECT_EQ(latency.script.forgetRemembered.lastArg(), expected);
}
