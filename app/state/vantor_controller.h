#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <vector>

#include "base/async/broadcaster.h"
#include "base/async/lifetime.h"
#include "core/contracts/connection_checker.h"
#include "core/model/app_language.h"
#include "core/model/notification_texts.h"
#include "core/model/retest_one.h"
#include "core/model/latency_view.h"
#include "core/model/time_point.h"
#include "core/model/tray_labels.h"
#include "core/engine/engine_event.h"
#include "core/model/user_rule.h"
#include "models/interface_enums.h"
#include "models/proxy_node.h"
#include "models/site_rule.h"

namespace vantor {

namespace ui {
class Subscription;
}

class Clock;
class LatencyCellHolder;
class LocalCalendar;
class RowListModel;
class SubscriptionListHolder;
class TrafficHolder;
class UpdateControl;
class UpdateStateHolder;
class VantorEngine;
struct EngineState;
struct SubscriptionView;
struct TrafficSeries;

// The one state object of the interface. It mirrors the engine's state in
// interface terms (properties, each with its own signal that fires only when
// that value changed, emitted in one go once a state is fully applied),
// forwards every user command to the engine, and keeps the one-shot events the
// shell must present. The subscription list, latency cells, the traffic
// snapshot and the update state (with the update commands) are held by
// observables of their own.
//
// The engine's state and latency notifications are handled inside the
// engine's publishing call, so after an engine command that published, the
// controller already shows the new state. C++ callers get input problems as
// VantorValidationException; the invokables meant for QML never throw and
// hand the problem over as text. Event-loop thread only; the engine, the
// update center and the clock must outlive the controller.
class VantorController final : public QObject {
  Q_OBJECT
  Q_MOC_INCLUDE("models/row_list_model.h")
  Q_MOC_INCLUDE("models/subscription.h")
  Q_MOC_INCLUDE("state/latency_cell_holder.h")
  Q_MOC_INCLUDE("state/traffic_holder.h")
  Q_MOC_INCLUDE("state/update_state_holder.h")
  Q_PROPERTY(vantor::ui::VantorPage page READ page NOTIFY pageChanged)
  Q_PROPERTY(vantor::ui::ThemeMode themeMode READ themeMode NOTIFY themeModeChanged)
  // The AppLanguage name ("system", "japanese", …).
  Q_PROPERTY(QString language READ languageName NOTIFY languageChanged)
  Q_PROPERTY(vantor::ui::ProxyMode proxyMode READ proxyMode NOTIFY proxyModeChanged)
  Q_PROPERTY(vantor::ui::RuleSource ruleSource READ ruleSource NOTIFY ruleSourceChanged)
  Q_PROPERTY(vantor::ui::ConnectionMethod connectionMethod READ connectionMethod NOTIFY connectionMethodChanged)
  Q_PROPERTY(vantor::ui::ConnectionPhase phase READ phase NOTIFY phaseChanged)
  // A core text; empty unless the phase is failed.
  Q_PROPERTY(QString failureText READ failureTextValue NOTIFY failureTextChanged)
  Q_PROPERTY(bool automaticSelection READ automaticSelection NOTIFY automaticSelectionChanged)
  Q_PROPERTY(bool connectOnLaunch READ connectOnLaunch NOTIFY connectOnLaunchChanged)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
  Q_PROPERTY(bool keepRunningOnClose READ keepRunningOnClose NOTIFY keepRunningOnCloseChanged)
  Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled NOTIFY notificationsEnabledChanged)
  Q_PROPERTY(bool notificationsDenied READ notificationsDenied NOTIFY notificationsDeniedChanged)
  // Empty when no node is selected.
  Q_PROPERTY(QString selectedTag READ selectedTagValue NOTIFY selectedTagChanged)
  // Rows are Subscription objects, in the engine's order.
  Q_PROPERTY(vantor::RowListModel* subscriptionModel READ subscriptionModel CONSTANT)
  // Rows are SiteRule values, in the engine's order.
  Q_PROPERTY(vantor::RowListModel* ruleModel READ ruleModel CONSTANT)
  Q_PROPERTY(QStringList expandedGroups READ expandedGroupList NOTIFY expandedGroupsChanged)
  // A ProxyNode value, undefined without one.
  Q_PROPERTY(QVariant currentNode READ currentNodeValue NOTIFY currentNodeChanged)
  Q_PROPERTY(vantor::ui::Subscription* currentSubscription READ currentSubscription NOTIFY currentSubscriptionChanged)
  Q_PROPERTY(vantor::TrafficHolder* traffic READ traffic CONSTANT)
  Q_PROPERTY(vantor::UpdateStateHolder* update READ update CONSTANT)
  Q_PROPERTY(bool updateSupported READ updateSupported NOTIFY updateSupportedChanged)
  Q_PROPERTY(bool retestSupported READ retestSupported NOTIFY retestSupportedChanged)
  Q_PROPERTY(QString kernelVersion READ kernelVersion NOTIFY kernelVersionChanged)
  // The port number, undefined without a local proxy.
  Q_PROPERTY(QVariant localProxyPort READ localProxyPortValue NOTIFY localProxyPortChanged)
  // Set when the program runs over the fallback services: the text the shell
  // shows as a banner; subscriptions and rules cannot be changed then.
  Q_PROPERTY(QString fallbackNotice READ fallbackNoticeValue CONSTANT)

