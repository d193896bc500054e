#pragma once

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/async/broadcaster.h"
#include "base/async/cancel_token.h"
#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "core/contracts/latency_service.h"
#include "core/engine/vantor_engine.h"
#include "core/model/control_endpoint.h"
#include "core/model/subscription_outcomes.h"

namespace vantor {

class AppLinkSource;
class Clock;
class ClockCalibrator;
class ConnectionHost;
class ConnectionService;
class CurrentLineRetester;
class DefaultImportLinkRules;
class DefaultNodeSelector;
class DefaultPresentationRules;
class DefaultRegionResolver;
class DefaultSelectionPolicy;
class DefaultUserFacingMessages;
class DefaultUserRuleBook;
class DesktopShell;
class DiagnosticLog;
class EngineBackfill;
class EngineComposer;
class EngineConfigHost;
class EngineConnectionCommands;
class EngineDiagnosticsCommands;
class EnginePreferenceCommands;
class EnginePublisher;
class EngineRuleCommands;
class EngineSelectionCommands;
class EngineShellCommands;
class EngineSubscriptionCommands;
class FileHandoff;
class GroupAutoSelector;
class HttpTransport;
class KeyValueStore;
class LatencyMemory;
class LaunchAutoSelector;
class LocalNotifier;
class NotificationCenter;
class PreferencesStore;
class RulesetInstaller;
class StateStore;
class SubscriptionFetcher;
class SubscriptionRepository;
class TunnelPlatform;
class UpdateScheduler;
struct GroupAutoSelectPorts;
struct LaunchAutoSelectPorts;
struct UpdateSchedulerPorts;

// What the composition root hands the engine. Everything but the engine's
// own identity must outlive the engine.
struct EngineServices {
  AppInfo appInfo;  // merged with the platform's at start-up
  AppLinkSource& links;
  SubscriptionFetcher& fetcher;  // its probe serves the connection check
  FileHandoff& handoff;
  HttpTransport& transport;  // clock calibration and the connection check
  KeyValueStore& keyValues;
  DiagnosticLog& log;
  Clock& clock;
  LocalNotifier& notifier;
  PreferencesStore& preferences;
  RulesetInstaller& rulesets;
  DesktopShell& shell;
  StateStore& stateStore;
  SubscriptionRepository& repository;
  TunnelPlatform& platform;
  // Issues the quick-mode controller endpoint; unset where quick mode has none.
  std::function<ControlEndpoint()> quickEndpoint{};
};

// What the engine gives its latency service.
struct LatencyServiceInputs {
  ClockCalibrator& calibrator;
  EngineConfigHost& host;
  ConnectionService& connection;
  std::function<std::optional<QString>(const QString& tag)> fingerprint;
  DiagnosticLog& log;
  LatencyMemory& memory;
  Clock& clock;
  TunnelPlatform& platform;
  RetestOnePorts ports;
};

// What the engine gives its connection checker.
struct ConnectionCheckerInputs {
  TunnelPlatform& platform;
  HttpTransport& transport;
  LatencyService& latency;
  ClockCalibrator& calibrator;
  DiagnosticLog& log;
  Clock& clock;
};

// What the engine gives its connection service.
struct ConnectionServiceInputs {
  ClockCalibrator& calibrator;
  ConnectionHost& host;
  RoutingMode initialMode;
};

// The objects the engine builds and owns. An unset maker builds the
// standard object over the engine's services; a latency service or checker
// left unset is one that measures nothing.
struct EngineParts {
  std::function<std::unique_ptr<ClockCalibrator>()> calibrator{};
  std::function<std::unique_ptr<ConnectionService>(ConnectionServiceInputs)> connection{};
  std::function<std::unique_ptr<LatencyService>(LatencyServiceInputs)> latency{};
  std::function<std::unique_ptr<ConnectionChecker>(ConnectionCheckerInputs)> checker{};
  std::function<std::unique_ptr<UpdateScheduler>(std::optional<std::chrono::seconds> period, UpdateSchedulerPorts)>
      scheduler{};
};

// The engine: owns the connection service, the measurement services, the
// clock calibrator, the update scheduler, the notification center and the
// node selectors; composes and publishes what the interface shows and runs
// its commands. Built once; lives as long as the process. Event-loop thread only.
class DefaultVantorEngine final : public VantorEngine {
 public:
  explicit DefaultVantorEngine(EngineServices services, EngineParts parts = {});
  ~DefaultVantorEngine() override;
  DefaultVantorEngine(const DefaultVantorEngine&) = delete;
  DefaultVantorEngine& operator=(const DefaultVantorEngine&) = delete;

