#pragma once

#include <QString>
#include <QStringList>

#include "core/engine/engine_state.h"

namespace vantor::test {

// A subscription as the engine lists it: auto-updated daily, one node per tag.
inline SubscriptionView listedSubscription(const QString& id, const QStringList& tags) {
  SubscriptionView v;
  v.id = id;
  v.displayName = QStringLiteral("name of ") + id;
  v.url = QStringLiteral("https://example.com/") + id;
  v.autoUpdate = true;
  v.frequencyHours = 24;
  for (const QString& tag : tags) v.nodes.append(NodeView{tag, QStringLiteral("node ") + tag, std::nullopt});
  return v;
}

}  // namespace vantor::test
