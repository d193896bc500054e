#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <string>
#include <vector>

#include "core/model/field_update.h"
#include "core/model/subscription_source.h"
#include "core/model/user_rule.h"

namespace vantor {

// Stored rule objects this build could not read, kept so that writing the
// state back loses none of them. Each entry is the compact JSON text (UTF-8)
// of one object exactly as it was read, members in their stored order.
struct PreservedRuleEntries {
  std::vector<std::string> userRules{};
  std::vector<std::string> userRulesExt{};

  bool operator==(const PreservedRuleEntries&) const = default;
};

// The parameters of PersistedState::copyWith; absent keeps the old value,
// an explicit none clears the selected tag.
struct PersistedStateChanges {
  std::optional<QList<SubscriptionSource>> subscriptions{};
  FieldUpdate<QString> selectedTag{};
  std::optional<QList<UserRule>> userRules{};
  std::optional<qint64> subscriptionFetchRevision{};
};

// Everything kept across restarts apart from the settings. Value type.
struct PersistedState {
  static constexpr qint64 kCurrentSchemaVersion = 1;

  qint64 schemaVersion = kCurrentSchemaVersion;
  QList<SubscriptionSource> subscriptions{};  // in the user's order
  std::optional<QString> selectedTag{};
  QList<UserRule> userRules{};  // stored order, identifiers unique
  PreservedRuleEntries preserved{};
  // Below 2 the engine backfills subscription metadata once, then sets 2.
  qint64 subscriptionFetchRevision = 2;

  bool operator==(const PersistedState&) const = default;

  // The state every start from nothing uses: no data, fetch revision 2.
  static PersistedState empty() { return {}; }

  // Preserved entries carry over unchanged; the schema version stays current.
  PersistedState copyWith(const PersistedStateChanges& changes) const;
};

}  // namespace vantor
