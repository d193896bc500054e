#pragma once

#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/cancel_token.h"
#include "base/async/clock.h"
#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "core/contracts/connection_checker.h"
#include "core/runtime/connection_check_rules.h"
#include "core/runtime/default_connection_checker.h"

namespace vantor {

// What one check run uses; owned by the checker, which outlives no run it
// cannot see through `life`.
struct ConnectionCheckServices {
  TunnelPlatform& platform;
  HttpTransport& transport;
  LatencyService& latency;
  ClockCalibrator& calibrator;
  DiagnosticLog& log;
  Clock& clock;
  ConnectionCheckEndpoints endpoints;
  LifetimeToken life;
};

// One connection check: four slots at once, a report whenever a row
// changes, at most 45 s, one log block. It lives while its slot tasks run;
// it holds its report stream weakly, so the caller dropping the stream (or
// its last listener leaving) abandons it without a final report.
class ConnectionCheckRun final : public std::enable_shared_from_this<ConnectionCheckRun> {
 public:
  // Creates the run and its stream; the work starts on the next loop turn.
  static CheckReportStream start(ConnectionCheckServices services, ConnectionCheckContext context, CancelToken cancel);

  ConnectionCheckRun(ConnectionCheckServices services, ConnectionCheckContext context);
  ~ConnectionCheckRun();

 private:
  using Self = std::shared_ptr<ConnectionCheckRun>;

  struct LocalOutcome {
    CheckRow row;
    std::optional<PhysicalProbeResult> probe;
  };

  // Lifecycle.
  void work();
  bool stopped() const;
  void onCallerCancelled();
  void onListenerGone();
  void finish();
  void maybeFinish();
  void abortWork();
  void endWaits();
  void writeBlock();

  // Rows and reports.
  void settle(CheckSlot slot, const CheckRow& row);
  void setRow(CheckSlot slot, const CheckRow& row);
  void publishReport();
  CheckRow rowOf(CheckSlot slot) const;
  void note(const QString& line);
  void warn(const QString& line);
  qint64 sinceStartMs() const;
  TimePoint now() const;
  bool escalationPending() const;
  void onGlobalLimit();

  // Waits that end early when the run stops: none then, and at the limit.
  template <typename T>
  QCoro::Task<std::optional<T>> bounded(std::chrono::milliseconds limit, QCoro::Task<T> inner);
  QCoro::Task<bool> pause(std::chrono::milliseconds delay);
  void armTimer(std::chrono::milliseconds delay, std::function<void()> fire);

  // Slots and their steps; each keeps the run alive through `self`.
  static QCoro::Task<void> guarded(Self self, CheckSlot slot);
  static QCoro::Task<void> runSlot(Self self, CheckSlot slot);
  static QCoro::Task<void> localNetworkSlot(Self self);
  static QCoro::Task<LocalOutcome> measureLocal(Self self);
  static QCoro::Task<void> subscriptionsSlot(Self self);
  static QCoro::Task<std::optional<SubscriptionProbeOutcome>> probeSubscription(Self self, bool withBudget);
  static QCoro::Task<void> escalate(Self self);
  static QCoro::Task<void> currentLineSlot(Self self);
  static QCoro::Task<CheckRow> measureLine(Self self);
  static QCoro::Task<LineMeasurement> measureConnected(Self self);
  static QCoro::Task<bool> calibrate(Self self);
  static QCoro::Task<void> proxySlot(Self self);
  static QCoro::Task<TunnelPreflight> readPreflight(Self self);
  static QCoro::Task<AccessOutcome> access(Self self, bool overseas);
  QCoro::Task<LocalOutcome> localOutcome() const;

  ConnectionCheckServices m_services;
  ConnectionCheckContext m_context;
  TunnelCapabilities m_caps;
  CheckPhase m_phase;
  std::optional<FailureCode> m_lastFailure;
  std::chrono::microseconds m_startedAt;

  CancelToken m_runToken;
  CancelToken m_probeToken;
  std::weak_ptr<Broadcaster<ConnectionCheckReport>> m_stream;
  Subscription m_callerWatch;
  ConnectionCheckReport m_report;

  bool m_cancelled = false;
  bool m_finished = false;
  bool m_probed = false;
  bool m_budgetRunning = false;  // a probe the subscription budget may cut
  bool m_budgetFired = false;
  bool m_budgetHit = false;
  bool m_escalationWanted = false;
  bool m_escalated = false;
  bool m_certificateDateSeen = false;
  bool m_connectedTestRunning = false;
  bool m_connectedTestSingle = false;

  std::vector<TimerHandle> m_timers;
  std::vector<std::function<void()>> m_waits;  // each ends one pending wait
  std::array<bool, 4> m_settled{};  // by slot
  CheckSubscriptionFacts m_latestFacts;
  std::optional<NetworkSnapshot> m_networkSeen;
  QStringList m_lines;
  Completer<LocalOutcome> m_local;
};

}  // namespace vantor
