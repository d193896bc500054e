/*
 * Plays the engine for code that reads its state, listens to its streams and sends it commands.
 * State flows outward from the test: a publish method stores the value for the getter, then hands
 * it to the stream. Commands flow the other way, into `script` or into the lists, and none of them
 * changes the stored state, so a test that wants an effect publishes it, for instance from
 * onCommand. Scripted commands can be delayed, held or failed, while the synchronous ones finish
 * within the call.
 */
#pragma once

#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "core/diag/file_diagnostic_log.h"
#include "core/engine/vantor_engine.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// An engine whose values the test sets: publishState() and publishLatency()
// replace the current value and broadcast it, publishEvent() posts an event.
// Asynchronous commands answer from `script` and record their arguments;
// synchronous ones record their arguments in the lists below and throw the
// failure set in `failNext…` once.
class FakeVantorEngine final : public VantorEngine {
 public:
  explicit FakeVantorEngine(Clock* clock = nullptr) { script.timing.clock = clock; }

  void publishState(EngineState state) {
    // Stored first, so that a listener calling state() from its handler reads the value it is
    // being told about. The copy also has to come before the move below.
    m_state = state;
    m_states.publish(std::move(state));
  }
  void publishLatency(LatencyView view) {
    m_latencyView = view;
    m_latencyViews.publish(std::move(view));
  }
  void publishTraffic(TrafficSeries series) {
    m_traffic = series;
    m_trafficChanges.publish(std::move(series));
  }
  // Delivered later, in order, like the engine's own events.
  void publishEvent(EngineEvent event) { m_events.publishAsync(std::move(event)); }
  // Sends the signal alone; state() keeps its value, so a test that expects a disconnected state
  // publishes that too.
  void userDisconnected() { m_userDisconnects.publish(UserDisconnect{}); }

  AppInfo info{"1.0.0", "1", "", "windows"};
  std::optional<int> proxyPort{};
  bool canRetest = true;
  // Every call's report stream; the test publishes on it.
  QList<CheckReportStream> checks;
  // When set, checks come from here (a real engine side) and are not kept.
  std::function<CheckReportStream()> checkSource;
  QString screenText{};

  QList<std::pair<QString, QString>> added;  // name, url
  QList<std::tuple<QString, QString, QString>> edited;  // id, name, url
  QStringList removed;
  QList<std::pair<QString, int>> frequencies;
  QList<std::pair<QString, bool>> autoUpdates;
  // Action, value, id and type, as passed; the id is std::nullopt when the caller names no
  // existing rule.
  QList<std::tuple<UserRuleAction, QString, std::optional<QString>, UserRuleType>> upserted;
  QStringList removedRules;
  QList<RoutingMode> routingModes;
  QList<UserRuleSource> ruleSources;
  QList<AppLanguage> languages;
  QList<Appearance> appearances;
  QList<bool> keepRunning;
  QList<bool> autoConnects;
  QList<bool> appActive;
  QList<bool> foregrounds;
  QList<NotificationTexts> notificationTexts;
  QList<TrayLabels> trayLabels;
  // Runs after every synchronous command has been recorded (a test may
  // publish from it, as the engine does inside its commands).
  std::function<void()> onCommand;
  // Thrown once by the next addSubscription, editSubscription or upsertRule.
  std::exception_ptr failNextAdd;
  std::exception_ptr failNextEdit;
  std::exception_ptr failNextUpsert;

  struct Script {
    FakeTiming timing;
    ScriptedCall<void> start{&timing};
    ScriptedCall<void, bool> setConnection{&timing};
    ScriptedCall<void, TunnelMethod> setTunnelMethod{&timing};
    ScriptedCall<void> reconnectAfterUpgrade{&timing};
    ScriptedCall<void, QString> refreshSubscription{&timing};
    ScriptedCall<void, QString> selectNode{&timing};
    ScriptedCall<void, QString> selectAutomatic{&timing};
    ScriptedCall<std::optional<RetestNote>, QString> retestNode{&timing};
    ScriptedCall<void, QString> testLatency{&timing};
    // Answered by answerWith(), so setFallback() has no effect here: the requested value wins over
    // it. Use push() or setFallbackFailure() to change the answer.
    ScriptedCall<bool, bool> setLaunchAtLogin{&timing};
    ScriptedCall<void, bool> setNotificationsEnabled{&timing};
    ScriptedCall<void> reconcileNotifications{&timing};
    ScriptedCall<void> openNotificationSettings{&timing};
    // Also answered by answerWith(): set screenText for the usual answer, not the fallback.
    ScriptedCall<QString> diagnosticScreenText{&timing};
    ScriptedCall<FileHandoffResult> exportDiagnostics{&timing};
  };
  Script script;

  QCoro::Task<void> start() override { return script.start.answer(); }
  // Has nothing to wait for, as the lists are filled within the commands themselves; the call is
  // not recorded.
  QCoro::Task<void> settleWrites() override { co_return; }

  EngineState state() const override { return m_state; }
  LatencyView latencyView() const override { return m_latencyView; }
  AppInfo appInfo() const override { return info; }
  TrafficSeries traffic() const override { return m_traffic; }
  std::optional<int> localProxyPort() const override { return proxyPort; }
  bool retestSupported() const override { return canRetest; }

  Broadcaster<EngineState>& states() override { return m_states; }
  Broadcaster<LatencyView>& latencyViews() override { return m_latencyViews; }
  Broadcaster<EngineEvent>& events() override { return m_events; }
  Broadcaster<TrafficSeries>& trafficChanges() override { return m_trafficChanges; }
  Broadcaster<UserDisconnect>& userDisconnects() override { return m_userDisconnects; }

