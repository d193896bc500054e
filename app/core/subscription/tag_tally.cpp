/*
 * Counts tags across node lists and renames those of a new list that clash with nodes staying in
 * place.
 */
#include "core/subscription/tag_tally.h"

#include "core/subscription/node_merge.h"

#include <algorithm>

namespace vantor {

void TagTally::add(const NodeList& nodes) {
  for (const QString& tag : nodes.tags()) ++m_counts[tag];
}

void TagTally::remove(const NodeList& nodes) {
  for (const QString& tag : nodes.tags()) {
    const auto it = m_counts.find(tag);
    if (it == m_counts.end()) continue;
    // Entries are erased at zero, so an empty table means that no tags are counted, which retag
    // relies on.
    if (--it.value() <= 0) m_counts.erase(it);
  }
}

NodeList TagTally::retag(const NodeList& nodes, const NodeList& replacing) const {
  if (m_counts.isEmpty()) return nodes;
  QHash<QString, qsizetype> own;
  own.reserve(replacing.size());
  for (const QString& tag : replacing.tags()) ++own[tag];
  // Counted twice with one in `replacing`, a tag is taken; counted once and replaced, it is free.
  const auto taken = [this, &own](const QString& tag) {
    const qsizetype all = count(tag);
    return all > 0 && all > own.value(tag, 0);
  };
  // Checked by tags alone first: most lists keep theirs.
  const QStringList tags = nodes.tags();
  if (std::none_of(tags.cbegin(), tags.cend(), taken)) return nodes;
  return NodeMerge::retagAvoiding(nodes.toList(), taken);
}

}  // namespace vantor