  QCoro::Task<void> start() override;
  QCoro::Task<void> settleWrites() override;

  EngineState state() const override;
  LatencyView latencyView() const override;
  AppInfo appInfo() const override { return m_appInfo; }
  TrafficSeries traffic() const override;
  std::optional<int> localProxyPort() const override;
  bool retestSupported() const override;

  Broadcaster<EngineState>& states() override;
  Broadcaster<LatencyView>& latencyViews() override;
  Broadcaster<EngineEvent>& events() override { return m_events; }
  Broadcaster<TrafficSeries>& trafficChanges() override;
  Broadcaster<UserDisconnect>& userDisconnects() override { return m_userDisconnects; }

  QCoro::Task<void> setConnection(bool on) override;
  QCoro::Task<void> setTunnelMethod(TunnelMethod method) override;
  void setRoutingMode(RoutingMode mode) override;
  void setRuleSource(UserRuleSource source) override;
  QCoro::Task<void> reconnectAfterUpgrade() override;

  QString addSubscription(QString name, QString url) override;
  void editSubscription(QString id, QString name, QString url) override;
  void removeSubscription(QString id) override;
  QCoro::Task<void> refreshSubscription(QString id) override;
  void setUpdateFrequency(QString id, int hours) override;
  void setAutoUpdate(QString id, bool on) override;

  void upsertRule(UserRuleAction action, QString value, std::optional<QString> id, UserRuleType type) override;
  void removeRule(QString id) override;

  QCoro::Task<void> selectNode(QString tag) override;
  QCoro::Task<void> selectAutomatic(QString subscriptionId) override;
  QCoro::Task<std::optional<RetestNote>> retestNode(QString tag) override;
  QCoro::Task<void> testLatency(QString subscriptionId) override;
  CheckReportStream runConnectionCheck() override;

  void setLanguage(AppLanguage language) override;
  void setAppearance(Appearance appearance) override;
  void setKeepRunningOnClose(bool keep) override;
  void setAutoConnect(bool on) override;
  QCoro::Task<bool> setLaunchAtLogin(bool on) override;
  QCoro::Task<void> setNotificationsEnabled(bool on) override;
  QCoro::Task<void> reconcileNotifications() override;
  QCoro::Task<void> openNotificationSettings() override;
  void setAppActive(bool active) override;
  void setForeground(bool foreground) override;
  void setNotificationTexts(NotificationTexts texts) override;
  void setTrayLabels(TrayLabels labels) override;

  QCoro::Task<QString> diagnosticScreenText() override;
  bool isDiagnosticTextEmpty(const QString& text) const override;
  QCoro::Task<FileHandoffResult> exportDiagnostics() override;

  // The engine as the connection and latency services see it.
  EngineConfigHost& configHost() { return *m_configHost; }

  // The port records the engine built for its selectors and measurement
  // services, for checking what each callback reaches.
  const GroupAutoSelectPorts& groupAutoSelectPorts() const { return *m_groupPorts; }
  const LaunchAutoSelectPorts& launchAutoSelectPorts() const { return *m_launchPorts; }
  const RetestOnePorts& retestOnePorts() const { return m_retestOnePorts; }
  const CurrentLineRetestPorts& currentLineRetestPorts() const { return m_currentLinePorts; }

