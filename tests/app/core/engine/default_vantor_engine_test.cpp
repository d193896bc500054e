/*
 * Runs a real DefaultVantorEngine on fakes and checks what it publishes, logs, stores and passes
 * on. EngineRig holds the fakes; build() hands the engine factories that return fake services and
 * record how to reach them, and start() runs start-up to its end. Preferences, subscriptions and
 * stored state go into the fakes before build() or start(), because the engine reads them there.
 * Work may also finish later on the event loop, so the tests wait for results with spinUntil and
 * call drainPostedWork before asserting that something did not happen.
 */
#include <gtest/gtest.h>

#include "core/engine/default_update_scheduler.h"
#include "core/engine/default_vantor_engine.h"
#include "core/engine/engine_config_host.h"
#include "core/model/vantor_failure.h"
#include "core/selection/group_auto_selector.h"
#include "core/selection/launch_auto_selector.h"
#include "core/storage/default_preferences_store.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_app_link_source.h"
#include "support/fakes/fake_clock_calibrator.h"
#include "support/fakes/fake_connection_checker.h"
#include "support/fakes/fake_connection_service.h"
#include "support/fakes/fake_desktop_shell.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_file_handoff.h"
#include "support/fakes/fake_http_transport.h"
#include "support/fakes/fake_latency_service.h"
#include "support/fakes/fake_local_notifier.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_ruleset_installer.h"
#include "support/fakes/fake_state_store.h"
#include "support/fakes/fake_subscription_fetcher.h"
#include "support/fakes/fake_subscription_repository.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/fakes/fake_update_scheduler.h"
#include "support/records.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// The engine over fakes of everything it is given and everything it builds.
struct EngineRig {
  // Declaration order matters: keyValues is built from storage and log, and preferences from
  // keyValues, so each must follow what it uses. The engine comes after all the fakes it is given
  // and is therefore destroyed before them.
  FakeClock clock;
  FakeAppLinkSource links;
  FakeSubscriptionFetcher fetcher;
  FakeFileHandoff handoff;
  FakeHttpTransport transport;
  FakeDiagnosticLog log;
  std::shared_ptr<FakePlatformPreferences> storage = std::make_shared<FakePlatformPreferences>();
  SharedPreferencesKeyValueStore keyValues{storage, log};
  DefaultPreferencesStore preferences{keyValues};
  FakeLocalNotifier notifier;
  FakeRulesetInstaller rulesets;
  FakeDesktopShell shell;
  FakeStateStore stateStore;
  FakeSubscriptionRepository repository;
  FakeTunnelPlatform platform;

  // What the engine built, owned by it.
  FakeClockCalibrator* calibrator = nullptr;
  // These pointers are null until the engine calls the matching factory during construction. They
  // do not own anything and dangle once engine is destroyed, so a test may script a service only
  // between build() and the end of the rig.
  FakeConnectionService* connection = nullptr;
  FakeLatencyService* latency = nullptr;
  FakeUpdateScheduler* scheduler = nullptr;
  // The callbacks and period the engine passed to its factories, kept so that a test can call them
  // as the scheduler or the latency service would. An empty optional means the factory has not
  // run, which is why tests assert on it before dereferencing.
  std::optional<UpdateSchedulerPorts> schedulerPorts;
  std::optional<std::chrono::seconds> schedulerPeriod;
  std::optional<RetestOnePorts> latencyPorts;

  // Created by build() and not with the rig, because the constructor already reads preferences and
  // subscriptions: a test has to store them first.
  std::unique_ptr<DefaultVantorEngine> engine;
  QList<EngineState> states;
  QList<EngineEvent> events;
  int userDisconnects = 0;
  // Declared last, so the subscriptions are destroyed before the engine and before the lists their
  // callbacks append to.
  std::vector<Subscription> listeners;

  EngineRig() {
    // Windows is the default for every test; one that needs another capability changes caps before
    // build().
    platform.caps = TunnelCapabilities::windows();
    // The platform knows only the kernel version and the platform name. Its first two fields stay
    // empty, so a test can tell which side supplied each part of the merged AppInfo.
    platform.script.appInfo.setFallback(AppInfo{{}, {}, QStringLiteral("1.10.0"), QStringLiteral("windows")});
  }

  // Runs the write to completion, so a build() that follows finds the values in the store.
  void setPrefs(const AppPreferences& prefs) { runTask(preferences.write(prefs)); }

