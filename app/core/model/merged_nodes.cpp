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

QStringList MergedNodes::tags() const {
  QStringList result;
  result.reserve(nodes.size());
  for (const NodeEntry& node : nodes) result.append(node.tag);
  return result;
}

bool MergedNodes::containsTag(const QString& tag) const {
  for (const NodeEntry& node : nodes) {
    if (node.tag == tag) return true;
  }
  return false;
}

std::optional<QString> MergedNodes::connectionTarget(const std::optional<QString>& selectedTag) const {
  if (!outboundsJson || nodes.isEmpty()) return std::nullopt;
  if (selectedTag) {
    for (const NodeEntry& node : nodes) {
      if (node.tag != *selectedTag) continue;
      if (!node.informational()) return node.tag;
      break;
    }
  }
  for (const NodeEntry& node : nodes) {
    if (!node.informational()) return node.tag;
  }
  return std::nullopt;
}

}  // namespace vantor
