#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include "base/async/broadcaster.h"
#include "core/contracts/connection_checker.h"
#include "core/contracts/file_handoff.h"
#include "core/engine/engine_event.h"
#include "core/engine/engine_state.h"
#include "core/model/app_info.h"
#include "core/model/app_language.h"
#include "core/model/app_preferences.h"
#include "core/model/latency_view.h"
#include "core/model/notification_texts.h"
#include "core/model/retest_one.h"
#include "core/model/traffic_series.h"
#include "core/model/tray_labels.h"
#include "core/model/user_rule.h"

namespace vantor {

// Marks a user disconnect on `userDisconnects`.
struct UserDisconnect {
  bool operator==(const UserDisconnect&) const = default;
};

// The one entry of the core for the interface: current values, their
// notifications and the commands. Commands that fail throw VantorFailure out
// of their task. `states` and `latencyViews` deliver inside the publishing
// call; `events` are delivered later, in order. Event-loop thread only; the
// engine lives as long as the process.
class VantorEngine {
 public:
  virtual ~VantorEngine() = default;

  // Runs start-up once and never fails; every call returns the same operation.
  virtual QCoro::Task<void> start() = 0;
  // Ends once every change asked for until it ends has been stored or has
  // failed to be: what must be waited for before the engine may go.
  virtual QCoro::Task<void> settleWrites() = 0;

  // Current values.
  virtual EngineState state() const = 0;
  virtual LatencyView latencyView() const = 0;
  virtual AppInfo appInfo() const = 0;
  virtual TrafficSeries traffic() const = 0;
  virtual std::optional<int> localProxyPort() const = 0;
  virtual bool retestSupported() const = 0;

  // Notifications.
  virtual Broadcaster<EngineState>& states() = 0;
  virtual Broadcaster<LatencyView>& latencyViews() = 0;
  virtual Broadcaster<EngineEvent>& events() = 0;
  virtual Broadcaster<TrafficSeries>& trafficChanges() = 0;
  virtual Broadcaster<UserDisconnect>& userDisconnects() = 0;

  // Connection.
  virtual QCoro::Task<void> setConnection(bool on) = 0;
  virtual QCoro::Task<void> setTunnelMethod(TunnelMethod method) = 0;
  virtual void setRoutingMode(RoutingMode mode) = 0;
  virtual void setRuleSource(UserRuleSource source) = 0;
  virtual QCoro::Task<void> reconnectAfterUpgrade() = 0;

  // Subscriptions. Add and edit act at once and throw VantorFailure for bad
  // input; a removal returns at once and goes on in the background.
  virtual QString addSubscription(QString name, QString url) = 0;
  virtual void editSubscription(QString id, QString name, QString url) = 0;
  virtual void removeSubscription(QString id) = 0;
  virtual QCoro::Task<void> refreshSubscription(QString id) = 0;
  virtual void setUpdateFrequency(QString id, int hours) = 0;
  virtual void setAutoUpdate(QString id, bool on) = 0;

  // User rules; `id` none adds a rule. Throws VantorFailure for a bad or duplicate rule.
  virtual void upsertRule(UserRuleAction action, QString value, std::optional<QString> id, UserRuleType type) = 0;
  virtual void removeRule(QString id) = 0;

  // Nodes and checks.
  virtual QCoro::Task<void> selectNode(QString tag) = 0;
  virtual QCoro::Task<void> selectAutomatic(QString subscriptionId) = 0;
  // None: a value was measured.
  virtual QCoro::Task<std::optional<RetestNote>> retestNode(QString tag) = 0;
  // Completes when the round ends.
  virtual QCoro::Task<void> testLatency(QString subscriptionId) = 0;
  // Report snapshots ending with the final report.
  virtual CheckReportStream runConnectionCheck() = 0;

  // Preferences and the application.
  virtual void setLanguage(AppLanguage language) = 0;
  virtual void setAppearance(Appearance appearance) = 0;
  virtual void setKeepRunningOnClose(bool keep) = 0;
  virtual void setAutoConnect(bool on) = 0;
  // The setting now in force.
  virtual QCoro::Task<bool> setLaunchAtLogin(bool on) = 0;
  virtual QCoro::Task<void> setNotificationsEnabled(bool on) = 0;
  virtual QCoro::Task<void> reconcileNotifications() = 0;
  virtual QCoro::Task<void> openNotificationSettings() = 0;
  virtual void setAppActive(bool active) = 0;
  virtual void setForeground(bool foreground) = 0;
  virtual void setNotificationTexts(NotificationTexts texts) = 0;
  virtual void setTrayLabels(TrayLabels labels) = 0;

  // Diagnostics; the export throws FileHandoffException.
  virtual QCoro::Task<QString> diagnosticScreenText() = 0;
  virtual bool isDiagnosticTextEmpty(const QString& text) const = 0;
  virtual QCoro::Task<FileHandoffResult> exportDiagnostics() = 0;
};

}  // namespace vantor
