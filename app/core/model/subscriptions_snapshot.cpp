/*
 * Finds a subscription by node tag or by id, scanning in list order; the match is returned as a
 * copy, independent of the snapshot.
 */
#include "core/model/subscriptions_snapshot.h"

namespace vantor {

std::optional<SubscriptionSource> SubscriptionsSnapshot::sourceOfTag(const QString& tag) const {
  for (const SubscriptionSource& source : sources) {
    if (source.nodes.containsTag(tag)) return source;
  }
  return std::nullopt;
}

std::optional<SubscriptionSource> SubscriptionsSnapshot::sourceById(const QString& id) const {
  for (const SubscriptionSource& source : sources) {
    if (source.id == id) return source;
  }
  return std::nullopt;
}

}  // namespace vantor
