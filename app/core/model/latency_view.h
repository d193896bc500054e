#pragma once

#include <QHashFunctions>
#include <QMap>
#include <QSet>
#include <QString>

#include <optional>

namespace vantor {

// One node's latency as shown.
struct LatencyCell {
  std::optional<int> ms{};
  bool testing = false;
  bool remembered = false;  // the value comes from memory, not the current round

  bool operator==(const LatencyCell&) const = default;
  // "LatencyCell(123, testing, remembered)", "-" without a value.
  QString toString() const;
};

inline size_t qHash(const LatencyCell& c, size_t seed = 0) {
  return qHashMulti(seed, c.ms.has_value(), c.ms.value_or(0), c.testing, c.remembered);
}

// What the engine publishes for display.
struct LatencyView {
  QMap<QString, int> results{};     // tag → ms of the current round
  QMap<QString, int> remembered{};  // tag → ms remembered from earlier rounds
  bool testingAll = false;          // a round runs, is pending or was requested
  QSet<QString> retesting{};        // tags under a single-node retest

  bool operator==(const LatencyView&) const = default;

  LatencyCell cellOf(const QString& tag) const;
};

}  // namespace vantor
