#include "core/subscription/node_merge.h"

#include <nlohmann/json.hpp>

#include "core/model/apple_text.h"
#include "core/model/kernel_config_exception.h"
#include "core/model/node_tagger.h"
#include "core/model/outbound_catalog.h"

namespace vantor {

std::optional<qsizetype> NodeMerge::catalogCount(const QString& outboundsJson) {
  try {
    return OutboundCatalog::entries(OutboundCatalog::parseArray(outboundsJson)).size();
  } catch (const KernelConfigException&) {
    return std::nullopt;
  }
}

std::optional<QString> NodeMerge::mergeOutboundArrays(const QStringList& texts) {
  if (texts.isEmpty()) return std::nullopt;
  if (texts.size() == 1) return texts.first();
  qsizetype total = 2;
  QStringList insides;
  insides.reserve(texts.size());
  for (const QString& text : texts) {
    const QString trimmed = AppleText::trimWhitespacesAndNewlines(text);
    const QString inside = AppleText::trimWhitespacesAndNewlines(trimmed.mid(1, trimmed.size() - 2));
    if (inside.isEmpty()) continue;
    total += inside.size() + 1;
    insides.append(inside);
  }
  QString out;
  out.reserve(total);
  out += u'[';
  out += insides.join(u',');
  out += u']';
  return out;
}

QList<NodeEntry> NodeMerge::retag(const QList<NodeEntry>& nodes, const QSet<QString>& reserved) {
  if (reserved.isEmpty()) return nodes;
  QStringList tags;
  tags.reserve(nodes.size());
  bool collides = false;
  for (const NodeEntry& node : nodes) {
    tags.append(node.tag);
    collides = collides || reserved.contains(node.tag);
  }
  if (!collides) return nodes;
  const QStringList assigned = NodeTagger::assignTags(tags, reserved);
  if (assigned.size() != nodes.size()) return nodes;
  QList<NodeEntry> out;
  out.reserve(nodes.size());
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    out.append(NodeEntry{assigned[i], nodes[i].displayName, nodes[i].rawLink});
  }
  return out;
}

}  // namespace vantor
