#pragma once

#include <QString>

#include "core/model/subscriptions_snapshot.h"

namespace vantor::bench {

struct SampleSubscriptionsShape {
  int subscriptions = 20;
  int nodesEach = 500;
  bool infoNodeFirst = false;  // a provider's "remaining traffic" pseudo-node
  bool shareLinks = false;     // each node keeps a share link
  QString selectedTag;
  QString nameSuffix{};        // ends every node name: names no earlier sample had
};

// Subscriptions whose nodes are named after five common regions ("n<sub>-<n>"
// tags), as the engine's benchmarks publish and remove them.
SubscriptionsSnapshot sampleSubscriptions(const SampleSubscriptionsShape& shape);

}  // namespace vantor::bench
