#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace vantor {

// A plan expiry date read from a node name or status line.
struct NodeTextExpireDate {
  int year = 0;
  int month = 0;
  int day = 0;

  bool operator==(const NodeTextExpireDate&) const = default;
  // "2025-01-31": four-digit year, two-digit month and day.
  QString isoDate() const;
};

// The plan does not expire. All values are equal.
struct NodeTextExpireLongTerm {
  bool operator==(const NodeTextExpireLongTerm&) const = default;
};

using NodeTextExpire = std::variant<NodeTextExpireDate, NodeTextExpireLongTerm>;

// "NodeTextExpireDate(2025-01-31)" or "NodeTextExpireLongTerm()".
QString toString(const NodeTextExpire& expire);

// What informational node names told; at least one field is present.
struct NodeTextInfo {
  std::optional<qint64> remainingBytes{};
  std::optional<NodeTextExpire> expire{};
  std::optional<int> resetDays{};  // days until the traffic resets

  bool operator==(const NodeTextInfo&) const = default;
  // "NodeTextInfo(remainingBytes: …, expire: …, resetDays: …)", absent values "null".
  QString toString() const;
};

}  // namespace vantor
