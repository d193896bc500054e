/*
 * Mirrors the head of a source model and keeps m_shown equal to the row count the views have been
 * told. A source change among the shown rows opens a begin call in sourceInserting or
 * sourceRemoving, and sourceChanged closes it once the source is done, with m_pending holding the
 * size in between. Growth and shrinking at the end go through resize, called at once by follow or
 * a turn later by step, which m_turn triggers.
 */
#include "leading_rows.h"

#include <algorithm>
#include <utility>

namespace vantor {

LeadingRows::LeadingRows(QObject* parent) : QAbstractListModel(parent) {
  m_turn.setSingleShot(true);
  // A zero interval fires on a later pass of the event loop, never inside the call that started
  // it.
  m_turn.setInterval(0);
  connect(&m_turn, &QTimer::timeout, this, &LeadingRows::step);
}

void LeadingRows::setSourceModel(QAbstractItemModel* model) {
  if (model == m_source) return;
  for (const QMetaObject::Connection& c : std::as_const(m_watch)) disconnect(c);
  m_watch.clear();
  beginResetModel();
  // Swapped inside the reset, since the row count and the role names both change with the source.
  m_source = model;
  m_shown = m_paced ? 0 : shownRows();
  endResetModel();
  follow();
  if (model != nullptr) {
    // An insertion or a removal shifts the rows after it across the limit; a move or
    // a new order starts the shown rows over, and a changed row changes in place.
    m_watch << connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                       [this](const QModelIndex& parent, int first, int last) {
                         if (!parent.isValid()) sourceInserting(first, last);
                       })
            << connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                       [this](const QModelIndex& parent, int first, int last) {
                         if (!parent.isValid()) sourceRemoving(first, last);
                       })
            << connect(model, &QAbstractItemModel::rowsInserted, this, &LeadingRows::sourceChanged)
            << connect(model, &QAbstractItemModel::rowsRemoved, this, &LeadingRows::sourceChanged)
            << connect(model, &QAbstractItemModel::rowsMoved, this, &LeadingRows::reset)
            << connect(model, &QAbstractItemModel::modelReset, this, &LeadingRows::reset)
            << connect(model, &QAbstractItemModel::layoutChanged, this, &LeadingRows::reset)
            << connect(model, &QAbstractItemModel::dataChanged, this,
                       [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                         // Clips the change to the shown rows: with 8 shown, rows 3 to 20 are
                         // passed on as 3 to 7, and a change starting at row 8 is not passed on.
                         const int last = std::min(to.row(), m_shown - 1);
                         if (from.row() <= last) emit dataChanged(index(from.row()), index(last), roles);
                       })
            << connect(model, &QObject::destroyed, this, [this] {
                 // The source is already being destroyed here, so it is asked nothing and the
                 // count is set to 0 directly.
                 m_watch.clear();
                 beginResetModel();
                 m_source = nullptr;
                 m_shown = 0;
                 endResetModel();
                 emit sourceModelChanged();
               });
  }
  emit sourceModelChanged();
}

void LeadingRows::setLimit(int limit) {
  limit = std::max(limit, 0);
  if (limit == m_limit) return;
  m_limit = limit;
  // Runs before limitChanged, so rows that leave, and unpaced those that come, are settled when
  // listeners hear of the limit.
  follow();
  emit limitChanged();
}

void LeadingRows::setPaced(bool paced) {
  if (paced == m_paced) return;
  m_paced = paced;
  if (!paced) {
    m_turn.stop();
    follow();
  }
  emit pacedChanged();
}

void LeadingRows::follow() {
  const int rows = shownRows();
  if (rows > m_shown && m_paced) {
    // A turn already due is left alone; it reads shownRows() afresh when it comes.
    if (!m_turn.isActive()) m_turn.start();
    return;
  }
  resize(rows);
}

void LeadingRows::step() {
  // A begin call is still open, and a second one must not be nested in it; sourceChanged picks up
  // the remaining rows afterwards.
  if (m_pending != 0) return;
  if (!m_paced) {
    if (shownRows() > m_shown) resize(shownRows());
    return;
  }
  if (shownRows() > m_shown) resize(m_shown + 1);
  // Rearms until the goal is met: from 2 shown rows with 5 wanted, three turns add one row each.
  if (shownRows() > m_shown) m_turn.start();
}

int LeadingRows::shownRows() const { return m_source == nullptr ? 0 : std::min(m_limit, m_source->rowCount()); }

void LeadingRows::resize(int rows) {
  if (rows > m_shown) {
    beginInsertRows({}, m_shown, rows - 1);
    m_shown = rows;
    endInsertRows();
  } else if (rows < m_shown) {
    beginRemoveRows({}, rows, m_shown - 1);
    m_shown = rows;
    endRemoveRows();
  }
}

void LeadingRows::sourceInserting(int first, int last) {
  // Rows from m_shown on move no shown row, so no begin call is needed; the flag tells
  // sourceChanged to leave the growth to the next turn.
  if (first >= m_shown) {
    m_appending = true;
    return;
  }
  // Limit 5, 5 shown, 2 rows inserted at 1: count is 2 and overflow 2, so the last two rows go
  // first and rows 1 to 2 then come in, which makes 5 again. Since first is below m_shown, and
  // that is within the limit, count is at least 1.
  const int count = std::min(last - first + 1, m_limit - first);
  // The rows the new ones push past the limit go first, while they still read as they were.
  const int overflow = m_shown + count - m_limit;
  if (overflow > 0) resize(m_shown - overflow);
  m_pending = count;
  beginInsertRows({}, first, first + count - 1);
}

void LeadingRows::sourceRemoving(int first, int last) {
  if (first >= m_shown) return;
  // Only the shown part is removed here: with 5 shown, removing 3 to 8 takes out rows 3 and 4.
  const int end = std::min(last, m_shown - 1);
  m_pending = -(end - first + 1);
  beginRemoveRows({}, first, end);
}

void LeadingRows::sourceChanged() {
  if (m_pending != 0) {
    const int pending = std::exchange(m_pending, 0);
    // The count must be right before the end call, because views read rowCount() while handling
    // it.
    m_shown += pending;
    if (pending > 0) {
      endInsertRows();
    } else {
      endRemoveRows();
    }
  }
  if (std::exchange(m_appending, false) && shownRows() > m_shown) {
    if (!m_turn.isActive()) m_turn.start();
    return;
  }
  // After a removal, later source rows move up below the limit; this brings them in.
  follow();
}

void LeadingRows::reset() {
  beginResetModel();
  m_shown = m_paced ? 0 : shownRows();
  endResetModel();
  follow();
}

int LeadingRows::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_shown; }

QVariant LeadingRows::data(const QModelIndex& index, int role) const {
  if (m_source == nullptr || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  // The shown rows are the source's first ones, so row numbers carry over unchanged.
  return m_source->data(m_source->index(index.row(), 0), role);
}

QHash<int, QByteArray> LeadingRows::roleNames() const {
  return m_source == nullptr ? QAbstractListModel::roleNames() : m_source->roleNames();
}

}  // namespace vantor
