#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

#include "core/model/auto_selection.h"
#include "core/model/node_entry.h"

namespace vantor {

// Chooses a node automatically by region and latency. Stateless.
class NodeSelector {
 public:
  virtual ~NodeSelector() = default;

  // latencies: tag → ms; 0 or less means the node failed.
  virtual std::optional<AutoSelection> decide(const QList<NodeEntry>& nodes,
                                              const QMap<QString, int>& latencies) const = 0;
  // The decision's tag, only when it rests on a measurement.
  virtual std::optional<QString> launchChoose(const QList<NodeEntry>& nodes,
                                              const QMap<QString, int>& latencies) const = 0;
};

}  // namespace vantor
