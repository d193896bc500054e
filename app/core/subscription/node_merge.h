#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/model/node_entry.h"
#include "core/model/outbounds_text.h"

namespace vantor {

// The pure rules behind the merged node view: counting a subscription's node
// outbounds, joining outbound arrays and keeping tags unique. Any thread.
class NodeMerge final {
 public:
  NodeMerge() = delete;

  // The number of node outbounds in an outbound array text; none when the
  // text is not an array of objects. Other failures pass on.
  static std::optional<qsizetype> catalogCount(const OutboundsText& outboundsJson);

  // Joins JSON array texts without parsing them: none for no text, a single
  // text unchanged, else the trimmed insides of every array that has one,
  // joined with "," inside one pair of brackets.
  static std::optional<QString> mergeOutboundArrays(const QStringList& texts);

  // The nodes with every tag that collides with `reserved` (or with an
  // earlier node) renamed to a numbered variant; free tags, display names
  // and links are kept. The same list when nothing collides.
  static QList<NodeEntry> retag(const QList<NodeEntry>& nodes, const QSet<QString>& reserved);
  // The same with the colliding tags told by `taken`.
  static QList<NodeEntry> retagAvoiding(const QList<NodeEntry>& nodes,
                                        const std::function<bool(const QString&)>& taken);
};

}  // namespace vantor
