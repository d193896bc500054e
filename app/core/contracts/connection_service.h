#pragma once

#include <QString>
#include <QCoro/QCoroTask>

#include <optional>

#include "base/async/broadcaster.h"
#include "core/contracts/tunnel_platform_records.h"
#include "core/model/connection_incident.h"
#include "core/model/connection_snapshot.h"
#include "core/model/traffic_series.h"

namespace vantor {

// The connection layer between the engine and the tunnel platform: starts,
// stops and reconfigures the tunnel, learns its real state only from status
// reports, and publishes one snapshot of it. Snapshots and incidents are
// delivered synchronously; a listener may call back into the service.
// Event-loop thread only.
class ConnectionService {
 public:
  virtual ~ConnectionService() = default;

  // Completes when the attempt is decided (a busy service ignores the call).
  virtual QCoro::Task<void> connect(StartReason reason) = 0;
  // True when a status report confirmed the tunnel down.
  virtual QCoro::Task<bool> disconnect(StopReason reason) = 0;
  // Completes when the queued reload has run.
  virtual QCoro::Task<void> reload(ReloadTrigger trigger) = 0;
  // True when the selection took effect.
  virtual QCoro::Task<bool> selectNode(QString tag, bool userInitiated) = 0;
  // Fails with the VantorFailure of a change that was rolled back.
  virtual QCoro::Task<void> setMode(RoutingMode mode) = 0;
  // True when a restore configuration was saved or reloaded.
  virtual QCoro::Task<bool> refreshRestoreConfig() = 0;
  // Completes after one status query has been applied.
  virtual QCoro::Task<void> refreshFromSystem() = 0;
  virtual void setForeground(bool foreground) = 0;
  virtual void acknowledgeFailure() = 0;
  // Whether the running configuration holds the node; none when unknown.
  virtual std::optional<bool> runningKnows(const QString& tag) const = 0;

  virtual TrafficSeries traffic() const = 0;
  virtual Broadcaster<TrafficSeries>& trafficChanges() = 0;
  // The value last published.
  virtual ConnectionSnapshot snapshot() const = 0;
  virtual Broadcaster<ConnectionSnapshot>& snapshots() = 0;
  virtual Broadcaster<ConnectionIncident>& incidents() = 0;
};

}  // namespace vantor