  QCoro::Task<void> setConnection(bool on) override { return script.setConnection.answer(on); }
  QCoro::Task<void> setTunnelMethod(TunnelMethod method) override { return script.setTunnelMethod.answer(method); }
  void setRoutingMode(RoutingMode mode) override {
    routingModes.append(mode);
    reacted();
  }
  void setRuleSource(UserRuleSource source) override {
    ruleSources.append(source);
    reacted();
  }
  QCoro::Task<void> reconnectAfterUpgrade() override { return script.reconnectAfterUpgrade.answer(); }

  QString addSubscription(QString name, QString url) override {
    // Comes before the recording, so a failed add leaves no entry in `added` and does not run
    // onCommand.
    rethrowOnce(failNextAdd);
    added.append({std::move(name), std::move(url)});
    reacted();
    // Numbered by the size after the append: the first add gives "sub-1", the second "sub-2".
    // Removing a subscription does not shrink `added`, so the count goes on from there.
    return QStringLiteral("sub-%1").arg(added.size());
  }
  void editSubscription(QString id, QString name, QString url) override {
    rethrowOnce(failNextEdit);
    edited.append({std::move(id), std::move(name), std::move(url)});
    reacted();
  }
  void removeSubscription(QString id) override {
    removed.append(std::move(id));
    reacted();
  }
  QCoro::Task<void> refreshSubscription(QString id) override { return script.refreshSubscription.answer(std::move(id)); }
  void setUpdateFrequency(QString id, int hours) override { frequencies.append({std::move(id), hours}); }
  void setAutoUpdate(QString id, bool on) override { autoUpdates.append({std::move(id), on}); }

  void upsertRule(UserRuleAction action, QString value, std::optional<QString> id, UserRuleType type) override {
    rethrowOnce(failNextUpsert);
    upserted.append({action, std::move(value), std::move(id), type});
    reacted();
  }
  void removeRule(QString id) override { removedRules.append(std::move(id)); }

  QCoro::Task<void> selectNode(QString tag) override { return script.selectNode.answer(std::move(tag)); }
  QCoro::Task<void> selectAutomatic(QString id) override { return script.selectAutomatic.answer(std::move(id)); }
  QCoro::Task<std::optional<RetestNote>> retestNode(QString tag) override {
    return script.retestNode.answer(std::move(tag));
  }
  QCoro::Task<void> testLatency(QString id) override { return script.testLatency.answer(std::move(id)); }
  CheckReportStream runConnectionCheck() override {
    if (checkSource) return checkSource();
    // The list and the caller share one stream, so a report published on checks.back() reaches
    // whoever started the latest check.
    checks.append(std::make_shared<Broadcaster<ConnectionCheckReport>>());
    return checks.back();
  }

  void setLanguage(AppLanguage language) override {
    languages.append(language);
    reacted();
  }
  void setAppearance(Appearance appearance) override { appearances.append(appearance); }
  void setKeepRunningOnClose(bool keep) override { keepRunning.append(keep); }
  void setAutoConnect(bool on) override { autoConnects.append(on); }
  // The first `on` is the recorded argument, the second the answer: asking for false gives false,
  // as if the system had complied. A queued step can answer otherwise.
  QCoro::Task<bool> setLaunchAtLogin(bool on) override { return script.setLaunchAtLogin.answerWith(on, on); }
  QCoro::Task<void> setNotificationsEnabled(bool on) override { return script.setNotificationsEnabled.answer(on); }
  QCoro::Task<void> reconcileNotifications() override { return script.reconcileNotifications.answer(); }
  QCoro::Task<void> openNotificationSettings() override { return script.openNotificationSettings.answer(); }
  void setAppActive(bool active) override { appActive.append(active); }
  void setForeground(bool foreground) override { foregrounds.append(foreground); }
  void setNotificationTexts(NotificationTexts texts) override { notificationTexts.append(std::move(texts)); }
  void setTrayLabels(TrayLabels labels) override { trayLabels.append(std::move(labels)); }

  QCoro::Task<QString> diagnosticScreenText() override {
    // The braces are the empty argument of a call without parameters. screenText is copied now, so
    // changing it later does not alter an answer still under way.
    return script.diagnosticScreenText.answerWith({}, screenText);
  }
  // Uses the real log's rule instead of a script, so the fake and the file log agree on which
  // texts count as empty.
  bool isDiagnosticTextEmpty(const QString& text) const override { return FileDiagnosticLog::isTextEffectivelyEmpty(text); }
  QCoro::Task<FileHandoffResult> exportDiagnostics() override { return script.exportDiagnostics.answer(); }

 private:
  // Called last by the routing mode, rule source, language, subscription and upsertRule commands,
  // so the callback finds the new entry already in its list. The check is needed because calling
  // an empty std::function throws.
  void reacted() {
    if (onCommand) onCommand();
  }
  static void rethrowOnce(std::exception_ptr& failure) {
    // The exchange clears the member before throwing, so the next call succeeds unless the test
    // sets a new failure. A null pointer means no failure and falls through.
    if (auto pending = std::exchange(failure, nullptr)) std::rethrow_exception(pending);
  }

  EngineState m_state;
  LatencyView m_latencyView;
  TrafficSeries m_traffic;
  Broadcaster<EngineState> m_states;
  Broadcaster<LatencyView> m_latencyViews;
  Broadcaster<EngineEvent> m_events;
  Broadcaster<TrafficSeries> m_trafficChanges;
  Broadcaster<UserDisconnect> m_userDisconnects;
};

}  // namespace vantor::test
