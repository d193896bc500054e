#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "core/model/node_list.h"

namespace vantor {

// How many nodes of the held subscriptions carry each tag, kept up to date
// as node lists come and go, so a subscription can be retagged against all
// the others without gathering their tags again. A value: copies are cheap
// until one of them changes.
class TagTally final {
 public:
  void add(const NodeList& nodes);
  // `nodes` must have been added before.
  void remove(const NodeList& nodes);
  void clear() { m_counts.clear(); }

  qsizetype count(const QString& tag) const { return m_counts.value(tag, 0); }

  // `nodes` with every tag that another node counted here carries (besides
  // the `replacing` ones, which are counted here and about to go) renamed to
  // a free numbered variant, as NodeMerge::retag does.
  // The very same list when nothing collides.
  NodeList retag(const NodeList& nodes, const NodeList& replacing = {}) const;

 private:
  QHash<QString, qsizetype> m_counts;
};

}  // namespace vantor
