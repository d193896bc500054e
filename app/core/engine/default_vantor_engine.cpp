#include "core/engine/default_vantor_engine.h"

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

const QString kEngineTag = QStringLiteral("engine");
const QString kRestoreConfigRulesKey = QStringLiteral("vantor.connection.restoreConfigRules");

// Stands in where no latency service is given: nothing is measured.
class UnmeasuredLatencyService final : public LatencyService {
 public:
  LatencySnapshot latest() const override { return {}; }
  Broadcaster<LatencySnapshot>& snapshots() override { return m_snapshots; }
  QCoro::Task<void> runRound(std::optional<QString>) override { co_return; }
  QCoro::Task<QMap<QString, int>> probe(QStringList, CancelToken, std::chrono::milliseconds) override {
    co_return QMap<QString, int>{};
  }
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
  CheckReportStream run(ConnectionCheckContext, CancelToken) override {
    auto stream = std::make_shared<Broadcaster<ConnectionCheckReport>>();
    std::weak_ptr<Broadcaster<ConnectionCheckReport>> weak = stream;
    postToLoop([weak] {
      if (auto s = weak.lock()) s->publish(ConnectionCheckReport{});
    });
    return stream;
  }
};

QCoro::Task<void> dropValue(QCoro::Task<std::optional<qint64>> task) { co_await std::move(task); }

}  // namespace

