#include "leading_rows.h"

#include <algorithm>
#include <utility>

namespace vantor {

LeadingRows::LeadingRows(QObject* parent) : QSortFilterProxyModel(parent) {}

void LeadingRows::setSourceModel(QAbstractItemModel* model) {
  for (const QMetaObject::Connection& c : std::as_const(m_watch)) disconnect(c);
  m_watch.clear();
  QSortFilterProxyModel::setSourceModel(model);
  if (model == nullptr) return;
  // A removal, an insertion or a move shifts the rows after it across the limit, which
  // only a fresh look at every row sees.
  const auto refilter = [this] { invalidateRowsFilter(); };
  m_watch << connect(model, &QAbstractItemModel::rowsRemoved, this, refilter)
          << connect(model, &QAbstractItemModel::rowsInserted, this, refilter)
          << connect(model, &QAbstractItemModel::rowsMoved, this, refilter);
}

void LeadingRows::setLimit(int limit) {
  limit = std::max(limit, 0);
  if (limit == m_limit) return;
  m_limit = limit;
  invalidateRowsFilter();
  emit limitChanged();
}

bool LeadingRows::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  return !sourceParent.isValid() && sourceRow < m_limit;
}

}  // namespace vantor
