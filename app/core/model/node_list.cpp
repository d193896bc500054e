#include "core/model/node_list.h"

#include <algorithm>

namespace vantor {

NodeList NodeList::join(const QList<QList<NodeEntry>>& parts) {
  NodeList out;
  out.m_parts.reserve(parts.size());
  for (const QList<NodeEntry>& part : parts) out.append(part);
  return out;
}

const NodeEntry& NodeList::at(qsizetype i) const {
  Q_ASSERT(i >= 0 && i < m_size);
  for (const QList<NodeEntry>& part : m_parts) {
    if (i < part.size()) return part[i];
    i -= part.size();
  }
  Q_UNREACHABLE();
  return m_parts.first().first();
}

QList<NodeEntry> NodeList::toList() const {
  if (m_parts.size() == 1) return m_parts.first();
  QList<NodeEntry> out;
  out.reserve(m_size);
  for (const QList<NodeEntry>& part : m_parts) out.append(part);
  return out;
}

void NodeList::append(const NodeEntry& node) {
  // A part of its own would cost a list per node: grow the last part instead
  // (it detaches from whoever shares it).
  if (m_parts.isEmpty()) m_parts.append(QList<NodeEntry>{});
  m_parts.last().append(node);
  ++m_size;
}

void NodeList::append(QList<NodeEntry> nodes) {
  if (nodes.isEmpty()) return;
  m_size += nodes.size();
  m_parts.append(std::move(nodes));
}

bool NodeList::operator==(const NodeList& other) const {
  if (m_size != other.m_size) return false;
  if (m_parts.isSharedWith(other.m_parts)) return true;
  return std::equal(begin(), end(), other.begin());
}

}  // namespace vantor
