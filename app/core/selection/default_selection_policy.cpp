/*
 * Finds a default node when no latencies are at hand. pick walks the subscriptions in order and
 * asks groupDefault for each complete one, which filters out informational nodes and passes the
 * rest to the selector; the merged list is the last resort.
 */
#include "core/selection/default_selection_policy.h"

#include "core/selection/default_node_selector.h"

namespace vantor {

namespace {

const DefaultNodeSelector& builtInSelector() {
  static const DefaultNodeSelector selector;
  return selector;
}

}  // namespace

DefaultSelectionPolicy::DefaultSelectionPolicy() : DefaultSelectionPolicy(builtInSelector()) {}

DefaultSelectionPolicy::DefaultSelectionPolicy(const NodeSelector& selector)
    : m_selector(std::shared_ptr<const NodeSelector>(), &selector) {}

DefaultSelectionPolicy::DefaultSelectionPolicy(std::shared_ptr<const NodeSelector> selector)
    : m_selector(std::move(selector)) {}

namespace {

// Only a complete subscription has its nodes in the merged list.
bool complete(const SubscriptionSource& source, const SubscriptionsSnapshot& snapshot) {
  // The first node's tag stands for the whole subscription, and one without nodes counts as
  // incomplete.
  return !source.nodes.isEmpty() && snapshot.merged.containsTag(source.nodes.first().tag);
}

}  // namespace

std::optional<QString> DefaultSelectionPolicy::pick(const SubscriptionsSnapshot& snapshot) const {
  for (const SubscriptionSource& source : snapshot.sources) {
    if (!complete(source, snapshot)) continue;
    if (auto tag = groupDefault(source.nodes)) return tag;
  }
  if (snapshot.merged.nodes.isEmpty()) return std::nullopt;
  return snapshot.merged.nodes.first().tag;
}

// An estimate of work: the count includes informational nodes, and pick reads further if that
// subscription yields no default.
qsizetype DefaultSelectionPolicy::nodesPickReads(const SubscriptionsSnapshot& snapshot) {
  for (const SubscriptionSource& source : snapshot.sources) {
    if (complete(source, snapshot)) return source.nodes.size();
  }
  return 0;
}

std::optional<QString> DefaultSelectionPolicy::groupDefault(const NodeList& nodes) const {
  QList<NodeEntry> connectable;
  for (const NodeEntry& node : nodes) {
    if (!node.informational()) connectable.append(node);
  }
  if (connectable.isEmpty()) return std::nullopt;
  // With no latencies each node is untested, so the built-in selector goes by region, then list
  // order: a US node listed before a JP node still loses to it.
  if (const auto choice = m_selector->decide(connectable, {})) return choice->tag;
  return connectable.first().tag;
}

}  // namespace vantor
