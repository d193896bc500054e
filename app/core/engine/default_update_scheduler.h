#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/async/clock.h"
#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "core/contracts/tunnel_platform_records.h"
#include "core/contracts/update_scheduler.h"
#include "core/diag/diagnostic_log.h"
#include "core/model/subscription_source.h"

namespace vantor {

// What the engine lends the scheduler.
struct UpdateSchedulerPorts {
  // The subscriptions of the current snapshot, in list order.
  std::function<QList<SubscriptionSource>()> sources{};
  // Ids of the subscriptions whose refresh runs now.
  std::function<QSet<QString>()> refreshingIds{};
  // The engine's scheduled refresh of one subscription; it checks again
  // whether the subscription is due before downloading.
  std::function<QCoro::Task<void>(QString id)> refresh{};
  // The subscription still waits for its one-time metadata download.
  std::function<bool(const SubscriptionSource&)> needsBackfill{};
};

// Refreshes the subscriptions whose automatic update is due, one after the
// other, at launch, every 900 s on the desktop platforms and on coming to
// the front. Logs under "update". The clock and log must outlive it.
// Event-loop thread only.
class DefaultUpdateScheduler final : public UpdateScheduler {
 public:
  // 900 s on Windows and macOS, none (no timer) elsewhere.
  static std::optional<std::chrono::seconds> intervalFor(PlatformKind kind);

  DefaultUpdateScheduler(Clock& clock, DiagnosticLog& log, std::optional<std::chrono::seconds> interval,
                         UpdateSchedulerPorts ports);
  ~DefaultUpdateScheduler() override;

  void start() override;
  void onForeground() override;

  // Joins the pass in flight, else starts one; completes when it ends.
  QCoro::Task<void> requestPass(QString reason);
  bool isPassRunning() const { return m_inFlight.has_value(); }

 private:
  struct Pass {
    quint64 id = 0;
    SharedResult<void> done;
  };

  QCoro::Task<void> runPass(quint64 id, QString reason, Completer<void> done);
  QCoro::Task<void> pass(QString reason);

  Clock& m_clock;
  DiagnosticLog& m_log;
  std::optional<std::chrono::seconds> m_interval;
  UpdateSchedulerPorts m_ports;
  std::optional<Pass> m_inFlight;
  quint64 m_passes = 0;
  bool m_started = false;
  TimerHandle m_timer;
  Lifetime m_lifetime;
};

}  // namespace vantor
