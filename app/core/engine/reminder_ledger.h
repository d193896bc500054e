#pragma once

#include <QHashFunctions>
#include <QSet>
#include <QString>

#include <optional>

namespace vantor {

// What the reminders planned and showed so far, by reminder key; the only
// memory of them across steps and restarts. Equal when both sets hold the
// same keys.
struct ReminderLedger {
  QSet<QString> planned{};
  QSet<QString> delivered{};

  bool operator==(const ReminderLedger&) const = default;

  static const ReminderLedger& empty();
  bool isEmpty() const { return planned.isEmpty() && delivered.isEmpty(); }

  // {"planned":[…],"delivered":[…]} with each array sorted ascending.
  QString encode() const;
  // Stored text is outside input: anything unreadable gives the empty ledger,
  // a member that is not an array an empty set, elements that are not texts
  // are skipped. Never throws.
  static ReminderLedger decode(const std::optional<QString>& text);
};

inline size_t qHash(const ReminderLedger& ledger, size_t seed = 0) {
  return qHashMulti(seed, ledger.planned.size(), ledger.delivered.size());
}

}  // namespace vantor
