#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "base/async/cancel_token.h"
#include "base/async/lifetime.h"
#include "core/contracts/connection_checker.h"
#include "core/engine/engine_state.h"
#include "core/model/node_flag.h"
#include "core/model/retest_one.h"

namespace vantor {

class Clock;
class ConnectionService;
class LatencyService;
class SubscriptionFetcher;
class SubscriptionRepository;
struct GroupAutoSelectResult;

// What the engine lends its node, latency and check commands.
struct EngineSelectionPorts {
  std::function<EngineState()> state{};  // the published state
  std::function<AppPreferences()> prefs{};
  std::function<void(AppPreferences)> setPrefs{};  // replaces them at once, writes without waiting
  std::function<void()> clearEngineNote{};
  std::function<void()> publish{};  // composes and publishes the state
  std::function<QSet<QString>()> removingIds{};
  std::function<std::optional<QString>()> failureText{};  // the failure text as composed now
  std::function<NodeFlag(const QString& displayName)> flagOf{};
  // The group auto-selector's run for one subscription.
  std::function<QCoro::Task<GroupAutoSelectResult>(QString subscriptionId)> autoSelect{};
};

// Node selection, latency tests and the connection check. Only nodes the
// user can see are selected or retested; a manual pick ends automatic
// selection and an applied automatic one restores it. Only the newest check
// reports. Every argument must outlive it. Event-loop thread only.
class EngineSelectionCommands final {
 public:
  EngineSelectionCommands(ConnectionService& connection, SubscriptionRepository& repository, LatencyService& latency,
                          ConnectionChecker& checker, SubscriptionFetcher& fetcher, const Clock& clock,
                          EngineSelectionPorts ports);
  ~EngineSelectionCommands();
  EngineSelectionCommands(const EngineSelectionCommands&) = delete;
  EngineSelectionCommands& operator=(const EngineSelectionCommands&) = delete;

  QCoro::Task<void> selectNode(QString tag);
  QCoro::Task<void> selectAutomatic(QString subscriptionId);
  // None: a value was measured. A tag the user cannot see answers noResult.
  QCoro::Task<std::optional<RetestNote>> retestNode(QString tag);
  // Completes when the round ends.
  QCoro::Task<void> testLatency(QString subscriptionId);
  // Cancels the previous check and the single-node retests at once. The check
  // starts on the turn of the event loop after its first listener subscribes,
  // and ends with the final report; it stops once a newer check starts or its
  // last listener leaves. The engine keeps the stream while the check
  // runs and lets go when it ends, so a caller may keep only its listener.
  CheckReportStream runConnectionCheck();
  // A check's reports are being consumed.
  bool isChecking() const;

 private:
  struct CheckRun;

  QSet<QString> visibleTags() const;
  void startCheck(quint64 serial, CancelToken token, CheckReportStream out);
  void onReport(quint64 serial, const ConnectionCheckReport& report);
  void endCheck(quint64 serial);

  ConnectionService& m_connection;
  SubscriptionRepository& m_repository;
  LatencyService& m_latency;
  ConnectionChecker& m_checker;
  SubscriptionFetcher& m_fetcher;
  const Clock& m_clock;
  EngineSelectionPorts m_ports;
  std::optional<CancelToken> m_checkToken;
  quint64 m_checkSerial = 0;
  quint64 m_startedCheck = 0;
  std::optional<quint64> m_runningCheck;  // serial of the check being consumed
  QHash<quint64, std::shared_ptr<CheckRun>> m_checkRuns;
  Lifetime m_lifetime;
};

}  // namespace vantor