 public:
  // `updates` may be null (no self-update). `fallbackNotice`: the program
  // runs over the fallback services and refuses changes that it would lose.
  VantorController(VantorEngine& engine, UpdateControl* updates, Clock& clock,
                   std::optional<QString> fallbackNotice = std::nullopt, QObject* parent = nullptr);
  ~VantorController() override;

  // Starts the engine and, once it has started, the update center (not
  // awaited). Completes when the engine's start completes.
  QCoro::Task<void> start();

  VantorEngine& engine() const { return m_engine; }
  UpdateControl* updateCenter() const { return m_updates; }
  // The injected time seam, for views that hold a look for a while.
  Clock& clock() const { return m_clock; }
  // Local dates, the system zone looked at once per applied state.
  LocalCalendar& calendar() const;

  // Mirrored fields.
  VantorPage page() const { return m_page; }
  ThemeMode themeMode() const { return m_themeMode; }
  AppLanguage language() const { return m_language; }
  ProxyMode proxyMode() const { return m_proxyMode; }
  RuleSource ruleSource() const { return m_ruleSource; }
  ConnectionMethod connectionMethod() const { return m_connectionMethod; }
  ConnectionPhase phase() const { return m_phase; }
  const std::optional<QString>& failureText() const { return m_failureText; }
  bool automaticSelection() const { return m_automaticSelection; }
  bool connectOnLaunch() const { return m_connectOnLaunch; }
  bool launchAtLogin() const { return m_launchAtLogin; }
  bool keepRunningOnClose() const { return m_keepRunningOnClose; }
  bool notificationsEnabled() const { return m_notificationsEnabled; }
  bool notificationsDenied() const { return m_notificationsDenied; }
  const std::optional<QString>& selectedTag() const { return m_selectedTag; }
  const QList<ui::Subscription*>& subscriptions() const;
  const QList<ui::SiteRule>& rules() const { return m_rules; }
  const QSet<QString>& expanded() const { return m_expanded; }
  const std::optional<QString>& fallbackNotice() const { return m_fallbackNotice; }

  RowListModel* subscriptionModel() const;
  RowListModel* ruleModel() const { return m_ruleModel; }
  TrafficHolder* traffic() const { return m_traffic; }
  UpdateStateHolder* update() const { return m_update; }

  // Queries.
  std::optional<ui::ProxyNode> currentNode() const;
  ui::Subscription* currentSubscription() const;
  // The holder of the node's cell, made on first request from the engine's
  // current latency view; it lives until the tag leaves every subscription.
  Q_INVOKABLE vantor::LatencyCellHolder* latencyCell(const QString& tag);
  std::optional<int> localProxyPort() const;
  QString kernelVersion() const;
  bool updateSupported() const;
  bool retestSupported() const;
  QCoro::Task<QString> diagnosticText();
  Q_INVOKABLE bool isDiagnosticTextEmpty(const QString& text) const;

  // Pending one-shot events, returned once and cleared.
  Q_INVOKABLE QVariant takePendingImport();
  Q_INVOKABLE QVariant takePendingLinkError();
  Q_INVOKABLE bool takePendingMethodSwitchFailure();
  Q_INVOKABLE QVariant takePendingDisconnectRefusal();

