#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/model/node_entry.h"
#include "core/model/node_list.h"
#include "core/model/outbounds_text.h"

namespace vantor {

// The nodes of every complete subscription, concatenated in subscription order
// (the subscriptions' own lists, shared).
struct MergedNodes {
  NodeList nodes{};
  // One JSON array text with the outbounds of all merged nodes, sharing the
  // subscriptions' texts; none when no subscription contributes nodes.
  std::optional<OutboundsText> outboundsJson{};

  bool operator==(const MergedNodes&) const = default;

  // The shared empty value: no nodes, no outbound text.
  static const MergedNodes& empty();

  QList<NodeEntry> connectable() const;
  QStringList tags() const;  // informational nodes included
  bool containsTag(const QString& tag) const;
  // The selected tag when it names a connectable merged node, else the first
  // connectable node's tag; none without outbound text, nodes or connectable nodes.
  std::optional<QString> connectionTarget(const std::optional<QString>& selectedTag) const;
};

}  // namespace vantor
