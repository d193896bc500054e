/*
 * Passes public engine calls to the object that owns the matter: the publisher for composed state,
 * the connection service for traffic, the platform for its port and abilities, and one command
 * object per area for changes. The pointers are used unchecked, so construction must have filled
 * them before the first call. The helpers at the end publish, store preferences and log for the
 * whole engine, start-up included.
 */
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

// The start-up code has its own constant with the same text, so both log under one tag; change the
// two together.
const QString kEngineTag = QStringLiteral("engine");

}  // namespace

// Defined out of line because the header only forward-declares the types held by unique_ptr, and
// deleting them needs the full definitions included above.
DefaultVantorEngine::~DefaultVantorEngine() {
  // Ends first, so a coroutine that resumes later finds its token expired and returns before it
  // touches a member.
  m_lifetime.end();
  // The tray and link callbacks hold a bare this. Dropping their handles here cuts them off while
  // the command objects they call still exist; members are destroyed only after this body.
  m_subscriptions.clear();
}

// --- current values ---------------------------------------------------------

EngineState DefaultVantorEngine::state() const { return m_publisher->state(); }
LatencyView DefaultVantorEngine::latencyView() const { return m_publisher->latencyView(); }
TrafficSeries DefaultVantorEngine::traffic() const { return m_connection->traffic(); }
// Asked of the platform at each call and not cached, so a caller gets the port as it stands now.
std::optional<int> DefaultVantorEngine::localProxyPort() const { return m_services.platform.localProxyPort(); }
bool DefaultVantorEngine::retestSupported() const { return m_services.platform.capabilities().singleRetest; }
Broadcaster<EngineState>& DefaultVantorEngine::states() { return m_publisher->states(); }
Broadcaster<LatencyView>& DefaultVantorEngine::latencyViews() { return m_publisher->latencyViews(); }
Broadcaster<TrafficSeries>& DefaultVantorEngine::trafficChanges() { return m_connection->trafficChanges(); }

// --- connection commands ----------------------------------------------------

QCoro::Task<void> DefaultVantorEngine::setConnection(bool on) { return m_connectionCommands->setConnection(on); }
// Not a coroutine itself: the command object's task goes straight to the caller, so a failure
// stored in it surfaces where the caller awaits.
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
// Waits for the state store only. Preference writes begun by setPrefs go through the preferences
// store, so do not take this task as proof that they have finished.
QCoro::Task<void> DefaultVantorEngine::settleWrites() { return m_services.stateStore.settled(); }

void DefaultVantorEngine::editSubscription(QString id, QString name, QString url) {
  m_subscriptionCommands->editSubscription(std::move(id), std::move(name), std::move(url));
}
void DefaultVantorEngine::removeSubscription(QString id) { m_subscriptionCommands->removeSubscription(std::move(id)); }
QCoro::Task<void> DefaultVantorEngine::refreshSubscription(QString id) {
  return m_subscriptionCommands->refreshSubscription(std::move(id));
}
// No range is checked at this level: 0 or a negative number reaches the command object as given.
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

// Memory changes first and the store follows, so readers of m_prefs see the new values while the
// write is still pending. A failed write is logged and m_prefs keeps the new values. Nothing is
// published here; a caller whose change must show has to see to that.
void DefaultVantorEngine::setPrefs(AppPreferences prefs) {
  // A copy, because the next line moves prefs away; the two lines cannot swap.
  m_prefs = prefs;
  // The task is dropped: a QCoro task starts when called, and writePrefs catches failures of the
  // write itself, so no caller has to wait.
  writePrefs(std::move(prefs));
}

QCoro::Task<void> DefaultVantorEngine::writePrefs(AppPreferences prefs) {
  // Taken before the first co_await: after a suspension the engine may be gone, and then only this
  // local token can be asked, not m_lifetime.
  const LifetimeToken life = m_lifetime.token();
  try {
    co_await m_services.preferences.write(std::move(prefs));
  } catch (...) {
    // warn reads m_services, so this check has to come before it. The success path touches no
    // member after the write and needs no check.
    if (life.expired()) co_return;
    warn(QStringLiteral("write preferences failed: ") + failureText(std::current_exception()));
  }
}

// True when the composer has a plan message for the current subscriptions at this moment. The wall
// clock is an input, so the answer can change while the snapshot stays the same; ask again instead
// of keeping it.
bool DefaultVantorEngine::planBlocks() const {
  return m_composer->planMessage(m_services.repository.snapshot(), timeFromEpochMs(m_services.clock.wallMs()))
      .has_value();
}

void DefaultVantorEngine::info(const QString& text) { m_services.log.info(kEngineTag, text); }
void DefaultVantorEngine::warn(const QString& text) { m_services.log.warn(kEngineTag, text); }

}  // namespace vantor
