#include "core/engine/default_vantor_engine.h"

// The engine's wiring: its parts made and joined, the events they pass on.

#include <exception>
#include <utility>

#include "base/async/clock.h"
#include "base/async/complete_from.h"
#include "base/async/loop.h"
#include "core/config/default_user_rule_book.h"
#include "core/contracts/app_link_source.h"
#include "core/contracts/connection_service.h"
#include "core/contracts/subscription_repository.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/engine/default_presentation_rules.h"
#include "core/engine/default_update_scheduler.h"
#include "core/engine/engine_backfill.h"
#include "core/engine/engine_composer.h"
#include "core/engine/engine_config_host.h"
#include "core/engine/engine_connection_commands.h"
#include "core/engine/engine_diagnostics_commands.h"
#include "core/engine/engine_preference_commands.h"
#include "core/engine/engine_publisher.h"
#include "core/engine/engine_rule_commands.h"
#include "core/engine/engine_selection_commands.h"
#include "core/engine/engine_shell_commands.h"
#include "core/engine/engine_subscription_commands.h"
#include "core/engine/notification_center.h"
#include "core/runtime/current_line_retester.h"
#include "core/runtime/default_clock_calibrator.h"
#include "core/runtime/default_connection_service.h"
#include "core/runtime/default_user_facing_messages.h"
#include "core/runtime/latency_memory.h"
#include "core/selection/default_node_selector.h"
#include "core/selection/default_region_resolver.h"
#include "core/selection/default_selection_policy.h"
#include "core/selection/group_auto_selector.h"
#include "core/selection/launch_auto_selector.h"
#include "core/storage/preferences_store.h"
#include "core/storage/state_store.h"
#include "core/subscription/default_import_link_rules.h"

namespace vantor {

namespace {

// Stands in where no latency service is given: nothing is measured.
class UnmeasuredLatencyService final : public LatencyService {
 public:
  // A default snapshot holds no results and no round, so the ports below can read latest().results
  // without first asking whether a latency service was given.
  LatencySnapshot latest() const override { return {}; }
  // A real broadcaster, although this class publishes nothing to it: the constructor subscribes to
  // the latency snapshots whichever service is in use.
  Broadcaster<LatencySnapshot>& snapshots() override { return m_snapshots; }
  // Completes at once, so a caller that awaits a round, such as the preconnect round of the launch
  // selector, goes straight on and then finds no results.
  QCoro::Task<void> runRound(std::optional<QString>) override { co_return; }
  QCoro::Task<QMap<QString, int>> probe(QStringList, CancelToken, std::chrono::milliseconds) override {
    co_return QMap<QString, int>{};
  }
  // Gives the same answer as retestBlockedReason, so asking first and simply trying both end in
  // unsupported.
  QCoro::Task<std::optional<RetestNote>> retestOne(QString, bool) override { co_return RetestNote::unsupported; }
  std::optional<RetestNote> retestBlockedReason(const QString&) const override { return RetestNote::unsupported; }
  void cancelRetests() override {}
  void clearResults() override {}
  QCoro::Task<void> forgetRemembered(QMap<QString, QString>) override { co_return; }
  QMap<QString, int> remembered(TimePoint) const override { return {}; }
  QSet<QString> retesting() const override { return {}; }
  QSet<QString> backgroundOnly() const override { return {}; }
  qint64 appliedCount() const override { return 0; }

