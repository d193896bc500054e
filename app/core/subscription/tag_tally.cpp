#include "core/subscription/tag_tally.h"

#include "core/subscription/node_merge.h"

namespace vantor {

void TagTally::add(const QList<NodeEntry>& nodes) {
  for (const NodeEntry& node : nodes) ++m_counts[node.tag];
}

void TagTally::remove(const QList<NodeEntry>& nodes) {
  for (const NodeEntry& node : nodes) {
    const auto it = m_counts.find(node.tag);
    if (it == m_counts.end()) continue;
    if (--it.value() <= 0) m_counts.erase(it);
  }
}

QList<NodeEntry> TagTally::retag(const QList<NodeEntry>& nodes, const QList<NodeEntry>& replacing) const {
  if (m_counts.isEmpty()) return nodes;
  QHash<QString, qsizetype> own;
  own.reserve(replacing.size());
  for (const NodeEntry& node : replacing) ++own[node.tag];
  return NodeMerge::retagAvoiding(nodes, [this, &own](const QString& tag) {
    const qsizetype all = count(tag);
    return all > 0 && all > own.value(tag, 0);
  });
}

}  // namespace vantor