DefaultVantorEngine::DefaultVantorEngine(EngineServices services, EngineParts parts)
    : m_services(std::move(services)), m_appInfo(m_services.appInfo) {
  EngineServices& s = m_services;
  m_linkRules = std::make_unique<DefaultImportLinkRules>();
  m_regions = std::make_unique<DefaultRegionResolver>();
  m_ruleBook = std::make_unique<DefaultUserRuleBook>();
  m_messages = std::make_unique<DefaultUserFacingMessages>();
  m_presentation = std::make_unique<DefaultPresentationRules>();
  m_nodeSelector = std::make_unique<DefaultNodeSelector>(*m_regions);
  m_selectionPolicy = std::make_unique<DefaultSelectionPolicy>(*m_nodeSelector);

  m_prefs = s.preferences.read();
  m_composer = std::make_unique<EngineComposer>(*m_regions, *m_messages, *m_presentation);
  m_configHost = std::make_unique<EngineConfigHost>(s.repository,
                                                    EngineConfigHost::Getters{
                                                        .preferences = [this] { return m_prefs; },
                                                        .rules = [this] { return m_ruleCommands->rules(); },
                                                        .removalGeneration = [this] { return m_subscriptionCommands->removalGeneration(); },
                                                        .planBlocks = [this] { return planBlocks(); },
                                                        .quickEndpoint = s.quickEndpoint,
                                                    },
                                                    s.platform, s.keyValues, s.rulesets, s.log);

  m_calibrator = parts.calibrator ? parts.calibrator()
                                  : std::make_unique<DefaultClockCalibrator>(s.platform, s.transport, s.keyValues,
                                                                             s.clock, s.log);
  m_connection = parts.connection
                     ? parts.connection({*m_calibrator, *m_configHost, m_prefs.routingMode})
                     : std::make_unique<DefaultConnectionService>(*m_calibrator, *m_configHost, m_prefs.routingMode,
                                                                  s.log, s.clock, s.platform, s.keyValues);

  m_latencyMemory = std::make_unique<LatencyMemory>(s.keyValues);
  m_retestOnePorts = RetestOnePorts{
      .busySubscriptions = [this] { return !m_services.repository.snapshot().refreshing.isEmpty(); },
      .runningKnows = [this](const QString& tag) { return m_connection->runningKnows(tag); },
      .isWindowsTun =
          [this] {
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
  m_checker = parts.checker ? parts.checker({s.platform, s.transport, *m_latency, *m_calibrator, s.log, s.clock})
                            : std::make_unique<UncheckedConnectionChecker>();

  m_backfill = std::make_unique<EngineBackfill>(
      s.repository, s.stateStore, s.log, s.clock, [this] { return m_subscriptionCommands->removingIds(); },
      [this] { return online(); });
  UpdateSchedulerPorts schedulerPorts{
      .sources = [this] { return m_services.repository.snapshot().sources; },
      .refreshingIds = [this] { return m_services.repository.snapshot().refreshing; },
      .refresh = [this](QString id) { return m_backfill->scheduledRefresh(std::move(id)); },
      .needsBackfill = [this](const SubscriptionSource& source) { return m_backfill->needsBackfill(source); },
  };
  const std::optional<std::chrono::seconds> period =
      DefaultUpdateScheduler::intervalFor(s.platform.capabilities().platformKind);
  m_scheduler = parts.scheduler ? parts.scheduler(period, std::move(schedulerPorts))
                                : std::make_unique<DefaultUpdateScheduler>(s.clock, s.log, period,
                                                                           std::move(schedulerPorts));

  m_groupPorts = std::make_unique<GroupAutoSelectPorts>(GroupAutoSelectPorts{
      .snapshot = [this] { return m_services.repository.snapshot(); },
      .latencies = [this] { return m_latency->latest().results; },
      .testGroup = [this](QString id) { return m_latency->runRound(std::move(id)); },
      .switchTo = [this](QString tag) { return m_connection->selectNode(std::move(tag), false); },
      .applySelection = [this](const QString& tag) { m_services.repository.select(tag); },
      .backgroundOnly = [this] { return m_latency->backgroundOnly(); },
  });
  m_groupAuto = std::make_unique<GroupAutoSelector>(*m_groupPorts, *m_nodeSelector, s.log);

  m_launchPorts = std::make_unique<LaunchAutoSelectPorts>(LaunchAutoSelectPorts{
      .automaticSelection = [this] { return m_prefs.automaticSelection; },
      .launchPreference = [this] { return m_prefs.autoSelectFastestOnLaunch; },
      .autoConnect = [this] { return m_prefs.autoConnect; },
      .snapshot = [this] { return m_services.repository.snapshot(); },
      .refreshFromSystem = [this] { return m_connection->refreshFromSystem(); },
      .connection = [this] { return m_connection->snapshot(); },
      .latencyBusy =
          [this] {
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
                m_notifications->update(NotificationUpdate{.sources = std::move(sources)});
              },
      });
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
  m_shellCommands = std::make_unique<EngineShellCommands>(
      *m_linkRules, *m_messages,
      EngineShellPorts{
          .phase = [this] { return m_connection->snapshot().phase; },
          .connectionTarget = [this] { return m_configHost->connectionTarget(); },
          .setConnection = [this](bool on) { return setConnection(on); },
          .publishEvent = [this](EngineEvent event) { m_events.publishAsync(std::move(event)); },
      });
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
  m_ruleCommands = std::make_unique<EngineRuleCommands>(*m_ruleBook, s.stateStore, *m_connection, s.log,
                                                        [this] { emitState(); });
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

  m_subscriptions.push_back(s.repository.snapshots().subscribe(
      [this](const SubscriptionsSnapshot& snapshot) { m_publisher->onSubscriptionsChanged(snapshot); }));
  m_subscriptions.push_back(m_connection->snapshots().subscribe(
      [this](const ConnectionSnapshot& snapshot) { m_publisher->onConnectionChanged(snapshot); }));

  m_currentLinePorts = CurrentLineRetestPorts{
      .hasResult =
          [this](const QString& tag) {
            return m_latency->latest().results.contains(tag) ||
                   m_latency->remembered(timeFromEpochMs(m_services.clock.wallMs())).contains(tag);
          },
      .blockedReason = [this](const QString& tag) { return m_latency->retestBlockedReason(tag); },
      .isRetesting = [this] { return !m_latency->retesting().isEmpty(); },
      .isChecking = [this] { return m_selectionCommands->isChecking(); },
      .retest = [this](QString tag) { return retestInBackground(std::move(tag)); },
  };
  m_currentLine = std::make_unique<CurrentLineRetester>(m_currentLinePorts, s.log, s.clock, std::chrono::seconds(10),
                                                        std::chrono::seconds(3600));
  m_subscriptions.push_back(m_connection->snapshots().subscribe(
      [this](const ConnectionSnapshot& snapshot) { m_currentLine->onConnection(snapshot); }));
  m_subscriptions.push_back(
      m_latency->snapshots().subscribe([this](const LatencySnapshot& snapshot) { m_publisher->onLatency(snapshot); }));
  m_subscriptions.push_back(m_connection->incidents().subscribe([this](const ConnectionIncident& incident) {
    m_notifications->onIncident(incident);
    if (std::holds_alternative<UserStoppedIncident>(incident)) m_userDisconnects.publish(UserDisconnect{});
  }));

  m_currentLine->onConnection(m_connection->snapshot());
  m_publisher->composeQuietly();
}

DefaultVantorEngine::~DefaultVantorEngine() {
  m_lifetime.end();
  m_subscriptions.clear();
}

// --- start-up ---------------------------------------------------------------

QCoro::Task<void> DefaultVantorEngine::start() {
  if (!m_startDone) {
    m_startDone.emplace();
    completeFrom(runStart(), *m_startDone);
  }
  const SharedResult<void> done = m_startDone->result();
  co_await done;
}

QCoro::Task<void> DefaultVantorEngine::runStart() {
  const LifetimeToken life = m_lifetime.token();
  EngineServices& s = m_services;

  co_await mergeAppInfo();
  if (life.expired()) co_return;
  QString line = QStringLiteral("start: ") + m_appInfo.platform + QStringLiteral(" ") + m_appInfo.version;
  if (!m_appInfo.kernelVersion.isEmpty()) line += QStringLiteral(" kernel ") + m_appInfo.kernelVersion;
  info(line);

  const std::optional<SubscriptionLoadReport> report = co_await loadSubscriptions();
  if (life.expired()) co_return;
  if (report && !report->unreadable && !report->unavailable && s.repository.snapshot().sources.isEmpty() &&
      s.platform.capabilities().restoreConfig) {
    forgetRestoreConfig(QStringLiteral("no subscriptions at start"));
  }

  co_await adoptPersistedState();
  if (life.expired()) co_return;

  co_await syncLaunchAtLogin();
  if (life.expired()) co_return;
  applyCloseBehavior();
  m_subscriptions.push_back(
      s.shell.commands().subscribe([this](const TrayCommand& command) { m_shellCommands->onTrayCommand(command); }));
  m_subscriptions.push_back(s.links.links().subscribe([this](const QString& link) { m_shellCommands->onLink(link); }));

  try {
    co_await m_connection->refreshFromSystem();
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("refreshFromSystem failed: ") + failureText(std::current_exception()));
  }
  if (life.expired()) co_return;
  m_started = true;
  emitState();

  if (s.platform.capabilities().restoreConfig) refreshRestoreConfigOnce();
  m_scheduler->start();

  if (m_prefs.autoConnect) {
    if (m_configHost->connectionTarget() && m_connection->snapshot().phase == ConnectionLayerPhase::off) {
      info(QStringLiteral("auto connect on launch"));
      autoConnectOnLaunch();
    }
  } else {
    selectOnLaunch();
  }

  co_await handleLaunchLink();
}

QCoro::Task<void> DefaultVantorEngine::mergeAppInfo() {
  const LifetimeToken life = m_lifetime.token();
  try {
    const AppInfo platform = co_await m_services.platform.appInfo();
    if (life.expired()) co_return;
    if (m_appInfo.version.isEmpty()) m_appInfo.version = platform.version;
    if (m_appInfo.build.isEmpty()) m_appInfo.build = platform.build;
    m_appInfo.kernelVersion = platform.kernelVersion;
    if (!platform.platform.isEmpty()) m_appInfo.platform = platform.platform;
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("appInfo failed: ") + failureText(std::current_exception()));
  }
}

