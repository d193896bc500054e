#pragma once

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

#include "core/model/merged_nodes.h"
#include "core/model/subscription_source.h"

namespace vantor {

// The subscription repository's published state.
struct SubscriptionsSnapshot {
  QList<SubscriptionSource> sources{};  // in the user's order
  MergedNodes merged{};
  std::optional<QString> selectedTag{};
  QSet<QString> refreshing{};       // ids of subscriptions whose refresh runs
  QMap<QString, QString> errors{};  // id → user text of its last failed refresh

  bool operator==(const SubscriptionsSnapshot&) const = default;

  std::optional<QString> connectionTarget() const { return merged.connectionTarget(selectedTag); }
  // The first subscription with a node of exactly this tag.
  std::optional<SubscriptionSource> sourceOfTag(const QString& tag) const;
  // The first subscription with exactly this id.
  std::optional<SubscriptionSource> sourceById(const QString& id) const;
};

}  // namespace vantor
