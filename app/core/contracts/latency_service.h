#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

#include "base/async/broadcaster.h"
#include "base/async/cancel_token.h"
#include "core/model/latency_snapshot.h"
#include "core/model/retest_one.h"
#include "core/model/time_point.h"

namespace vantor {

// What the engine gives the single-node retest queue.
struct RetestOnePorts {
  std::function<bool()> busySubscriptions{};  // a subscription refresh runs
  // Whether the running connection's node list holds the tag; none when unknown.
  std::function<std::optional<bool>(const QString& tag)> runningKnows{};
  std::function<bool()> isWindowsTun{};  // the configuration target is Windows TUN
};

// What the engine gives the current-line retester.
struct CurrentLineRetestPorts {
  std::function<bool(const QString& tag)> hasResult{};
  std::function<std::optional<RetestNote>(const QString& tag)> blockedReason{};
  std::function<bool()> isRetesting{};
  std::function<bool()> isChecking{};
  // Retests the tag in the background; true when a value was applied.
  std::function<QCoro::Task<bool>(QString tag)> retest{};
};

// Measures node latencies in rounds and single-node retests, and remembers
// them. The engine owns one for the life of the process. Event-loop thread only.
class LatencyService {
 public:
  virtual ~LatencyService() = default;

  // The last published snapshot; idle with an empty table at first.
  virtual LatencySnapshot latest() const = 0;
  // Every new snapshot, synchronously.
  virtual Broadcaster<LatencySnapshot>& snapshots() = 0;
  // One round over all connectable nodes; joins a round in flight (whose
  // requester then stays). Completes when the round ends.
  virtual QCoro::Task<void> runRound(std::optional<QString> requestedBy) = 0;
  // tag → ms for the candidate tags; publishes and remembers nothing.
  virtual QCoro::Task<QMap<QString, int>> probe(QStringList tags, CancelToken cancel,
                                                std::chrono::milliseconds timeout) = 0;
  // None: a value was measured and applied.
  virtual QCoro::Task<std::optional<RetestNote>> retestOne(QString tag, bool background) = 0;
  // None: a single-node retest may run now.
  virtual std::optional<RetestNote> retestBlockedReason(const QString& tag) const = 0;
  // Cancels queued and running single-node retests ("connection check").
  virtual void cancelRetests() = 0;
  // Cancels probes, retests and rounds and publishes an idle, empty snapshot;
  // remembered values stay.
  virtual void clearResults() = 0;
  // Drops each remembered latency whose stored fingerprint equals the given one.
  virtual QCoro::Task<void> forgetRemembered(QMap<QString, QString> fingerprintByTag) = 0;
  // tag → ms remembered to show now; empty while a fresh round's results show.
  virtual QMap<QString, int> remembered(TimePoint now) const = 0;
  // Tags queued or measured by the retest queue.
  virtual QSet<QString> retesting() const = 0;
  // Tags whose shown value came only from background retests.
  virtual QSet<QString> backgroundOnly() const = 0;
  // Raised by one whenever a retest result is written into the table.
  virtual qint64 appliedCount() const = 0;
};

}  // namespace vantor