  // Call once per rig: a second call would replace the engine and the recorded pointers while the
  // listeners of the first remain in the list.
  DefaultVantorEngine& build() {
    EngineParts parts{
        .calibrator =
            [this] {
              // The raw pointer is taken before the return, since returning moves ownership to the
              // engine. The other factories that record a service follow the same order.
              auto made = std::make_unique<FakeClockCalibrator>();
              calibrator = made.get();
              return made;
            },
        .connection =
            [this](ConnectionServiceInputs) {
              auto made = std::make_unique<FakeConnectionService>();
              connection = made.get();
              return made;
            },
        .latency =
            [this](LatencyServiceInputs inputs) {
              // Only the ports are kept from the inputs; they call back into the engine and are
              // usable only while it lives.
              latencyPorts = inputs.ports;
              auto made = std::make_unique<FakeLatencyService>();
              latency = made.get();
              return made;
            },
        .checker = [](ConnectionCheckerInputs) { return std::make_unique<FakeConnectionChecker>(); },
        .scheduler =
            [this](std::optional<std::chrono::seconds> period, UpdateSchedulerPorts ports) {
              schedulerPeriod = period;
              schedulerPorts = std::move(ports);
              auto made = std::make_unique<FakeUpdateScheduler>();
              scheduler = made.get();
              return made;
            },
    };
    engine = std::make_unique<DefaultVantorEngine>(
        EngineServices{
            .appInfo = AppInfo{QStringLiteral("0.3.5"), QStringLiteral("14"), {}, QStringLiteral("windows")},
            .links = links,
            .fetcher = fetcher,
            .handoff = handoff,
            .transport = transport,
            .keyValues = keyValues,
            .log = log,
            .clock = clock,
            .notifier = notifier,
            .preferences = preferences,
            .rulesets = rulesets,
            .shell = shell,
            .stateStore = stateStore,
            .repository = repository,
            .platform = platform,
        },
        std::move(parts));
    // The listeners attach after the constructor returns and before start(), so they hear
    // everything start-up publishes.
    listeners.push_back(engine->states().subscribe([this](const EngineState& s) { states.append(s); }));
    listeners.push_back(engine->events().subscribe([this](const EngineEvent& e) { events.append(e); }));
    listeners.push_back(engine->userDisconnects().subscribe([this](const UserDisconnect&) { ++userDisconnects; }));
    return *engine;
  }

  // Returns when the start task is done. Chores that start-up sets going without awaiting them may
  // still be pending, so tests spin for their log lines and writes.
  void start() { runTask(engine->start()); }

  // Two connectable nodes in one subscription, the first selected.
  void holdSubscriptions(bool autoUpdate = false) {
    // Assigns repository.current directly and publishes nothing, so the engine sees the data at
    // its next read and no listener is told of a change.
    SubscriptionsSnapshot snapshot;
    SubscriptionSource a =
        test::source(QStringLiteral("A"), {test::node(QStringLiteral("a1")), test::node(QStringLiteral("a2"))});
    // With autoUpdate false the source is not owed a metadata backfill, which keeps the backfill
    // out of tests about other things.
    a.autoUpdate = autoUpdate;
    // Stamped with the fake clock's present time, so the source is not due for a refresh by age.
    a.lastRefreshedAt = timeFromEpochMs(clock.wallMs());
    snapshot.sources = {a};
    snapshot.merged.nodes = a.nodes;
    snapshot.merged.outboundsJson = QStringLiteral("[]");
    snapshot.selectedTag = QStringLiteral("a1");
    repository.current = snapshot;
  }

  qsizetype lineIndex(const QString& needle) const { return log.lines().indexOf(needle); }
};

}  // namespace

// The constructor must load stored preferences and the current selection into state() while
// staying silent towards listeners and the tray.
TEST(DefaultVantorEngine, ConstructionComposesWithoutPublishing) {
  EngineRig rig;
  AppPreferences prefs;
  prefs.tunnelMethod = TunnelMethod::tun;
  rig.setPrefs(prefs);
  rig.holdSubscriptions();
  DefaultVantorEngine& engine = rig.build();
  // Flushes anything the constructor posted; without this a late publication would slip past the
  // emptiness checks below.
  drainPostedWork();

  EXPECT_TRUE(rig.states.isEmpty());
  EXPECT_TRUE(rig.shell.pushedModels.isEmpty());
  EXPECT_EQ(engine.state().selectedTag, QStringLiteral("a1"));
  EXPECT_EQ(engine.state().prefs.tunnelMethod, TunnelMethod::tun);
  // The scheduler is asked to tick every 900 seconds, that is every 15 minutes.
  EXPECT_EQ(rig.schedulerPeriod, std::chrono::seconds(900));
  EXPECT_TRUE(engine.retestSupported());
}