QCoro::Task<std::optional<SubscriptionLoadReport>> DefaultVantorEngine::loadSubscriptions() {
  const LifetimeToken life = m_lifetime.token();
  try {
    const SubscriptionLoadReport report = co_await m_services.repository.load();
    if (life.expired()) co_return std::nullopt;
    if (report.unreadable) warn(QStringLiteral("state file unreadable; starting from an empty state"));
    co_return report;
  } catch (...) {
    if (life.expired()) co_return std::nullopt;
    m_services.log.error(kEngineTag,
                         QStringLiteral("load subscriptions failed: ") + failureText(std::current_exception()));
    co_return std::nullopt;
  }
}

QCoro::Task<void> DefaultVantorEngine::adoptPersistedState() {
  const LifetimeToken life = m_lifetime.token();
  EngineServices& s = m_services;
  // The store answers with the same read the repository loaded from.
  std::optional<PersistedState> persisted;
  try {
    const StateLoadResult loaded = co_await s.stateStore.load();
    if (life.expired()) co_return;
    persisted = loaded.state;
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("read state failed: ") + failureText(std::current_exception()));
  }
  m_ruleCommands->restore(persisted ? m_ruleBook->sanitize(persisted->userRules) : QList<UserRule>{});

  const SubscriptionsSnapshot& snapshot = s.repository.snapshot();
  m_publisher->rememberSubscriptions(snapshot);
  m_notifications->appOpened();
  m_notifications->update(NotificationUpdate{.enabled = m_prefs.notificationsEnabled, .sources = snapshot.sources});
  if (persisted && persisted->subscriptionFetchRevision < 2) m_backfill->begin(snapshot.sources);
}

