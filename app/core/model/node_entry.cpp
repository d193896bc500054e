#include "core/model/node_entry.h"

#include "core/model/informational_name_rule.h"

#include <algorithm>

namespace vantor {

bool NodeEntry::informational() const { return InformationalNameRule::matches(displayName); }

QString NodeEntry::toString() const { return QStringLiteral("NodeEntry(") + tag + u')'; }

namespace {

// `length` units of `block` from `from`, sharing its storage. Each text in a
// block is followed by a zero, as every QString and QByteArray ends in one.
template <typename Text>
Text sliceOf(Text block, qsizetype from, qsizetype length) {
  typename Text::DataPointer slice = std::move(block.data_ptr());
  slice.setBegin(slice.data() + from);
  slice.size = length;
  return Text(std::move(slice));
}

}  // namespace

QList<NodeEntry> NodeEntry::compacted(const QList<NodeEntry>& nodes) {
  qsizetype units = 0;
  qsizetype bytes = 0;
  for (const NodeEntry& node : nodes) {
    units += node.tag.size() + 1;
    if (node.displayName != node.tag) units += node.displayName.size() + 1;
    bytes += node.rawLink.size() + 1;
  }
  QString texts(units, Qt::Uninitialized);
  QByteArray links(bytes, Qt::Uninitialized);
  QChar* text = texts.data();
  char* link = links.data();
  // A text in the block, or the text itself when it is empty (null stays null).
  const auto place = [&](const QString& value) {
    if (value.isEmpty()) return value;
    const qsizetype from = text - texts.constData();
    text = std::copy(value.cbegin(), value.cend(), text);
    *text++ = QChar();
    return sliceOf(texts, from, value.size());
  };
  QList<NodeEntry> out;
  out.reserve(nodes.size());
  for (const NodeEntry& node : nodes) {
    NodeEntry entry;
    entry.tag = place(node.tag);
    entry.displayName = node.displayName == node.tag ? entry.tag : place(node.displayName);
    if (!node.rawLink.isEmpty()) {
      const QByteArray& utf8 = node.rawLink.utf8();
      const qsizetype from = link - links.constData();
      link = std::copy(utf8.cbegin(), utf8.cend(), link);
      *link++ = '\0';
      entry.rawLink = Utf8Text::sharing(sliceOf(links, from, utf8.size()));
    } else {
      entry.rawLink = node.rawLink;
    }
    out.append(std::move(entry));
  }
  return out;
}

}  // namespace vantor
