/*
 * Serves latency state from members the test fills, and sends the asynchronous operations to
 * scripted calls that share one timing object. The two sides are not linked: running a round, a
 * probe or a retest changes no snapshot, remembered value or retesting set, so a test that needs
 * such an effect must set it itself. The exception is clearResults(), which publishes an empty
 * snapshot through the same path as the test's own publish().
 */
#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <tuple>

#include "core/contracts/latency_service.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// A latency service whose state the test sets directly. publish() replaces
// the latest snapshot and broadcasts it; the asynchronous operations answer
// from `script` and record their arguments; the synchronous ones count calls.
class FakeLatencyService final : public LatencyService {
 public:
  explicit FakeLatencyService(Clock* clock = nullptr) { script.timing.clock = clock; }

  // Replaces the latest snapshot and delivers it to the listeners.
  void publish(LatencySnapshot snapshot) {
    // Stored before the broadcast, so latest() already agrees with what a listener is being given.
    m_latest = snapshot;
    m_snapshots.publish(std::move(snapshot));
  }

  QMap<QString, RetestNote> blockedReasons;  // tag → note; others may retest
  QMap<QString, int> rememberedValues;
  QSet<QString> retestingTags;
  QSet<QString> backgroundOnlyTags;
  qint64 applied = 0;
  int cancelRetestsCalls = 0;
  int clearResultsCalls = 0;
  QList<TimePoint> rememberedAsked;

  struct Script {
    FakeTiming timing;
    ScriptedCall<void, std::optional<QString>> runRound{&timing};
    // The token and timeout are recorded with the tags, so a test can check what limits the caller
    // set on the probe.
    ScriptedCall<QMap<QString, int>, std::tuple<QStringList, CancelToken, std::chrono::milliseconds>> probe{&timing};
    ScriptedCall<std::optional<RetestNote>, std::pair<QString, bool>> retestOne{&timing};
    ScriptedCall<void, QMap<QString, QString>> forgetRemembered{&timing};
  };
  Script script;

  LatencySnapshot latest() const override { return m_latest; }
  Broadcaster<LatencySnapshot>& snapshots() override { return m_snapshots; }
  QCoro::Task<void> runRound(std::optional<QString> requestedBy) override {
    return script.runRound.answer(std::move(requestedBy));
  }
  QCoro::Task<QMap<QString, int>> probe(QStringList tags, CancelToken cancel,
                                        std::chrono::milliseconds timeout) override {
    // The order must match the tuple in Script: tags, token, timeout.
    return script.probe.answer({std::move(tags), std::move(cancel), timeout});
  }
  QCoro::Task<std::optional<RetestNote>> retestOne(QString tag, bool background) override {
    return script.retestOne.answer({std::move(tag), background});
  }
  std::optional<RetestNote> retestBlockedReason(const QString& tag) const override {
    const auto it = blockedReasons.constFind(tag);
    // No entry means nullopt, that is, nothing blocks a retest of this tag.
    return it == blockedReasons.constEnd() ? std::nullopt : std::optional<RetestNote>(*it);
  }
  void cancelRetests() override { ++cancelRetestsCalls; }
  void clearResults() override {
    ++clearResultsCalls;
    // Listeners hear about the clearing as a default-constructed snapshot. The remembered values
    // and the retesting sets keep their contents.
    publish(LatencySnapshot{});
  }
  QCoro::Task<void> forgetRemembered(QMap<QString, QString> fingerprintByTag) override {
    // Only records the request; rememberedValues stays as the test set it.
    return script.forgetRemembered.answer(std::move(fingerprintByTag));
  }
  QMap<QString, int> remembered(TimePoint now) const override {
    // The overridden method is const, yet the time asked for has to be recorded. The cast is valid
    // as long as the fake object itself is not declared const.
    const_cast<FakeLatencyService*>(this)->rememberedAsked.append(now);
    // The time does not filter the answer, so a test that wants values to expire must remove them
    // itself.
    return rememberedValues;
  }
  QSet<QString> retesting() const override { return retestingTags; }
  QSet<QString> backgroundOnly() const override { return backgroundOnlyTags; }
  qint64 appliedCount() const override { return applied; }

 private:
  LatencySnapshot m_latest;
  Broadcaster<LatencySnapshot> m_snapshots;
};

}  // namespace vantor::test