QCoro::Task<void> DefaultVantorEngine::syncLaunchAtLogin() {
  const LifetimeToken life = m_lifetime.token();
  try {
    const bool enabled = co_await m_services.shell.autoStartGet();
    if (life.expired()) co_return;
    if (enabled != m_prefs.launchAtLogin) {
      AppPreferences prefs = m_prefs;
      prefs.launchAtLogin = enabled;
      setPrefs(std::move(prefs));
    }
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("autoStartGet failed: ") + failureText(std::current_exception()));
  }
}

QCoro::Task<void> DefaultVantorEngine::applyCloseBehavior() {
  const LifetimeToken life = m_lifetime.token();
  try {
    co_await m_services.shell.setCloseBehavior(m_prefs.keepRunningOnClose);
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("setCloseBehavior failed: ") + failureText(std::current_exception()));
  }
}

QCoro::Task<void> DefaultVantorEngine::selectOnLaunch() {
  const LifetimeToken life = m_lifetime.token();
  try {
    co_await m_launchAuto->run();
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("launch auto select failed: ") + failureText(std::current_exception()));
  }
}

QCoro::Task<void> DefaultVantorEngine::autoConnectOnLaunch() {
  const LifetimeToken life = m_lifetime.token();
  try {
    co_await m_connection->connect(StartReason::autoConnectOnLaunch);
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("auto connect on launch failed: ") + failureText(std::current_exception()));
  }
}

QCoro::Task<void> DefaultVantorEngine::handleLaunchLink() {
  const LifetimeToken life = m_lifetime.token();
  std::optional<QString> link;
  try {
    link = co_await m_services.links.takeLaunchUrl();
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("takeLaunchUrl failed: ") + failureText(std::current_exception()));
    co_return;
  }
  if (life.expired() || !link) co_return;
  m_shellCommands->onLink(*link);
}

QCoro::Task<void> DefaultVantorEngine::refreshRestoreConfigOnce() {
  const LifetimeToken life = m_lifetime.token();
  if (m_services.keyValues.getString(kRestoreConfigRulesKey) == QStringLiteral("r1")) co_return;
  try {
    const bool refreshed = co_await m_connection->refreshRestoreConfig();
    if (life.expired()) co_return;
    if (!refreshed) {
      info(QStringLiteral("restore config not refreshed yet (rules r1)"));
      co_return;
    }
    co_await m_services.keyValues.setString(kRestoreConfigRulesKey, QStringLiteral("r1"));
    if (life.expired()) co_return;
    info(QStringLiteral("restore config refreshed for rules r1"));
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("restore config refresh failed: ") + failureText(std::current_exception()));
  }
}