 private:
  QCoro::Task<void> runStart();
  QCoro::Task<void> mergeAppInfo();
  QCoro::Task<std::optional<SubscriptionLoadReport>> loadSubscriptions();
  QCoro::Task<void> adoptPersistedState();
  QCoro::Task<void> syncLaunchAtLogin();
  QCoro::Task<void> applyCloseBehavior();
  QCoro::Task<void> selectOnLaunch();
  QCoro::Task<void> handleLaunchLink();
  QCoro::Task<void> autoConnectOnLaunch();
  QCoro::Task<void> refreshRestoreConfigOnce();
  QCoro::Task<void> forgetRestoreConfig(QString reason);
  QCoro::Task<bool> retestInBackground(QString tag);
  QCoro::Task<bool> online();

  void emitState();
  void setPrefs(AppPreferences prefs);
  QCoro::Task<void> writePrefs(AppPreferences prefs);
  bool planBlocks() const;
  void info(const QString& text);
  void warn(const QString& text);

  EngineServices m_services;
  AppInfo m_appInfo;

  // Rule objects.
  std::unique_ptr<DefaultImportLinkRules> m_linkRules;
  std::shared_ptr<DefaultRegionResolver> m_regions;  // shared with the composer's workers
  std::unique_ptr<DefaultUserRuleBook> m_ruleBook;
  std::unique_ptr<DefaultUserFacingMessages> m_messages;
  std::unique_ptr<DefaultPresentationRules> m_presentation;
  std::shared_ptr<DefaultNodeSelector> m_nodeSelector;  // shared with removals' picks on workers
  std::unique_ptr<DefaultSelectionPolicy> m_selectionPolicy;

  // Values kept between operations.
  AppPreferences m_prefs;
  bool m_started = false;

  // Built once, in this order.
  std::unique_ptr<EngineComposer> m_composer;
  std::unique_ptr<EngineConfigHost> m_configHost;
  std::unique_ptr<ClockCalibrator> m_calibrator;
  std::unique_ptr<ConnectionService> m_connection;
  std::unique_ptr<LatencyMemory> m_latencyMemory;
  RetestOnePorts m_retestOnePorts;
  std::unique_ptr<LatencyService> m_latency;
  std::unique_ptr<ConnectionChecker> m_checker;
  std::unique_ptr<EngineBackfill> m_backfill;
  std::unique_ptr<UpdateScheduler> m_scheduler;
  std::unique_ptr<GroupAutoSelectPorts> m_groupPorts;
  std::unique_ptr<GroupAutoSelector> m_groupAuto;
  std::unique_ptr<LaunchAutoSelectPorts> m_launchPorts;
  std::unique_ptr<LaunchAutoSelector> m_launchAuto;
  std::unique_ptr<NotificationCenter> m_notifications;
  CurrentLineRetestPorts m_currentLinePorts;
  std::unique_ptr<CurrentLineRetester> m_currentLine;
  std::unique_ptr<EnginePublisher> m_publisher;
  std::unique_ptr<EngineConnectionCommands> m_connectionCommands;
  std::unique_ptr<EngineShellCommands> m_shellCommands;
  std::unique_ptr<EngineSubscriptionCommands> m_subscriptionCommands;
  std::unique_ptr<EngineRuleCommands> m_ruleCommands;
  std::unique_ptr<EngineSelectionCommands> m_selectionCommands;
  std::unique_ptr<EnginePreferenceCommands> m_preferenceCommands;
  std::unique_ptr<EngineDiagnosticsCommands> m_diagnosticsCommands;

  Broadcaster<EngineEvent> m_events;
  Broadcaster<UserDisconnect> m_userDisconnects;
  std::optional<Completer<void>> m_startDone;
  std::vector<Subscription> m_subscriptions;
  Lifetime m_lifetime;
};

}  // namespace vantor
