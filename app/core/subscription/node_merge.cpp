/*
 * Holds stateless helpers that count the entries of an outbound array, join several arrays and
 * rename colliding node tags. Counting and joining are handed to OutboundCatalog and
 * OutboundsText; both retag forms end in NodeTagger, reached only once a tag is found taken.
 */
#include "core/subscription/node_merge.h"

#include "core/model/node_tagger.h"
#include "core/model/outbound_catalog.h"

namespace vantor {

std::optional<qsizetype> NodeMerge::catalogCount(const OutboundsText& outboundsJson) {
  // Kept in a local because the view passed on points into its bytes.
  const QByteArray text = outboundsJson.toUtf8();
  return OutboundCatalog::count(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

std::optional<QString> NodeMerge::mergeOutboundArrays(const QStringList& texts) {
  QList<OutboundsText> pieces;
  pieces.reserve(texts.size());
  for (const QString& text : texts) pieces.append(OutboundsText(text));
  const std::optional<OutboundsText> joined = OutboundsText::join(pieces);
  if (!joined) return std::nullopt;
  return joined->toString();
}

QList<NodeEntry> NodeMerge::retag(const QList<NodeEntry>& nodes, const QSet<QString>& reserved) {
  if (reserved.isEmpty()) return nodes;
  return retagAvoiding(nodes, [&reserved](const QString& tag) { return reserved.contains(tag); });
}

QList<NodeEntry> NodeMerge::retagAvoiding(const QList<NodeEntry>& nodes,
                                          const std::function<bool(const QString&)>& taken) {
  QStringList tags;
  tags.reserve(nodes.size());
  bool collides = false;
  for (const NodeEntry& node : nodes) {
    tags.append(node.tag);
    // Once one collision is known, `taken` is not asked again in this loop.
    collides = collides || taken(node.tag);
  }
  if (!collides) return nodes;
  const QStringList assigned = NodeTagger::assignTags(tags, taken);
  // The loop below pairs both lists by index, so a differing length returns the nodes unchanged.
  if (assigned.size() != nodes.size()) return nodes;
  QList<NodeEntry> out;
  out.reserve(nodes.size());
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    out.append(NodeEntry{assigned[i], nodes[i].displayName, nodes[i].rawLink});
  }
  return out;
}

}  // namespace vantor
