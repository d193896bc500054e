/*
 * Brings the engine up once, in a fixed order. Steps whose results later ones need are awaited;
 * the others are started and left to run. The engine counts as started, and its state is
 * published, only after the saved data is loaded and the connection has been compared with the
 * system; automatic updates, the launch connection or selection and the launch link come after
 * that. A failing step is logged and start-up goes on without it.
 */
#include "core/engine/default_vantor_engine.h"

// The engine's start-up: app facts, subscriptions, saved state, launch
// preferences and links, the restore configuration.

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

const QString kEngineStartTag = QStringLiteral("engine");
const QString kRestoreConfigRulesKey = QStringLiteral("vantor.connection.restoreConfigRules");

}  // namespace

// --- start-up ---------------------------------------------------------------

QCoro::Task<void> DefaultVantorEngine::start() {
  if (!m_startDone) {
    // Must exist before runStart is called, which runs at once up to its first suspension: a
    // start() made from in there would otherwise begin a second run. Later calls find it set and
    // join the same result, even after start-up has ended.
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
  // An empty list counts as no subscriptions only if the load really succeeded. After a throw, an
  // unreadable file or an unavailable store it may be empty although subscriptions exist, and
  // clearing the restore configuration then would lose a usable one.
  if (report && !report->unreadable && !report->unavailable && s.repository.snapshot().sources.isEmpty() &&
      s.platform.capabilities().restoreConfig) {
    forgetRestoreConfig(QStringLiteral("no subscriptions at start"));
  }

  co_await adoptPersistedState();
  if (life.expired()) co_return;

  co_await syncLaunchAtLogin();
  if (life.expired()) co_return;
  applyCloseBehavior();
  // Subscribed after the load, so a tray command or link finds the subscriptions and rules in
  // place. The handles are kept because the callbacks capture this and the destructor has to cut
  // them off.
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
    // Comes after refreshFromSystem, so a tunnel the system already runs is not connected again.
    // With auto connect on, the launch selection is skipped even if no connection is made here.
    if (m_configHost->connectionTarget() && m_connection->snapshot().phase == ConnectionLayerPhase::off) {
      info(QStringLiteral("auto connect on launch"));
      // Not awaited, so a slow connect delays neither the launch link nor the completion of
      // start().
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

// Returns nullopt both when the load throws and when the engine has ended, so the caller checks
// its token before reading the result. An unreadable file still yields a report, with the flag
// set.
QCoro::Task<std::optional<SubscriptionLoadReport>> DefaultVantorEngine::loadSubscriptions() {
  const LifetimeToken life = m_lifetime.token();
  try {
    const SubscriptionLoadReport report = co_await m_services.repository.load();
    if (life.expired()) co_return std::nullopt;
    if (report.unreadable) warn(QStringLiteral("state file unreadable; starting from an empty state"));
    co_return report;
  } catch (...) {
    if (life.expired()) co_return std::nullopt;
    m_services.log.error(kEngineStartTag,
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
  // restore runs in either case: after a failed read or without saved state it gets an empty list.
  m_ruleCommands->restore(persisted ? m_ruleBook->sanitize(persisted->userRules) : QList<UserRule>{});

  const SubscriptionsSnapshot& snapshot = s.repository.snapshot();
  m_publisher->rememberSubscriptions(snapshot);
  m_notifications->appOpened();
  m_notifications->update(NotificationUpdate{.enabled = m_prefs.notificationsEnabled, .sources = snapshot.sources});
  // Saved revisions 0 and 1 start the backfill, 2 and above do not. A failed read does not start
  // it either, since persisted is then empty.
  if (persisted && persisted->subscriptionFetchRevision < 2) m_backfill->begin(snapshot.sources);
}

// The system's setting wins over the saved one: with true saved and false reported, false is
// stored. Equal values cause no write.
QCoro::Task<void> DefaultVantorEngine::syncLaunchAtLogin() {
  const LifetimeToken life = m_lifetime.token();
  try {
    const bool enabled = co_await m_services.shell.autoStartGet();
    if (life.expired()) co_return;
    if (enabled != m_prefs.launchAtLogin) {
      // Copied after the await, so preferences changed in the meantime are kept and only this
      // field differs.
      AppPreferences prefs = m_prefs;
      prefs.launchAtLogin = enabled;
      setPrefs(std::move(prefs));
    }
  } catch (...) {
    if (life.expired()) co_return;
    warn(QStringLiteral("autoStartGet failed: ") + failureText(std::current_exception()));
  }
}

// runStart drops this task, so a failure has to end here in the log or nobody would see it.
// selectOnLaunch and autoConnectOnLaunch follow the same pattern.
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
  // No link is the normal case of a plain launch. A link found goes through the same handler as
  // those that arrive later.
  if (life.expired() || !link) co_return;
  m_shellCommands->onLink(*link);
}

QCoro::Task<void> DefaultVantorEngine::refreshRestoreConfigOnce() {
  const LifetimeToken life = m_lifetime.token();
  // A changed marker would make an existing installation refresh once more; this comparison, the
  // write below and the log texts have to change together.
  if (m_services.keyValues.getString(kRestoreConfigRulesKey) == QStringLiteral("r1")) co_return;
  try {
    const bool refreshed = co_await m_connection->refreshRestoreConfig();
    if (life.expired()) co_return;
    if (!refreshed) {
      info(QStringLiteral("restore config not refreshed yet (rules r1)"));
      co_return;
    }
    // Written only after a successful refresh. If the refresh reports false, or the process ends
    // before this write, the marker stays as it was and the next start tries again.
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

// True only if the service's count of applied results grew across the retest: 7 before and 8 after
// gives true, 7 and 7 gives false. Nothing is caught here, so an exception reaches the awaiting
// caller.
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

}  // namespace vantor