  // Engine commands.
  QCoro::Task<void> toggleConnection(bool on);
  Q_INVOKABLE void setMode(vantor::ui::ProxyMode mode);
  Q_INVOKABLE void setRuleSource(vantor::ui::RuleSource source);
  Q_INVOKABLE void setConnectionMethod(vantor::ui::ConnectionMethod method);
  Q_INVOKABLE void setThemeMode(vantor::ui::ThemeMode mode);
  void setLanguage(AppLanguage language);
  Q_INVOKABLE void setKeepRunningOnClose(bool keep);
  Q_INVOKABLE void setAutoConnect(bool on);
  Q_INVOKABLE void setLaunchAtLogin(bool on);
  Q_INVOKABLE void setNotificationsEnabled(bool on);
  Q_INVOKABLE void openNotificationSettings();
  Q_INVOKABLE void reconcileNotifications();
  Q_INVOKABLE void selectNode(const QString& tag);
  Q_INVOKABLE void selectAutomatic(const QString& subscriptionId);
  QCoro::Task<std::optional<RetestNote>> retestNode(QString tag);
  QCoro::Task<void> testSubscription(QString subscriptionId);
  CheckReportStream runConnectionCheck();
  // Throws VantorValidationException; gives the view model of the new id, a
  // placeholder without nodes while the engine's state does not list it.
  ui::Subscription* addSubscription(const QString& name, const QString& link);
  void editSubscription(const QString& id, const QString& name, const QString& link);
  // Forgets the id's expanded group without a signal; the engine's next state follows.
  Q_INVOKABLE void removeSubscription(const QString& id);
  QCoro::Task<void> updateSubscription(QString id);
  Q_INVOKABLE void setAutoUpdate(const QString& id, bool on);
  // Only 6, 12, 24 and 48 hours reach the engine.
  Q_INVOKABLE void setUpdateFrequency(const QString& id, int hours);
  // `id` none adds a rule. Throws VantorValidationException.
  void upsertRule(RuleAction action, const QString& value, const std::optional<QString>& id, UserRuleType type);
  Q_INVOKABLE void removeRule(const QString& id);
  // Called on every change of the application's lifecycle.
  void setTrafficActive(bool resumed);
  Q_INVOKABLE void noteAppActive(bool active);
  void setTrayLabels(TrayLabels labels);
  void setNotificationTexts(NotificationTexts texts);
  // The saved file's notice, none when the file was shared. Throws
  // VantorValidationException when the hand-off failed.
  QCoro::Task<std::optional<QString>> exportDiagnostics();

  // Interface-only commands.
  // Signals pageChanged on every call, the page already shown included.
  Q_INVOKABLE void setPage(vantor::ui::VantorPage page);
  Q_INVOKABLE void toggleGroup(const QString& subscriptionId);

  // For QML: the commands above that C++ awaits or that throw, started and
  // answered through signals or as data.
  Q_INVOKABLE void setLanguageName(const QString& name);
  // The shell's lifecycle state; resumed or not reaches setTrafficActive.
  Q_INVOKABLE void setLifecycle(vantor::ui::AppLifecycle state);
  Q_INVOKABLE void requestConnection(bool on);
  Q_INVOKABLE void requestSubscriptionUpdate(const QString& id);
  Q_INVOKABLE void requestSubscriptionTest(const QString& id);
  // Answers with retestFinished.
  Q_INVOKABLE void requestRetest(const QString& tag);
  // {"subscription": the view model} or {"error": core text}.
  Q_INVOKABLE QVariantMap tryAddSubscription(const QString& name, const QString& link);
  // The core text of the problem; empty when it went through.
  Q_INVOKABLE QString tryEditSubscription(const QString& id, const QString& name, const QString& link);
  // `id` empty adds a rule; `type` is the rule type's name.
  Q_INVOKABLE QString tryUpsertRule(vantor::ui::RuleAction action, const QString& value, const QString& id,
                                    const QString& type);
  // {"value": the checked value} or {"error": core text}.
  Q_INVOKABLE QVariantMap checkSubscriptionUrl(const QString& text) const;
  Q_INVOKABLE QVariantMap checkRuleValue(const QString& type, const QString& text, bool processRulesAllowed) const;
  // Answers with diagnosticTextReady.
  Q_INVOKABLE void requestDiagnosticText();
  // Answers with diagnosticsExported.
  Q_INVOKABLE void requestDiagnosticsExport();