QCoro::Task<void> DefaultVantorEngine::forgetRestoreConfig(QString reason) {
  const LifetimeToken life = m_lifetime.token();
  info(QStringLiteral("clear restore config: ") + reason);
  try {
    co_await m_services.platform.saveRestoreConfig(std::nullopt);
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("clear restore config failed: ") + failureText(std::current_exception()));
  }
}

QCoro::Task<bool> DefaultVantorEngine::retestInBackground(QString tag) {
  const LifetimeToken life = m_lifetime.token();
  const qint64 before = m_latency->appliedCount();
  co_await m_latency->retestOne(std::move(tag), true);
  if (life.expired()) co_return false;
  co_return m_latency->appliedCount() > before;
}

QCoro::Task<bool> DefaultVantorEngine::online() {
  return EngineBackfill::online(m_services.platform, m_services.clock);
}

// --- current values ---------------------------------------------------------

EngineState DefaultVantorEngine::state() const { return m_publisher->state(); }
LatencyView DefaultVantorEngine::latencyView() const { return m_publisher->latencyView(); }
TrafficSeries DefaultVantorEngine::traffic() const { return m_connection->traffic(); }
std::optional<int> DefaultVantorEngine::localProxyPort() const { return m_services.platform.localProxyPort(); }
bool DefaultVantorEngine::retestSupported() const { return m_services.platform.capabilities().singleRetest; }
Broadcaster<EngineState>& DefaultVantorEngine::states() { return m_publisher->states(); }
Broadcaster<LatencyView>& DefaultVantorEngine::latencyViews() { return m_publisher->latencyViews(); }
Broadcaster<TrafficSeries>& DefaultVantorEngine::trafficChanges() { return m_connection->trafficChanges(); }

// --- connection commands ----------------------------------------------------

QCoro::Task<void> DefaultVantorEngine::setConnection(bool on) { return m_connectionCommands->setConnection(on); }
QCoro::Task<void> DefaultVantorEngine::setTunnelMethod(TunnelMethod method) {
  return m_connectionCommands->setTunnelMethod(method);
}
void DefaultVantorEngine::setRoutingMode(RoutingMode mode) { m_connectionCommands->setRoutingMode(mode); }
void DefaultVantorEngine::setRuleSource(UserRuleSource source) { m_connectionCommands->setRuleSource(source); }
QCoro::Task<void> DefaultVantorEngine::reconnectAfterUpgrade() { return m_connectionCommands->reconnectAfterUpgrade(); }

// --- subscriptions and rules ------------------------------------------------

QString DefaultVantorEngine::addSubscription(QString name, QString url) {
  return m_subscriptionCommands->addSubscription(std::move(name), std::move(url));
}
void DefaultVantorEngine::editSubscription(QString id, QString name, QString url) {
  m_subscriptionCommands->editSubscription(std::move(id), std::move(name), std::move(url));
}
void DefaultVantorEngine::removeSubscription(QString id) { m_subscriptionCommands->removeSubscription(std::move(id)); }
QCoro::Task<void> DefaultVantorEngine::refreshSubscription(QString id) {
  return m_subscriptionCommands->refreshSubscription(std::move(id));
}
void DefaultVantorEngine::setUpdateFrequency(QString id, int hours) {
  m_subscriptionCommands->setUpdateFrequency(std::move(id), hours);
}
void DefaultVantorEngine::setAutoUpdate(QString id, bool on) { m_subscriptionCommands->setAutoUpdate(std::move(id), on); }
void DefaultVantorEngine::upsertRule(UserRuleAction action, QString value, std::optional<QString> id, UserRuleType type) {
  m_ruleCommands->upsertRule(action, std::move(value), std::move(id), type);
}
void DefaultVantorEngine::removeRule(QString id) { m_ruleCommands->removeRule(std::move(id)); }

