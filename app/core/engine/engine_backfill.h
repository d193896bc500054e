#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include "base/async/lifetime.h"
#include "core/model/subscription_source.h"

namespace vantor {

class Clock;
class DiagnosticLog;
class StateStore;
class SubscriptionRepository;
class TunnelPlatform;

// The one-time metadata backfill: subscriptions stored by an older revision
// are refreshed once each, due or not, while the network is up; when every
// owed one was tried, is gone or has automatic refresh off, revision 2 is
// written and the backfill ends. Also the scheduler's refresh callback.
// Every argument must outlive it. Event-loop thread only.
class EngineBackfill final {
 public:
  EngineBackfill(SubscriptionRepository& repository, StateStore& store, DiagnosticLog& log, Clock& clock,
                 std::function<QSet<QString>()> removingIds, std::function<QCoro::Task<bool>()> online);

  // The network is up, as far as a 3 s question to the platform tells: only
  // a kind of none is offline; a failure or no answer counts as online.
  static QCoro::Task<bool> online(TunnelPlatform& platform, Clock& clock);

  // Start-up, when the stored revision is below 2.
  void begin(const QList<SubscriptionSource>& sources);
  bool needsBackfill(const SubscriptionSource& source) const;
  QCoro::Task<void> scheduledRefresh(QString id);

 private:
  void maybeFinish();
  void finish();
  QCoro::Task<void> writeRevision();

  SubscriptionRepository& m_repository;
  StateStore& m_store;
  DiagnosticLog& m_log;
  Clock& m_clock;
  std::function<QSet<QString>()> m_removingIds;
  std::function<QCoro::Task<bool>()> m_online;
  std::optional<QSet<QString>> m_backfillIds;
  QSet<QString> m_attempted;
  bool m_finished = false;
  Lifetime m_lifetime;
};

}  // namespace vantor