// Holds start-up at the point where it takes over the tunnel's present state, to show what happens
// before and after it. The first state may go out only afterwards, otherwise listeners would be
// shown a tunnel status that has not been read yet.
TEST(DefaultVantorEngine, StartMergesTheIdentityAndPublishesOnceTheTunnelIsAdopted) {
  EngineRig rig;
  DefaultVantorEngine& engine = rig.build();
  // Queued before start() so that the engine's first refreshFromSystem call finds the held answer
  // and stops there.
  Completer<void> adopted = rig.connection->script.refreshFromSystem.pushHeld();
  TaskWatch<void> first = watch(engine.start());
  // A second start() while the first is under way must join it. Both tasks finish, yet the call
  // counts at the end stay at one.
  TaskWatch<void> second = watch(engine.start());
  // One recorded call proves start-up has reached the held step, so the checks that follow look at
  // a known point in the sequence.
  ASSERT_TRUE(spinUntil([&] { return rig.connection->script.refreshFromSystem.calls() == 1; }));

  // 0.3.5 and 14 come from EngineServices, 1.10.0 from the platform: the kernel version fills the
  // field the engine was given empty.
  EXPECT_EQ(engine.appInfo(), (AppInfo{"0.3.5", "14", "1.10.0", "windows"}));
  EXPECT_TRUE(rig.log.contains("[INFO] engine: start: windows 0.3.5 kernel 1.10.0"));
  EXPECT_TRUE(rig.states.isEmpty());
  // The scheduler also waits for the tunnel, so no periodic refresh can run against a half-started
  // engine.
  EXPECT_EQ(rig.scheduler->starts, 0);

  adopted.complete();
  ASSERT_TRUE(spinUntil([&] { return first.isDone() && second.isDone(); }));
  EXPECT_FALSE(first.failed());
  EXPECT_FALSE(second.failed());
  EXPECT_EQ(rig.platform.script.appInfo.calls(), 1);
  EXPECT_EQ(rig.connection->script.refreshFromSystem.calls(), 1);
  // Exactly one state for the whole of start-up, not one for each step.
  EXPECT_EQ(rig.states.size(), 1);
  EXPECT_EQ(rig.scheduler->starts, 1);
  EXPECT_EQ(rig.links.script.takeLaunchUrl.calls(), 1);
}

TEST(DefaultVantorEngine, AKernelVersionIsLoggedOnlyWhenKnown) {
  EngineRig rig;
  // The platform gives an app version but no kernel version or platform name. The engine keeps its
  // own 0.3.5 over 9.9.9, and an empty platform answer does not erase "windows".
  rig.platform.script.appInfo.setFallback(AppInfo{QStringLiteral("9.9.9"), {}, {}, {}});
  DefaultVantorEngine& engine = rig.build();
  rig.start();
  EXPECT_TRUE(rig.log.lines().contains("[INFO] engine: start: windows 0.3.5"));
  EXPECT_EQ(engine.appInfo().platform, QStringLiteral("windows"));
}