 signals:
  void pageChanged();
  void themeModeChanged();
  void languageChanged();
  void proxyModeChanged();
  void ruleSourceChanged();
  void connectionMethodChanged();
  void phaseChanged();
  void failureTextChanged();
  void automaticSelectionChanged();
  void connectOnLaunchChanged();
  void launchAtLoginChanged();
  void keepRunningOnCloseChanged();
  void notificationsEnabledChanged();
  void notificationsDeniedChanged();
  void selectedTagChanged();
  // Which subscriptions are listed, or their order (each view model signals
  // its own changes).
  void subscriptionsChanged();
  void rulesChanged();
  void expandedGroupsChanged();
  void currentNodeChanged();
  void currentSubscriptionChanged();
  void updateSupportedChanged();
  void retestSupportedChanged();
  void kernelVersionChanged();
  void localProxyPortChanged();
  // After each engine state, once the signals of what it changed went out;
  // for views that also read what lives outside the controller (the system's
  // locales).
  void stateApplied();
  // The three one-shot streams.
  void importRequested(const QString& link);
  void linkError(const QString& message);
  void methodSwitchFailed();
  void disconnectRefused(const QString& message);
  // Answers to the QML requests above.
  void retestFinished(const QString& tag, const QString& note);
  void diagnosticTextReady(const QString& text);
  // `saved`: the notice of a saved file (empty when shared); `error`: a core text.
  void diagnosticsExported(const QString& saved, const QString& error);

 private:
  using Signal = void (VantorController::*)();

  void apply(const EngineState& state, bool notify);
  // Appends the signals of what changed; returns whether the list's rows or
  // node lists did, so that the current node must be looked up again.
  bool syncSubscriptions(const QList<SubscriptionView>& views, QList<Signal>& changed);
  // Returns whether the rules changed.
  bool syncRules(const QList<UserRule>& rules);
  void syncTraffic(const EngineState& state);
  void refreshLatency(const LatencyView& view);
  void refreshTraffic(const TrafficSeries& series);
  void onEvent(const EngineEvent& event);
  void refuseInFallback() const;
  TimePoint now() const;

  QString languageName() const { return enumName(m_language); }
  QString failureTextValue() const { return m_failureText.value_or(QString()); }
  QString selectedTagValue() const { return m_selectedTag.value_or(QString()); }
  QStringList expandedGroupList() const;
  QVariant currentNodeValue() const;
  QVariant localProxyPortValue() const;
  QString fallbackNoticeValue() const { return m_fallbackNotice.value_or(QString()); }

  VantorEngine& m_engine;
  UpdateControl* m_updates;
  Clock& m_clock;
  std::optional<QString> m_fallbackNotice;

  VantorPage m_page = VantorPage::home;
  ThemeMode m_themeMode = ThemeMode::system;
  AppLanguage m_language = AppLanguage::system;
  ProxyMode m_proxyMode = ProxyMode::smart;
  RuleSource m_ruleSource = RuleSource::system;
  ConnectionMethod m_connectionMethod = ConnectionMethod::quick;
  ConnectionPhase m_phase = ConnectionPhase::disconnected;
  std::optional<QString> m_failureText;
  bool m_automaticSelection = true;
  bool m_connectOnLaunch = false;
  bool m_launchAtLogin = false;
  bool m_keepRunningOnClose = true;
  bool m_notificationsEnabled = false;
  bool m_notificationsDenied = false;
  std::optional<QString> m_selectedTag;
  QList<ui::SiteRule> m_rules;
  QSet<QString> m_expanded;
  // Values derived from the mirror or read through the engine and the update
  // center, as last seen, to tell when they change.
  std::optional<ui::ProxyNode> m_seenCurrentNode;
  QPointer<ui::Subscription> m_seenCurrentSubscription;
  bool m_seenUpdateSupported = false;
  bool m_seenRetestSupported = false;
  QString m_seenKernelVersion;
  std::optional<int> m_seenLocalProxyPort;

  SubscriptionListHolder* m_subscriptions;
  RowListModel* m_ruleModel;
  TrafficHolder* m_traffic;
  UpdateStateHolder* m_update;
  QHash<QString, LatencyCellHolder*> m_cells;

  std::optional<LatencyView> m_lastLatency;  // the view the cells were last refreshed from
  std::optional<QString> m_pendingImport;
  std::optional<QString> m_pendingLinkError;
  bool m_pendingMethodSwitchFailure = false;
  std::optional<QString> m_pendingDisconnectRefusal;
  bool m_trafficLive = false;
  std::optional<TimePoint> m_trafficSince;
  AppLifecycle m_lifecycle = AppLifecycle::resumed;

  std::vector<Subscription> m_listeners;  // never cancelled before the controller goes
  Lifetime m_lifetime;
};

}  // namespace vantor
