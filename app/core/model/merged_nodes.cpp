/*
 * Answers queries on the merged nodes. Informational nodes count in tags and tag lookups but are
 * passed over as connection targets.
 */
#include "core/model/merged_nodes.h"

namespace vantor {

const MergedNodes& MergedNodes::empty() {
  static const MergedNodes value;
  return value;
}

QList<NodeEntry> MergedNodes::connectable() const {
  QList<NodeEntry> result;
  for (const NodeEntry& node : nodes) {
    if (!node.informational()) result.append(node);
  }
  return result;
}

QStringList MergedNodes::tags() const { return nodes.tags(); }

bool MergedNodes::containsTag(const QString& tag) const { return nodes.containsTag(tag); }

std::optional<QString> MergedNodes::connectionTarget(const std::optional<QString>& selectedTag) const {
  if (!outboundsJson || nodes.isEmpty()) return std::nullopt;
  if (selectedTag) {
    const qsizetype at = nodes.indexOfTag(*selectedTag);
    // An absent tag gives -1; like an informational selection, it falls through to the first
    // connectable node instead of failing.
    if (at >= 0 && !nodes.at(at).informational()) return *selectedTag;
  }
  for (const NodeEntry& node : nodes) {
    if (!node.informational()) return node.tag;
  }
  return std::nullopt;
}

}  // namespace vantor