// --- nodes, latency and checks ----------------------------------------------

QCoro::Task<void> DefaultVantorEngine::selectNode(QString tag) { return m_selectionCommands->selectNode(std::move(tag)); }
QCoro::Task<void> DefaultVantorEngine::selectAutomatic(QString id) {
  return m_selectionCommands->selectAutomatic(std::move(id));
}
QCoro::Task<std::optional<RetestNote>> DefaultVantorEngine::retestNode(QString tag) {
  return m_selectionCommands->retestNode(std::move(tag));
}
QCoro::Task<void> DefaultVantorEngine::testLatency(QString id) { return m_selectionCommands->testLatency(std::move(id)); }
CheckReportStream DefaultVantorEngine::runConnectionCheck() { return m_selectionCommands->runConnectionCheck(); }

// --- preferences, notifications and diagnostics -----------------------------

void DefaultVantorEngine::setLanguage(AppLanguage language) { m_preferenceCommands->setLanguage(language); }
void DefaultVantorEngine::setAppearance(Appearance appearance) { m_preferenceCommands->setAppearance(appearance); }
void DefaultVantorEngine::setKeepRunningOnClose(bool keep) { m_preferenceCommands->setKeepRunningOnClose(keep); }
void DefaultVantorEngine::setAutoConnect(bool on) { m_preferenceCommands->setAutoConnect(on); }
QCoro::Task<bool> DefaultVantorEngine::setLaunchAtLogin(bool on) { return m_preferenceCommands->setLaunchAtLogin(on); }
QCoro::Task<void> DefaultVantorEngine::setNotificationsEnabled(bool on) {
  return m_preferenceCommands->setNotificationsEnabled(on);
}
QCoro::Task<void> DefaultVantorEngine::reconcileNotifications() { return m_preferenceCommands->reconcileNotifications(); }
QCoro::Task<void> DefaultVantorEngine::openNotificationSettings() {
  return m_preferenceCommands->openNotificationSettings();
}
void DefaultVantorEngine::setAppActive(bool active) { m_preferenceCommands->setAppActive(active); }
void DefaultVantorEngine::setForeground(bool foreground) { m_preferenceCommands->setForeground(foreground); }
void DefaultVantorEngine::setNotificationTexts(NotificationTexts texts) {
  m_preferenceCommands->setNotificationTexts(std::move(texts));
}
void DefaultVantorEngine::setTrayLabels(TrayLabels labels) { m_preferenceCommands->setTrayLabels(std::move(labels)); }
QCoro::Task<QString> DefaultVantorEngine::diagnosticScreenText() { return m_diagnosticsCommands->diagnosticScreenText(); }
bool DefaultVantorEngine::isDiagnosticTextEmpty(const QString& text) const {
  return EngineDiagnosticsCommands::isDiagnosticTextEmpty(text);
}
QCoro::Task<FileHandoffResult> DefaultVantorEngine::exportDiagnostics() {
  return m_diagnosticsCommands->exportDiagnostics();
}

// --- internal steps ---------------------------------------------------------

void DefaultVantorEngine::emitState() { m_publisher->publish(); }

void DefaultVantorEngine::setPrefs(AppPreferences prefs) {
  m_prefs = prefs;
  writePrefs(std::move(prefs));
}

QCoro::Task<void> DefaultVantorEngine::writePrefs(AppPreferences prefs) {
  const LifetimeToken life = m_lifetime.token();
  try {
    co_await m_services.preferences.write(std::move(prefs));
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("write preferences failed: ") + failureText(std::current_exception()));
  }
}

bool DefaultVantorEngine::planBlocks() const {
  return m_composer->planMessage(m_services.repository.snapshot(), timeFromEpochMs(m_services.clock.wallMs()))
      .has_value();
}

void DefaultVantorEngine::info(const QString& text) { m_services.log.info(kEngineTag, text); }
void DefaultVantorEngine::warn(const QString& text) { m_services.log.warn(kEngineTag, text); }

}  // namespace vantor
