#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

#include "base/async/clock.h"
#include "core/contracts/subscription_fetcher.h"
#include "core/model/app_preferences.h"
#include "core/contracts/connection_check_context.h"
#include "core/model/connection_snapshot.h"
#include "core/model/node_flag.h"
#include "core/model/subscription_source.h"
#include "core/model/subscriptions_snapshot.h"
#include "core/model/time_point.h"

namespace vantor {

// The facts and callbacks the connection check is handed. Stateless;
// event-loop thread only.
class ConnectionCheckFacts final {
 public:
  ConnectionCheckFacts() = delete;

  // Splits a display name into its flag and the rest (the engine caches it).
  using FlagLookup = std::function<NodeFlag(const QString& displayName)>;
  // The subscriptions as they are at the moment of the call.
  using SnapshotSource = std::function<SubscriptionsSnapshot()>;

  // Reads `snapshot` once for the facts; the callbacks read it again when
  // called. `fetcher`, `clock` and what `flagOf` and `snapshot` use must
  // outlive the context.
  static ConnectionCheckContext context(ConnectionSnapshot connection, SubscriptionFetcher& fetcher, FlagLookup flagOf,
                                        QSet<QString> removingIds, std::optional<QString> failureText,
                                        TunnelMethod tunnelMethod, SnapshotSource snapshot,
                                        std::optional<QString> targetTag, const Clock& clock);

  // Subscriptions being removed are left out of the count and never current.
  static CheckSubscriptionFacts subscription(const SubscriptionsSnapshot& snapshot, const QSet<QString>& removingIds,
                                             const std::optional<QString>& targetTag, TimePoint now);
  // Every connectable merged node of a subscription in use, with its region.
  static CheckLineFacts line(const SubscriptionsSnapshot& snapshot, const FlagLookup& flagOf,
                             const QSet<QString>& removingIds, const std::optional<QString>& targetTag);
  // Whether the node with `tag` needs a correct device clock; none when it
  // cannot be told. Large outbound lists are read off the event loop. Never fails.
  static QCoro::Task<std::optional<bool>> timeSensitive(QList<SubscriptionSource> sources, QString tag);
};

}  // namespace vantor
