#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

#include "core/contracts/node_selector.h"
#include "core/model/node_entry.h"
#include "core/model/node_list.h"
#include "core/model/subscriptions_snapshot.h"

namespace vantor {

// Picks a default node without measurements: when the selection has to be
// replaced, and for one subscription's node list. Stateless; a copy may decide
// on a worker when its selector is held (or built in).
class DefaultSelectionPolicy final {
 public:
  // Decides with the built-in DefaultNodeSelector.
  DefaultSelectionPolicy();
  // `selector` must outlive the policy.
  explicit DefaultSelectionPolicy(const NodeSelector& selector);
  // Holds `selector`, so that copies outlive their maker.
  explicit DefaultSelectionPolicy(std::shared_ptr<const NodeSelector> selector);

  // The default of the first complete subscription that has one, else the
  // first merged node's tag; none without merged nodes.
  std::optional<QString> pick(const SubscriptionsSnapshot& snapshot) const;
  // How many nodes a pick mostly reads: those of the first complete subscription.
  static qsizetype nodesPickReads(const SubscriptionsSnapshot& snapshot);
  // The selector's choice among the connectable nodes, else the first of them;
  // none when every node is informational.
  std::optional<QString> groupDefault(const NodeList& nodes) const;

 private:
  std::shared_ptr<const NodeSelector> m_selector;  // owned, or not (an alias of a reference)
};

}  // namespace vantor