 private:
  Broadcaster<LatencySnapshot> m_snapshots;
};

// Stands in where no connection checker is given: every run ends at once
// with an empty final report.
class UncheckedConnectionChecker final : public ConnectionChecker {
 public:
  // The report is posted to the loop and not published here, because the caller can subscribe only
  // after it has received the returned stream; a report published before the return would reach no
  // one.
  CheckReportStream run(ConnectionCheckContext, CancelToken) override {
    auto stream = std::make_shared<Broadcaster<ConnectionCheckReport>>();
    // The posted job holds the stream weakly. If the caller lets go of it before the loop gets to
    // the job, lock() yields null and no report is published.
    std::weak_ptr<Broadcaster<ConnectionCheckReport>> weak = stream;
    postToLoop([weak] {
      if (auto s = weak.lock()) s->publish(ConnectionCheckReport{});
    });
    return stream;
  }
};

// Adapts ensureCalibrated, which yields an optional number, to the launch port that wants a task
// without a value. An exception from the inner task still passes through the co_await to whoever
// awaits this one.
QCoro::Task<void> dropValue(QCoro::Task<std::optional<qint64>> task) { co_await std::move(task); }

}  // namespace

// The app info is read from m_services because the parameter has been moved from by then. This
// relies on m_services being declared before m_appInfo, since members are initialised in
// declaration order.
DefaultVantorEngine::DefaultVantorEngine(EngineServices services, EngineParts parts)
    : m_services(std::move(services)), m_appInfo(m_services.appInfo) {
  // The alias names the member and not the parameter, so references handed to the parts through it
  // stay valid after the constructor returns.
  EngineServices& s = m_services;
  m_linkRules = std::make_unique<DefaultImportLinkRules>();
  m_regions = std::make_shared<DefaultRegionResolver>();
  m_ruleBook = std::make_unique<DefaultUserRuleBook>();
  m_messages = std::make_unique<DefaultUserFacingMessages>();
  m_presentation = std::make_unique<DefaultPresentationRules>();
  // The node selector is shared with the selection policy and is also lent by reference to the
  // group and launch selectors below, so all three choose with the same object.
  m_nodeSelector = std::make_shared<DefaultNodeSelector>(m_regions);
  m_selectionPolicy = std::make_unique<DefaultSelectionPolicy>(m_nodeSelector);

  // Read before the connection service is built, which takes its routing mode from here. The
  // lambdas below go back to m_prefs on each call, so they see later changes as well.
  m_prefs = s.preferences.read();
  m_composer = std::make_unique<EngineComposer>(m_regions, *m_messages, *m_presentation);
  // The rules and removalGeneration getters reach into command objects that are created much
  // further down. The host can be built now, but those getters may be called only once
  // m_ruleCommands and m_subscriptionCommands are set.
  m_configHost = std::make_unique<EngineConfigHost>(s.repository,
                                                    EngineConfigHost::Getters{
                                                        .preferences = [this] { return m_prefs; },
                                                        .rules = [this] { return m_ruleCommands->rules(); },
                                                        .removalGeneration = [this] { return m_subscriptionCommands->removalGeneration(); },
                                                        .planBlocks = [this] { return planBlocks(); },
                                                        .quickEndpoint = s.quickEndpoint,
                                                    },
                                                    s.platform, s.keyValues, s.rulesets, s.log);

  // Made ahead of the connection, latency and checker parts, which are handed this calibrator by
  // reference. A factory in parts takes precedence over the default.
  m_calibrator = parts.calibrator ? parts.calibrator()
                                  : std::make_unique<DefaultClockCalibrator>(s.platform, s.transport, s.keyValues,
                                                                             s.clock, s.log);
  // Both forms dereference the calibrator and the configuration host, so neither of those may move
  // below this point.
  m_connection = parts.connection
                     ? parts.connection({*m_calibrator, *m_configHost, m_prefs.routingMode})
                     : std::make_unique<DefaultConnectionService>(*m_calibrator, *m_configHost, m_prefs.routingMode,
                                                                  s.log, s.clock, s.platform, s.keyValues);

  m_latencyMemory = std::make_unique<LatencyMemory>(s.keyValues);
  // These ports answer from the current state on each call. Refreshing a single subscription is
  // enough to make busySubscriptions true.
  m_retestOnePorts = RetestOnePorts{
      .busySubscriptions = [this] { return !m_services.repository.snapshot().refreshing.isEmpty(); },
      .runningKnows = [this](const QString& tag) { return m_connection->runningKnows(tag); },
      .isWindowsTun =
          [this] {
            // Worked out from the current preferences each time, so a changed preference can
            // change the answer without rebuilding the latency service.
            return EngineConfigHost::configTarget(m_services.platform.capabilities(), m_prefs) ==
                   KernelConfigTarget::windowsTun;
          },
  };
  if (parts.latency) {
    m_latency = parts.latency(LatencyServiceInputs{
        .calibrator = *m_calibrator,
        .host = *m_configHost,
        .connection = *m_connection,
        .fingerprint = [this](const QString& tag) { return m_configHost->fingerprintOf(tag); },
        .log = s.log,
        .memory = *m_latencyMemory,
        .clock = s.clock,
        .platform = s.platform,
        .ports = m_retestOnePorts,
    });
  } else {
    m_latency = std::make_unique<UnmeasuredLatencyService>();
  }
  // Comes after the latency service and the calibrator because a checker factory receives both by
  // reference.
  m_checker = parts.checker ? parts.checker({s.platform, s.transport, *m_latency, *m_calibrator, s.log, s.clock})
                            : std::make_unique<UncheckedConnectionChecker>();

  // The set of subscriptions being removed comes from m_subscriptionCommands, which does not exist
  // yet, so the backfill must not be asked to refresh anything while the constructor runs.
  m_backfill = std::make_unique<EngineBackfill>(
      s.repository, s.stateStore, s.log, s.clock, [this] { return m_subscriptionCommands->removingIds(); },
      [this] { return online(); });
  // Scheduled refreshes go through the backfill and not straight to the repository. That is where
  // a subscription being removed is skipped, the due time is checked and the one-time refreshes
  // are ticked off.
  UpdateSchedulerPorts schedulerPorts{
      .sources = [this] { return m_services.repository.snapshot().sources; },
      .refreshingIds = [this] { return m_services.repository.snapshot().refreshing; },
      .refresh = [this](QString id) { return m_backfill->scheduledRefresh(std::move(id)); },
      .needsBackfill = [this](const SubscriptionSource& source) { return m_backfill->needsBackfill(source); },
  };
  // The interval depends on the kind of platform and may be empty. It is passed on as it is, both
  // to a factory and to the default scheduler.
  const std::optional<std::chrono::seconds> period =
      DefaultUpdateScheduler::intervalFor(s.platform.capabilities().platformKind);
  // The ports are moved in both branches, but only the chosen branch is evaluated, so they are
  // moved from once.
  m_scheduler = parts.scheduler ? parts.scheduler(period, std::move(schedulerPorts))
                                : std::make_unique<DefaultUpdateScheduler>(s.clock, s.log, period,
                                                                           std::move(schedulerPorts));

  // Switching and selecting are separate ports: switchTo acts on the connection, while
  // applySelection changes the choice held by the repository. The ports live in a member because
  // the selector is built from a reference to them.
  m_groupPorts = std::make_unique<GroupAutoSelectPorts>(GroupAutoSelectPorts{
      .snapshot = [this] { return m_services.repository.snapshot(); },
      .latencies = [this] { return m_latency->latest().results; },
      .testGroup = [this](QString id) { return m_latency->runRound(std::move(id)); },
      .switchTo = [this](QString tag) { return m_connection->selectNode(std::move(tag), false); },
      .applySelection = [this](const QString& tag) { m_services.repository.select(tag); },
      .backgroundOnly = [this] { return m_latency->backgroundOnly(); },
  });
  m_groupAuto = std::make_unique<GroupAutoSelector>(*m_groupPorts, *m_nodeSelector, s.log);

  // The three preference ports read m_prefs when called, so the launch selector sees the values of
  // that moment and not those of construction. Its preconnect round names no subscription, whereas
  // the group selector passes an id to the same runRound.
  m_launchPorts = std::make_unique<LaunchAutoSelectPorts>(LaunchAutoSelectPorts{
      .automaticSelection = [this] { return m_prefs.automaticSelection; },
      .launchPreference = [this] { return m_prefs.autoSelectFastestOnLaunch; },
      .autoConnect = [this] { return m_prefs.autoConnect; },
      .snapshot = [this] { return m_services.repository.snapshot(); },
      .refreshFromSystem = [this] { return m_connection->refreshFromSystem(); },
      .connection = [this] { return m_connection->snapshot(); },
      .latencyBusy =
          [this] {
            // A round somebody has asked for counts as busy even if it is not running: running
            // false with requestedBy set gives true.
            const LatencyRoundState round = m_latency->latest().round;
            return round.running || round.requestedBy.has_value();
          },
      .calibrate = [this] { return dropValue(m_calibrator->ensureCalibrated()); },
      .preconnectRound = [this] { return m_latency->runRound(std::nullopt); },
      .latencies = [this] { return m_latency->latest().results; },
      .select = [this](const QString& tag) { m_services.repository.select(tag); },
  });
  m_launchAuto = std::make_unique<LaunchAutoSelector>(*m_launchPorts, *m_nodeSelector, s.log);

  m_notifications = std::make_unique<NotificationCenter>(s.notifier, s.keyValues, s.log, s.clock);

  // The publisher's ports read rules, ids being removed, the engine note and the notification
  // block from command objects built below. It must therefore not compose a state until those
  // exist, and its first compose is the last statement of this constructor.
  m_publisher = std::make_unique<EnginePublisher>(
      *m_composer, s.repository, *m_latency, *m_connection, s.shell, s.log, s.clock,
      EnginePublisherPorts{
          .prefs = [this] { return m_prefs; },
          .setPrefs = [this](AppPreferences prefs) { setPrefs(std::move(prefs)); },
          .rules = [this] { return m_ruleCommands->rules(); },
          .removingIds = [this] { return m_subscriptionCommands->removingIds(); },
          .engineNote = [this] { return m_connectionCommands->engineNote(); },
          .clearEngineNote = [this] { m_connectionCommands->clearEngineNote(); },
          .notificationsBlockedBySystem = [this] { return m_preferenceCommands->notificationsBlockedBySystem(); },
          .started = [this] { return m_started; },
          .subscriptionsChanged =
              [this](QList<SubscriptionSource> sources) {
                // Only the sources are filled in; the other fields of the update keep their
                // defaults.
                m_notifications->update(NotificationUpdate{.sources = std::move(sources)});
              },
      });
  // This and the other command groups with preference ports read through a getter and write
  // through the engine's setPrefs, so they all work on the one m_prefs and keep no separate copies
  // in step.
  m_connectionCommands = std::make_unique<EngineConnectionCommands>(
      *m_connection, s.log,
      EngineConnectionPorts{
          .prefs = [this] { return m_prefs; },
          .setPrefs = [this](AppPreferences prefs) { setPrefs(std::move(prefs)); },
          .connectionTarget = [this] { return m_configHost->connectionTarget(); },
          .online = [this] { return online(); },
          .supportedMethods = [this] { return m_services.platform.capabilities().methods; },
          .publish = [this] { emitState(); },
          .publishEvent = [this](EngineEvent event) { m_events.publishAsync(std::move(event)); },
      });
  // Turning the connection on or off from the shell goes through the engine's own setConnection,
  // so it takes the same path as a direct call to the engine.
  m_shellCommands = std::make_unique<EngineShellCommands>(
      *m_linkRules, *m_messages,
      EngineShellPorts{
          .phase = [this] { return m_connection->snapshot().phase; },
          .connectionTarget = [this] { return m_configHost->connectionTarget(); },
          .setConnection = [this](bool on) { return setConnection(on); },
          .publishEvent = [this](EngineEvent event) { m_events.publishAsync(std::move(event)); },
      });
  // The restore port is an empty function where the platform lacks the restoreConfig capability,
  // so it has to be tested before it is called. The capability is read once, here. The lambda is
  // wrapped in std::function explicitly because a lambda and nullptr have no common type for the
  // conditional.
  m_subscriptionCommands = std::make_unique<EngineSubscriptionCommands>(
      s.repository, *m_connection, *m_latency, *m_selectionPolicy, s.log,
      EngineSubscriptionPorts{
          .prefs = [this] { return m_prefs; },
          .setPrefs = [this](AppPreferences prefs) { setPrefs(std::move(prefs)); },
          .shownSelectedTag = [this] { return m_publisher->state().selectedTag; },
          .publish = [this] { emitState(); },
          .forgetRestoreConfig = s.platform.capabilities().restoreConfig
                                     ? std::function<QCoro::Task<void>(QString)>(
                                           [this](QString reason) { return forgetRestoreConfig(std::move(reason)); })
                                     : nullptr,
      });
  // From here on the rules getters given to the configuration host and the publisher have an
  // object to call.
  m_ruleCommands = std::make_unique<EngineRuleCommands>(*m_ruleBook, s.stateStore, *m_connection, s.log,
                                                        [this] { emitState(); });
  // The state and failure text come from the publisher's composed state, so these commands work
  // with what is shown. Flags go through the composer, which shares its cache of resolved names
  // with the views.
  m_selectionCommands = std::make_unique<EngineSelectionCommands>(
      *m_connection, s.repository, *m_latency, *m_checker, s.fetcher, s.clock,
      EngineSelectionPorts{
          .state = [this] { return m_publisher->state(); },
          .prefs = [this] { return m_prefs; },
          .setPrefs = [this](AppPreferences prefs) { setPrefs(std::move(prefs)); },
          .clearEngineNote = [this] { m_connectionCommands->clearEngineNote(); },
          .publish = [this] { emitState(); },
          .removingIds = [this] { return m_subscriptionCommands->removingIds(); },
          .failureText = [this] { return m_publisher->state().failureText; },
          .flagOf = [this](const QString& name) { return m_composer->flagOf(name, m_services.repository.snapshot()); },
          .autoSelect = [this](QString id) { return m_groupAuto->run(std::move(id)); },
      });
  // The foreground port leads to m_currentLine, which is created further down, so a foreground
  // notice may be passed on only after construction.
  m_preferenceCommands = std::make_unique<EnginePreferenceCommands>(
      s.shell, s.notifier, *m_connection, *m_scheduler, s.log,
      EnginePreferencePorts{
          .prefs = [this] { return m_prefs; },
          .setPrefs = [this](AppPreferences prefs) { setPrefs(std::move(prefs)); },
          .publish = [this] { emitState(); },
          .updateNotifications = [this](NotificationUpdate update) { m_notifications->update(std::move(update)); },
          .setNotificationsActive = [this](bool active) { m_notifications->setActive(active); },
          .currentLineForeground = [this] { m_currentLine->onForeground(); },
      });
  m_diagnosticsCommands = std::make_unique<EngineDiagnosticsCommands>(s.log, s.handoff, [this] { return m_appInfo; });

  // Listening starts only now that the publisher and the command groups exist: an earlier snapshot
  // would have reached ports whose targets were still null. The returned handles are collected in
  // m_subscriptions.
  m_subscriptions.push_back(s.repository.snapshots().subscribe(
      [this](const SubscriptionsSnapshot& snapshot) { m_publisher->onSubscriptionsChanged(snapshot); }));
  m_subscriptions.push_back(m_connection->snapshots().subscribe(
      [this](const ConnectionSnapshot& snapshot) { m_publisher->onConnectionChanged(snapshot); }));

  m_currentLinePorts = CurrentLineRetestPorts{
      .hasResult =
          [this](const QString& tag) {
            // A result from the latest snapshot is enough. Only when the tag is missing there are
            // the remembered results looked up, as of the present wall-clock time, so a line
            // measured earlier can still count as having one.
            return m_latency->latest().results.contains(tag) ||
                   m_latency->remembered(timeFromEpochMs(m_services.clock.wallMs())).contains(tag);
          },
      .blockedReason = [this](const QString& tag) { return m_latency->retestBlockedReason(tag); },
      .isRetesting = [this] { return !m_latency->retesting().isEmpty(); },
      .isChecking = [this] { return m_selectionCommands->isChecking(); },
      .retest = [this](QString tag) { return retestInBackground(std::move(tag)); },
  };
  // Built after its ports, which are filled just above, and before the listener below that calls
  // it.
  m_currentLine = std::make_unique<CurrentLineRetester>(m_currentLinePorts, s.log, s.clock, std::chrono::seconds(10),
                                                        std::chrono::seconds(3600));
  m_subscriptions.push_back(m_connection->snapshots().subscribe(
      [this](const ConnectionSnapshot& snapshot) { m_currentLine->onConnection(snapshot); }));
  m_subscriptions.push_back(
      m_latency->snapshots().subscribe([this](const LatencySnapshot& snapshot) { m_publisher->onLatency(snapshot); }));
  // Each incident goes to the notifications. One that says the user stopped the connection is also
  // announced as a user disconnect, so listeners to that stream need not sort through the other
  // kinds.
  m_subscriptions.push_back(m_connection->incidents().subscribe([this](const ConnectionIncident& incident) {
    m_notifications->onIncident(incident);
    if (std::holds_alternative<UserStoppedIncident>(incident)) m_userDisconnects.publish(UserDisconnect{});
  }));

  // Hands over the present connection state directly, so the retester has a starting point and
  // does not depend on a later change to learn it.
  m_currentLine->onConnection(m_connection->snapshot());
  // Has to stay last: composing reads the rules, the ids being removed, the engine note and the
  // notification block through ports whose targets were only set above.
  m_publisher->composeQuietly();
}

}  // namespace vantor