// Connecting at launch and choosing the fastest node at launch exclude each other: the table
// checks that at most one of them acts.
TEST(DefaultVantorEngine, AutoConnectOnLaunch) {
  struct Case {
    const char* name;
    bool autoConnect;
    bool target;
    bool connects;
    bool selectorRuns;
  };
  // Columns are autoConnect, target, connects, selectorRuns. Auto connect with a selected node
  // connects and leaves the selector out; without a node neither acts; with auto connect off the
  // selector gets its turn.
  const Case cases[] = {
      {"on with a target", true, true, true, false},
      {"on without a target", true, false, false, false},
      {"off", false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig;
    AppPreferences prefs;
    prefs.autoConnect = c.autoConnect;
    rig.setPrefs(prefs);
    // The target is the selected node a1; without this call the repository has no subscription to
    // connect to.
    if (c.target) rig.holdSubscriptions();
    rig.build();
    rig.start();
    // Lets posted work run first, since several rows assert that a log line or a call is absent.
    drainPostedWork();
    EXPECT_EQ(rig.log.contains("[INFO] engine: auto connect on launch"), c.connects);
    // Comparing the whole argument list checks the reason and the count together: one connect, or
    // none.
    EXPECT_EQ(rig.connection->script.connect.args(),
              c.connects ? QList<StartReason>{StartReason::autoConnectOnLaunch} : QList<StartReason>{});
    EXPECT_EQ(rig.log.contains("launch-select"), c.selectorRuns);
  }
}

TEST(DefaultVantorEngine, MetadataBackfillWithNothingOwedWritesTheRevisionAtOnce) {
  EngineRig rig;
  // Revision 1 is behind the 2 that the engine writes, so a backfill is begun even though its list
  // turns out empty.
  rig.stateStore.stored.subscriptionFetchRevision = 1;
  rig.holdSubscriptions(false);
  rig.build();
  rig.start();
  // The write is not awaited by start(), hence the spin.
  ASSERT_TRUE(spinUntil([&] { return rig.stateStore.writes.size() == 1; }));
  EXPECT_EQ(rig.stateStore.stored.subscriptionFetchRevision, 2);
  EXPECT_TRUE(rig.log.contains("metadata backfill: 0 subscription(s)"));
  EXPECT_TRUE(rig.log.contains("metadata backfill done"));
}

// The engine does not refresh owed subscriptions itself: it tells the scheduler through
// needsBackfill and does the work when the scheduler calls refresh. The fake scheduler never
// ticks, so the test makes those calls.
TEST(DefaultVantorEngine, MetadataBackfillRefreshesEachOwedSubscriptionThroughTheScheduler) {
  EngineRig rig;
  rig.stateStore.stored.subscriptionFetchRevision = 1;
  // A scheduled refresh first asks whether the device is online, and an offline answer would skip
  // it.
  rig.platform.script.currentNetwork.setFallback(NetworkSnapshot{NetworkKind::wifi});
  SubscriptionsSnapshot snapshot;
  for (const char* id : {"A", "B"}) {
    SubscriptionSource s = test::source(QString::fromLatin1(id), {test::node(QString::fromLatin1(id).toLower() + "1")});
    s.lastRefreshedAt = timeFromEpochMs(rig.clock.wallMs());  // not due
    snapshot.sources.append(s);
  }
  rig.repository.current = snapshot;
  rig.build();
  rig.start();
  EXPECT_TRUE(rig.log.contains("[INFO] engine: metadata backfill: 2 subscription(s)"));
  ASSERT_TRUE(rig.schedulerPorts);
  // True although the source was refreshed just now: being owed is separate from being due.
  EXPECT_TRUE(rig.schedulerPorts->needsBackfill(snapshot.sources.at(0)));

  runTask(rig.schedulerPorts->refresh(QStringLiteral("A")));
  drainPostedWork();
  // With A done and B still owed the revision must stay at 1, so that a run cut short here leaves
  // the store saying the backfill is unfinished.
  EXPECT_TRUE(rig.stateStore.writes.isEmpty());
  runTask(rig.schedulerPorts->refresh(QStringLiteral("B")));
  ASSERT_TRUE(spinUntil([&] { return rig.stateStore.writes.size() == 1; }));
  EXPECT_EQ(rig.repository.refreshed, (QStringList{"A", "B"}));
  EXPECT_EQ(rig.stateStore.stored.subscriptionFetchRevision, 2);
  EXPECT_EQ(rig.log.count("metadata backfill done"), 1);
}

// Each row breaks one start-up step. Whichever it is, the later steps must still run: the
// scheduler starts, one state is published and the launch link is read.
TEST(DefaultVantorEngine, EachFailingStepIsLoggedAndStartGoesOn) {
  struct Case {
    const char* line;
    std::function<void(EngineRig&)> arrange;
  };
  const VantorFailure broke(FailureCode::unknown, QStringLiteral("broke"));
  // The unreadable state file differs from the other rows: the load call succeeds and reports the
  // problem in its result, so the engine must look at the report as well as catch failures.
  const Case cases[] = {
      {"[WARN] engine: appInfo failed: ", [&](EngineRig& r) { r.platform.script.appInfo.setFallbackFailure(broke); }},
      {"[ERROR] engine: load subscriptions failed: ",
       [&](EngineRig& r) { r.repository.loadCall.setFallbackFailure(broke); }},
      {"[WARN] engine: state file unreadable; starting from an empty state",
       [](EngineRig& r) { r.repository.loadCall.setFallback(SubscriptionLoadReport{.unreadable = true}); }},
      {"[WARN] engine: autoStartGet failed: ",
       [&](EngineRig& r) { r.shell.script.autoStartGet.setFallbackFailure(broke); }},
      {"[WARN] engine: setCloseBehavior failed: ",
       [&](EngineRig& r) { r.shell.script.setCloseBehavior.setFallbackFailure(broke); }},
      {"[WARN] engine: takeLaunchUrl failed: ",
       [&](EngineRig& r) { r.links.script.takeLaunchUrl.setFallbackFailure(broke); }},
      {"[WARN] engine: launch auto select failed: ",
       [&](EngineRig& r) {
         // Gives the launch selector a selected node to work with; the other rows hold no
         // subscriptions.
         r.holdSubscriptions();
         // The selector's own look at the tunnel fails; start-up's succeeded.
         r.connection->script.refreshFromSystem.push({});
         // Scripted answers are used in order, so the first call takes the success pushed above
         // and the second call takes this failure.
         r.connection->script.refreshFromSystem.pushFailure(broke);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EngineRig rig;
    rig.build();
    // Runs after build(), because the last row scripts rig.connection, which is null before that,
    // and before start(), so the failure is in place when the step runs.
    c.arrange(rig);
    rig.start();
    // Some of these steps fail after start() has returned, so the log line may arrive later.
    ASSERT_TRUE(spinUntil([&] { return rig.log.contains(c.line); }));
    EXPECT_EQ(rig.scheduler->starts, 1);
    EXPECT_EQ(rig.states.size(), 1);
    EXPECT_EQ(rig.links.script.takeLaunchUrl.calls(), 1);
  }
}

// The system's own start-at-login setting goes into both the engine's state and the stored
// preference, so the two cannot disagree after a start.
TEST(DefaultVantorEngine, TheHostsStartAtLoginSettingIsAdopted) {
  EngineRig rig;
  rig.shell.autoStart = true;
  DefaultVantorEngine& engine = rig.build();
  rig.start();
  EXPECT_TRUE(engine.state().prefs.launchAtLogin);
  EXPECT_TRUE(rig.preferences.read().launchAtLogin);
  EXPECT_EQ(rig.shell.script.setCloseBehavior.args(), QList<bool>{true});
}

TEST(DefaultVantorEngine, StoredRulesAreSanitizedAtStart) {
  EngineRig rig;
  // The second value contains spaces and an exclamation mark and cannot be a domain suffix, so it
  // is dropped; r1 passes and keeps its id.
  rig.stateStore.stored.userRules = {
      UserRule{QStringLiteral("r1"), QStringLiteral("corp.example"), UserRuleAction::direct,
               UserRuleType::domainSuffix},
      UserRule{QStringLiteral("r2"), QStringLiteral("not a domain!"), UserRuleAction::proxy,
               UserRuleType::domainSuffix},
  };
  DefaultVantorEngine& engine = rig.build();
  rig.start();
  ASSERT_EQ(engine.state().rules.size(), 1);
  EXPECT_EQ(engine.state().rules.at(0).id, QStringLiteral("r1"));
}

TEST(DefaultVantorEngine, TrayCommandsAndLinksAreHeardAfterStart) {
  EngineRig rig;
  rig.links.launchUrl = QStringLiteral("vantor://import?url=https%3A%2F%2Fpanel.example%2Fsub");
  rig.build();
  // Sent before start() and lost, not queued: the first event seen later is the import, with no
  // settings page ahead of it.
  rig.shell.commandStream.publish(TrayOpen{TrayPage::settings});
  drainPostedWork();
  EXPECT_TRUE(rig.events.isEmpty());

  rig.start();
  ASSERT_TRUE(spinUntil([&] { return rig.events.size() == 1; }));
  EXPECT_EQ(rig.events.at(0), EngineEvent(ImportRequestEvent{QStringLiteral("https://panel.example/sub")}));

  rig.shell.commandStream.publish(TrayOpen{TrayPage::settings});
  rig.shell.commandStream.publish(TrayToggle{});  // no connection target
  // A blank link is ignored, while a link with no url parameter gives an error event. Four inputs
  // are published here but only three add events, which with the launch import makes the four
  // awaited below.
  rig.links.linkStream.publish(QStringLiteral("   "));
  rig.links.linkStream.publish(QStringLiteral("vantor://import"));
  ASSERT_TRUE(spinUntil([&] { return rig.events.size() == 4; }));
  EXPECT_EQ(rig.events.at(1), EngineEvent(OpenPageEvent{QStringLiteral("settings")}));
  // Toggling with nothing to connect to opens the home page, where the user can add a subscription
  // or pick a node.
  EXPECT_EQ(rig.events.at(2), EngineEvent(OpenPageEvent{QStringLiteral("home")}));
  ASSERT_TRUE(std::holds_alternative<ImportErrorEvent>(rig.events.at(3)));
  EXPECT_FALSE(std::get<ImportErrorEvent>(rig.events.at(3)).message.isEmpty());
}

// Both incidents end the connection, but just the one the user asked for is passed to
// userDisconnects(). No start() is needed, as the relay is set up during construction.
TEST(DefaultVantorEngine, OnlyAUserStopIsAUserDisconnect) {
  EngineRig rig;
  rig.build();
  rig.connection->incident(TunnelDroppedIncident{});
  rig.connection->incident(UserStoppedIncident{});
  EXPECT_EQ(rig.userDisconnects, 1);
}

TEST(DefaultVantorEngine, RestoreConfigurationChoresWhereThePlatformKeepsOne) {
  EngineRig rig;
  // Set before build() so that the engine has the capability from the outset.
  rig.platform.caps.restoreConfig = true;
  rig.build();
  // Answering true means the configuration was rewritten, and only then is there a rules version
  // to log and remember.
  rig.connection->script.refreshRestoreConfig.setFallback(true);
  rig.start();
  ASSERT_TRUE(spinUntil([&] { return rig.log.contains("restore config refreshed for rules r1"); }));
  EXPECT_TRUE(rig.log.contains("[INFO] engine: clear restore config: no subscriptions at start"));
  // An empty optional clears the saved configuration: with no subscriptions there is nothing left
  // to restore a connection from.
  EXPECT_EQ(rig.platform.script.saveRestoreConfig.args(), QList<std::optional<QByteArray>>{std::nullopt});
  EXPECT_EQ(rig.keyValues.getString(QStringLiteral("vantor.connection.restoreConfigRules")), QStringLiteral("r1"));
}

TEST(DefaultVantorEngine, NoRestoreConfigurationChoresOnWindows) {
  EngineRig rig;
  rig.build();
  rig.start();
  // Gives late chores the chance to run, so that zero calls really means none.
  drainPostedWork();
  EXPECT_EQ(rig.connection->script.refreshRestoreConfig.calls(), 0);
  EXPECT_EQ(rig.platform.script.saveRestoreConfig.calls(), 0);
}

// Calls the callbacks handed to the latency service and changes the source behind each, showing
// that they read current values and not ones captured at construction.
TEST(DefaultVantorEngine, RetestPortsReachTheirCollaborators) {
  EngineRig rig;
  rig.holdSubscriptions();
  AppPreferences prefs;
  prefs.tunnelMethod = TunnelMethod::tun;
  rig.setPrefs(prefs);
  DefaultVantorEngine& engine = rig.build();
  ASSERT_TRUE(rig.latencyPorts);
  const RetestOnePorts& ports = *rig.latencyPorts;

  EXPECT_FALSE(ports.busySubscriptions());
  // Changed without a publication, so the port has to look at the repository on each call.
  rig.repository.current.refreshing = {QStringLiteral("A")};
  EXPECT_TRUE(ports.busySubscriptions());

  rig.connection->knows = {{QStringLiteral("a1"), true}, {QStringLiteral("a2"), false}};
  // Three outcomes are kept apart: the running tunnel has the node, it lacks it, or nothing is
  // known about it, which is nullopt and must not be read as false.
  EXPECT_EQ(ports.runningKnows(QStringLiteral("a1")), true);
  EXPECT_EQ(ports.runningKnows(QStringLiteral("a2")), false);
  EXPECT_EQ(ports.runningKnows(QStringLiteral("zz")), std::nullopt);

  EXPECT_TRUE(ports.isWindowsTun());
  // Changing the method away from tun flips the answer on the next call, with the platform still
  // Windows.
  runTask(engine.setTunnelMethod(TunnelMethod::quick));
  EXPECT_FALSE(ports.isWindowsTun());
}

TEST(DefaultVantorEngine, CurrentLinePortsReachTheLatencyService) {
  EngineRig rig;
  DefaultVantorEngine& engine = rig.build();
  const CurrentLineRetestPorts& ports = engine.currentLineRetestPorts();

  LatencySnapshot measured;
  measured.results = {{QStringLiteral("a1"), 80}};
  rig.latency->publish(measured);
  rig.latency->rememberedValues = {{QStringLiteral("a2"), 120}};
  // A result may be measured or remembered: a1 has 80 from the published table, a2 has 120 from
  // the remembered values, and a3 has neither.
  EXPECT_TRUE(ports.hasResult(QStringLiteral("a1")));
  EXPECT_TRUE(ports.hasResult(QStringLiteral("a2")));
  EXPECT_FALSE(ports.hasResult(QStringLiteral("a3")));

  rig.latency->blockedReasons = {{QStringLiteral("a1"), RetestNote::busyAll}};
  EXPECT_EQ(ports.blockedReason(QStringLiteral("a1")), RetestNote::busyAll);
  EXPECT_EQ(ports.blockedReason(QStringLiteral("a2")), std::nullopt);

  EXPECT_FALSE(ports.isRetesting());
  // A single node under retest is enough to count as retesting, whichever node it is.
  rig.latency->retestingTags = {QStringLiteral("a2")};
  EXPECT_TRUE(ports.isRetesting());
  EXPECT_FALSE(ports.isChecking());

  // True only when the retest applied a result while it ran.
  Completer<std::optional<RetestNote>> gate = rig.latency->script.retestOne.pushHeld();
  // The retest is now suspended on the held answer, which leaves room to change the applied
  // counter in the middle of it.
  TaskWatch<bool> applied = watch(ports.retest(QStringLiteral("a1")));
  // Raises the counter during the retest, so the port reports true. In the second retest below
  // nothing raises it, and the answer is false.
  rig.latency->applied += 1;
  gate.complete(std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return applied.isDone(); }));
  EXPECT_TRUE(applied.value());
  EXPECT_EQ(rig.latency->script.retestOne.lastArg(), (std::pair<QString, bool>{QStringLiteral("a1"), true}));
  rig.latency->script.retestOne.push(RetestNote::noResult);
  EXPECT_FALSE(runTask(ports.retest(QStringLiteral("a1"))));
}

TEST(DefaultVantorEngine, SelectorPortsReachTheirCollaborators) {
  EngineRig rig;
  rig.holdSubscriptions();
  AppPreferences prefs;
  prefs.autoConnect = true;
  // Set opposite to autoConnect, so a port wired to the wrong preference would fail its check.
  prefs.autoSelectFastestOnLaunch = false;
  rig.setPrefs(prefs);
  DefaultVantorEngine& engine = rig.build();
  const GroupAutoSelectPorts& group = engine.groupAutoSelectPorts();
  const LaunchAutoSelectPorts& launch = engine.launchAutoSelectPorts();

  LatencySnapshot measured;
  measured.results = {{QStringLiteral("a1"), 80}};
  rig.latency->publish(measured);
  rig.latency->backgroundOnlyTags = {QStringLiteral("a2")};
  EXPECT_EQ(group.snapshot().selectedTag, QStringLiteral("a1"));
  EXPECT_EQ(group.latencies(), measured.results);
  EXPECT_EQ(group.backgroundOnly(), QSet<QString>{QStringLiteral("a2")});
  runTask(group.testGroup(QStringLiteral("A")));
  // A group test runs a round for subscription A alone, whereas the preconnect round further down
  // passes nullopt and is tied to no subscription.
  EXPECT_EQ(rig.latency->script.runRound.lastArg(), QStringLiteral("A"));
  EXPECT_TRUE(runTask(group.switchTo(QStringLiteral("a2"))));
  // switchTo acts on the connection and leaves the stored selection alone. The selection is
  // recorded by applySelection, so the repository list holds a2 once and not twice.
  EXPECT_EQ(rig.connection->script.selectNode.lastArg(), (std::pair<QString, bool>{QStringLiteral("a2"), false}));
  group.applySelection(QStringLiteral("a2"));
  EXPECT_EQ(rig.repository.selections, QStringList{QStringLiteral("a2")});

  EXPECT_TRUE(launch.automaticSelection());
  EXPECT_FALSE(launch.launchPreference());
  EXPECT_TRUE(launch.autoConnect());
  // Follows from applySelection above: both selectors read the same repository snapshot.
  EXPECT_EQ(launch.snapshot().selectedTag, QStringLiteral("a2"));
  runTask(launch.refreshFromSystem());
  // The engine was never started here, so this single call comes from the port and not from
  // start-up.
  EXPECT_EQ(rig.connection->script.refreshFromSystem.calls(), 1);
  ConnectionSnapshot connecting;
  connecting.phase = ConnectionLayerPhase::connecting;
  rig.connection->publish(connecting);
  EXPECT_EQ(launch.connection().phase, ConnectionLayerPhase::connecting);
  EXPECT_FALSE(launch.latencyBusy());
  LatencySnapshot requested;
  requested.round.requestedBy = QStringLiteral("A");
  // This snapshot has a requester but no results. It makes the service busy and also replaces the
  // earlier table, so latencies() below must be empty and no longer hold 80 for a1.
  rig.latency->publish(requested);
  EXPECT_TRUE(launch.latencyBusy());
  runTask(launch.calibrate());
  EXPECT_EQ(rig.calibrator->script.ensureCalibrated.calls(), 1);
  runTask(launch.preconnectRound());
  EXPECT_EQ(rig.latency->script.runRound.lastArg(), std::nullopt);
  EXPECT_EQ(launch.latencies(), requested.results);
  launch.select(QStringLiteral("a1"));
  EXPECT_EQ(rig.repository.selections.last(), QStringLiteral("a1"));
}

// One published table gives one view, and the view sent to listeners equals the one latencyView()
// returns afterwards.
TEST(DefaultVantorEngine, ALatencyTableChangeReachesTheEngineListeners) {
  EngineRig rig;
  DefaultVantorEngine& engine = rig.build();
  QList<LatencyView> views;
  Subscription s = engine.latencyViews().subscribe([&](const LatencyView& v) { views.append(v); });
  LatencySnapshot measured;
  measured.results = {{QStringLiteral("a1"), 80}};
  rig.latency->publish(measured);
  ASSERT_EQ(views.size(), 1);
  EXPECT_EQ(views.at(0).results, measured.results);
  EXPECT_EQ(engine.latencyView(), views.at(0));
}

TEST(DefaultVantorEngine, CommandsReachTheEngineValuesTheServicesRead) {
  EngineRig rig;
  rig.holdSubscriptions();
  DefaultVantorEngine& engine = rig.build();
  rig.start();

  engine.upsertRule(UserRuleAction::direct, QStringLiteral("example.com"), std::nullopt, UserRuleType::domainSuffix);
  // The rule is in state() as soon as the call returns; the write to the store follows later and
  // is awaited below.
  ASSERT_EQ(engine.state().rules.size(), 1);
  EXPECT_EQ(rig.states.last().rules, engine.state().rules);
  ASSERT_TRUE(spinUntil([&] { return rig.stateStore.writes.size() == 1; }));
  EXPECT_EQ(rig.stateStore.stored.userRules, engine.state().rules);
  // Changed rules must also reach a running tunnel, so the connection is asked to reload and told
  // why.
  EXPECT_EQ(rig.connection->script.reload.lastArg(), ReloadTrigger::rulesChanged);

  engine.removeSubscription(QStringLiteral("A"));
  // The subscription leaves the state at once while the repository's removal is still to come. The
  // generation count lets services notice a removal that happened during their own work.
  EXPECT_TRUE(engine.state().subscriptions.isEmpty());
  EXPECT_EQ(engine.configHost().removalGeneration(), 1);
  ASSERT_TRUE(spinUntil([&] { return rig.repository.removal.calls() == 1; }));

  // The user refuses the system prompt, so enabling notifications leaves the blocked flag set.
  rig.notifier.script.requestPermission.push(false);
  runTask(engine.setNotificationsEnabled(true));
  EXPECT_TRUE(engine.state().notificationsBlockedBySystem);

  CheckReportStream check = engine.runConnectionCheck();
  Subscription listening = check->subscribe([](const ConnectionCheckReport&) {});
  // The check makes its first move on the event loop, so isChecking() is read after the posted
  // work has run.
  drainPostedWork();
  EXPECT_TRUE(engine.currentLineRetestPorts().isChecking());
  // A heading followed only by the marker for an empty log counts as no text at all.
  EXPECT_TRUE(engine.isDiagnosticTextEmpty(QStringLiteral("==== app.log ====\n(空)")));
}
