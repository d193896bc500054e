#include "core/subscription/node_merge.h"

#include <nlohmann/json.hpp>

#include <vector>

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

namespace {

// The text without white space and line breaks at either end, as a view.
QStringView trimmed(QStringView text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && AppleText::isWhitespaceOrNewline(text[start].unicode())) ++start;
  while (end > start && AppleText::isWhitespaceOrNewline(text[end - 1].unicode())) --end;
  return text.mid(start, end - start);
}

}  // namespace

std::optional<QString> NodeMerge::mergeOutboundArrays(const QStringList& texts) {
  if (texts.isEmpty()) return std::nullopt;
  if (texts.size() == 1) return texts.first();
  // Views into the inputs, so the merged text is the only copy made.
  std::vector<QStringView> insides;
  insides.reserve(static_cast<std::size_t>(texts.size()));
  qsizetype total = 2;
  for (const QString& text : texts) {
    const QStringView array = trimmed(text);
    const QStringView inside = array.size() < 2 ? QStringView() : trimmed(array.mid(1, array.size() - 2));
    if (inside.isEmpty()) continue;
    total += inside.size() + 1;
    insides.push_back(inside);
  }
  QString out;
  out.reserve(total);
  out += u'[';
  for (std::size_t i = 0; i < insides.size(); ++i) {
    if (i > 0) out += u',';
    out += insides[i];
  }
  out += u']';
  return out;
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
    collides = collides || taken(node.tag);
  }
  if (!collides) return nodes;
  const QStringList assigned = NodeTagger::assignTags(tags, taken);
  if (assigned.size() != nodes.size()) return nodes;
  QList<NodeEntry> out;
  out.reserve(nodes.size());
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    out.append(NodeEntry{assigned[i], nodes[i].displayName, nodes[i].rawLink});
  }
  return out;
}

}  // namespace vantor
