/*
 * Keeps connection state and operations apart: the state changes only when the test publishes it,
 * while the operations just pass their arguments to scripted calls. A connect() therefore leaves
 * snapshot() as it was until the test calls publish(). Snapshots and traffic are both stored and
 * broadcast, so late readers can still fetch them, but incidents are only broadcast. All scripted
 * calls share one timing object and its clock.
 */
#pragma once

#include <tuple>

#include "core/contracts/connection_service.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// A connection service whose state the test sets: publish() replaces the
// snapshot and broadcasts it, incident() broadcasts an incident; operations
// answer from `script` and record their arguments.
class FakeConnectionService final : public ConnectionService {
 public:
  explicit FakeConnectionService(Clock* clock = nullptr) { script.timing.clock = clock; }

  // The snapshot is stored before it is broadcast, so a listener that calls snapshot() while being
  // notified gets the new state, not the previous one. The first assignment copies because the
  // value is still needed for the broadcast.
  void publish(ConnectionSnapshot snapshot) {
    m_snapshot = snapshot;
    m_snapshots.publish(std::move(snapshot));
  }
  void incident(ConnectionIncident incident) { m_incidents.publish(std::move(incident)); }
  // Keeps the same order as publish(): traffic() already returns the new series when the listeners
  // hear of it.
  void publishTraffic(TrafficSeries series) {
    m_traffic = series;
    m_trafficChanges.publish(std::move(series));
  }

  QMap<QString, bool> knows;  // tag → answer; others unknown
  // Holds the value of each setForeground() call in order, repeats included, so a test can check
  // for redundant calls.
  QList<bool> foregrounds;
  int acknowledgements = 0;

  struct Script {
    FakeTiming timing;
    ScriptedCall<void, StartReason> connect{&timing};
    // Answers true unless scripted otherwise.
    ScriptedCall<bool, StopReason> disconnect{&timing, true};
    ScriptedCall<void, ReloadTrigger> reload{&timing};
    ScriptedCall<bool, std::pair<QString, bool>> selectNode{&timing, true};
    ScriptedCall<void, RoutingMode> setMode{&timing};
    ScriptedCall<bool> refreshRestoreConfig{&timing};
    ScriptedCall<void> refreshFromSystem{&timing};
  };
  Script script;

  QCoro::Task<void> connect(StartReason reason) override { return script.connect.answer(reason); }
  QCoro::Task<bool> disconnect(StopReason reason) override { return script.disconnect.answer(reason); }
  QCoro::Task<void> reload(ReloadTrigger trigger) override { return script.reload.answer(trigger); }
  QCoro::Task<bool> selectNode(QString tag, bool userInitiated) override {
    // The braces build the pair that is recorded as this call's single argument: the tag first,
    // then whether the user asked for it.
    return script.selectNode.answer({std::move(tag), userInitiated});
  }
  QCoro::Task<void> setMode(RoutingMode mode) override { return script.setMode.answer(mode); }
  QCoro::Task<bool> refreshRestoreConfig() override { return script.refreshRestoreConfig.answer(); }
  QCoro::Task<void> refreshFromSystem() override { return script.refreshFromSystem.answer(); }
  void setForeground(bool foreground) override { foregrounds.append(foreground); }
  void acknowledgeFailure() override { ++acknowledgements; }
  std::optional<bool> runningKnows(const QString& tag) const override {
    const auto it = knows.constFind(tag);
    // Three answers are possible: with only "a" mapped to false, "a" gives false while "b" gives
    // nullopt, so a known "no" is not mixed up with an unknown tag.
    return it == knows.constEnd() ? std::nullopt : std::optional<bool>(*it);
  }

  TrafficSeries traffic() const override { return m_traffic; }
  Broadcaster<TrafficSeries>& trafficChanges() override { return m_trafficChanges; }
  ConnectionSnapshot snapshot() const override { return m_snapshot; }
  Broadcaster<ConnectionSnapshot>& snapshots() override { return m_snapshots; }
  Broadcaster<ConnectionIncident>& incidents() override { return m_incidents; }

 private:
  // Default-constructed, so snapshot() can be called before the first publish().
  ConnectionSnapshot m_snapshot;
  TrafficSeries m_traffic;
  Broadcaster<ConnectionSnapshot> m_snapshots;
  Broadcaster<ConnectionIncident> m_incidents;
  Broadcaster<TrafficSeries> m_trafficChanges;
};

}  // namespace vantor::test
