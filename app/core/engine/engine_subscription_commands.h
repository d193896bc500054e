#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

#include "base/async/lifetime.h"
#include "core/model/app_preferences.h"
#include "core/model/subscriptions_snapshot.h"

namespace vantor {

class ConnectionService;
class DefaultSelectionPolicy;
class DiagnosticLog;
class LatencyService;
class SubscriptionRepository;

// What the engine lends its subscription commands.
struct EngineSubscriptionPorts {
  std::function<AppPreferences()> prefs{};
  std::function<void(AppPreferences)> setPrefs{};  // replaces them at once, writes without waiting
  std::function<std::optional<QString>()> shownSelectedTag{};  // of the published state
  std::function<void()> publish{};                             // composes and publishes the state
  // Only where the platform keeps a restore configuration; unset elsewhere.
  std::function<QCoro::Task<void>(QString reason)> forgetRestoreConfig{};
};

// Adds, edits, refreshes and removes subscriptions. A removal hides the
// subscription at once and finishes in the background: it stops a tunnel
// that used it, deletes it, forgets its nodes' remembered latencies and
// picks a new node. While it runs the subscription cannot be edited or
// refreshed. Every argument must outlive it. Event-loop thread only.
class EngineSubscriptionCommands final {
 public:
  EngineSubscriptionCommands(SubscriptionRepository& repository, ConnectionService& connection,
                             LatencyService& latency, const DefaultSelectionPolicy& selection, DiagnosticLog& log,
                             EngineSubscriptionPorts ports);

  // Ids whose removal runs; the published state leaves them out.
  const QSet<QString>& removingIds() const { return m_removingIds; }
  // Raised when a removal takes away the selection, the connection target or
  // the last subscription: work for the old target is then abandoned.
  qint64 removalGeneration() const { return m_removalGeneration; }

  // The new id; its first refresh starts. Throws VantorFailure for an invalid
  // or duplicate address, changing nothing.
  QString addSubscription(QString name, QString url);
  // Throws VantorFailure (subscriptionRemoved while its removal runs, else the
  // repository's failures). A new address clears the latency results and refreshes.
  void editSubscription(QString id, QString name, QString url);
  // Returns at once; never fails (the background half logs its failures).
  void removeSubscription(QString id);
  QCoro::Task<void> refreshSubscription(QString id);
  void setUpdateFrequency(QString id, int hours);
  void setAutoUpdate(QString id, bool on);

  // Tag → node fingerprint of every merged node that belongs to subscription
  // `id` (the first subscription holding its tag).
  static QMap<QString, QString> fingerprintsOf(const SubscriptionsSnapshot& snapshot, const QString& id);

 private:
  QCoro::Task<void> finishRemoval(QString id, bool heldSelection, bool heldAny);
  QCoro::Task<void> cleanUpAfterRemoval(QString id, bool heldSelection, bool heldAny, SubscriptionsSnapshot atTap);
  QCoro::Task<void> refreshQuietly(QString id);

  SubscriptionRepository& m_repository;
  ConnectionService& m_connection;
  LatencyService& m_latency;
  const DefaultSelectionPolicy& m_selection;
  DiagnosticLog& m_log;
  EngineSubscriptionPorts m_ports;
  QSet<QString> m_removingIds;
  qint64 m_removalGeneration = 0;
  Lifetime m_lifetime;
};

}  // namespace vantor
