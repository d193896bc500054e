/*
 * Holds one subscription's fields and mirrors its nodes into a row model that views read. An
 * update compares the new fields with the old, stores them, refreshes the rows and only then
 * signals.
 */
#include "models/subscription.h"

#include <QCoreApplication>

#include <utility>

#include "base/async/run_heavy.h"
#include "models/row_list_model.h"

namespace vantor::ui {

namespace {

constexpr qsizetype kNodesFreedOffLoopFrom = 2000;

QVariant optionalNumber(const std::optional<double>& value) { return value ? QVariant(*value) : QVariant(); }

}  // namespace

Subscription::Subscription(QString id, QString name, QString link, QObject* parent)
    : QObject(parent), m_id(std::move(id)), m_nodeModel(new RowListModel(ProxyNode::staticMetaObject, this)) {
  m_fields.name = std::move(name);
  m_fields.link = std::move(link);
}

Subscription::~Subscription() {
  // A removed subscription's thousands of nodes are freed on a worker (its rows too).
  if (m_fields.nodes.size() >= kNodesFreedOffLoopFrom && !QCoreApplication::closingDown()) {
    // The exchange leaves an empty list behind, so the member's own destruction has nothing left
    // to free.
    releaseOffLoop(std::exchange(m_fields.nodes, {}));
  }
}

bool Subscription::update(Fields fields) {
  const bool testingFlipped = fields.testing != m_fields.testing;
  // Levelled before the comparison, so a flip of testing alone leaves othersChanged false and
  // emits only testingChanged.
  m_fields.testing = fields.testing;
  const bool othersChanged = fields != m_fields;
  if (othersChanged) {
    // Must be compared before the move below overwrites the old nodes.
    const bool nodesChanged = fields.nodes != m_fields.nodes;
    m_fields = std::move(fields);
    if (nodesChanged) m_nodeModel->setValues(m_fields.nodes);
    emit changed();
  }
  if (testingFlipped) emit testingChanged();
  return othersChanged || testingFlipped;
}

QVariant Subscription::totalValue() const { return optionalNumber(m_fields.total); }
QVariant Subscription::usedValue() const { return optionalNumber(m_fields.used); }
QVariant Subscription::remainingValue() const { return optionalNumber(m_fields.remaining); }

}  // namespace vantor::ui
