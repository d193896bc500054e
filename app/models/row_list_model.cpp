#include "models/row_list_model.h"

#include <QMetaProperty>

#include <utility>

#include "base/async/run_heavy.h"

namespace vantor {

namespace {

constexpr qsizetype kRowsFreedOffLoopFrom = 2000;

}  // namespace

RowListModel::RowListModel(const QMetaObject& rowType, QObject* parent)
    : QAbstractListModel(parent), m_rowType(rowType) {
  m_roles.insert(kRowRole, QByteArrayLiteral("row"));
  int role = kRowRole + 1;
  for (int i = m_rowType.propertyOffset(); i < m_rowType.propertyCount(); ++i) {
    m_roles.insert(role++, QByteArray(m_rowType.property(i).name()));
  }
}

RowListModel::~RowListModel() {
  // A removed subscription's thousands of node rows are freed on a worker.
  if (m_rows.size() >= kRowsFreedOffLoopFrom && !QCoreApplication::closingDown()) {
    releaseOffLoop(std::exchange(m_rows, {}));
  }
}

int RowListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant RowListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const QVariant& row = m_rows.at(index.row());
  if (role == kRowRole) return row;
  const int property = m_rowType.propertyOffset() + (role - kRowRole - 1);
  if (role <= kRowRole || property >= m_rowType.propertyCount()) return {};
  return readProperty(row, property);
}

QVariant RowListModel::readProperty(const QVariant& row, int propertyIndex) const {
  const QMetaProperty p = m_rowType.property(propertyIndex);
  if (row.metaType().flags().testFlag(QMetaType::PointerToQObject)) {
    const QObject* object = row.value<QObject*>();
    return object ? p.read(object) : QVariant();
  }
  return p.readOnGadget(row.constData());
}

QHash<int, QByteArray> RowListModel::roleNames() const { return m_roles; }

QVariant RowListModel::get(int row) const {
  return row >= 0 && row < m_rows.size() ? m_rows.at(row) : QVariant();
}

void RowListModel::setRows(QVariantList rows) {
  // The rows both lists open and close with stay; between them, a stretch of the same
  // length changes row by row, and any other is taken out and the new one put in, so a
  // view keeps its items for every row that stayed.
  const qsizetype oldSize = m_rows.size();
  const qsizetype newSize = rows.size();
  qsizetype head = 0;
  while (head < oldSize && head < newSize && rows[head] == m_rows[head]) ++head;
  qsizetype tail = 0;
  while (tail < oldSize - head && tail < newSize - head &&
         rows[newSize - 1 - tail] == m_rows[oldSize - 1 - tail]) {
    ++tail;
  }
  const qsizetype gone = oldSize - head - tail;
  const qsizetype come = newSize - head - tail;
  if (gone == come) {
    for (qsizetype i = head; i < head + come; ++i) {
      if (rows[i] == m_rows[i]) continue;
      m_rows[i] = std::move(rows[i]);
      const QModelIndex at = index(static_cast<int>(i));
      emit dataChanged(at, at);
    }
    return;
  }
  if (gone > 0) {
    beginRemoveRows({}, static_cast<int>(head), static_cast<int>(head + gone - 1));
    m_rows.remove(head, gone);
    endRemoveRows();
  }
  if (come > 0) {
    beginInsertRows({}, static_cast<int>(head), static_cast<int>(head + come - 1));
    m_rows.insert(head, come, QVariant());
    for (qsizetype i = head; i < head + come; ++i) m_rows[i] = std::move(rows[i]);
    endInsertRows();
  }
  emit countChanged();
}

void RowListModel::refreshRow(int row) {
  if (row < 0 || row >= m_rows.size()) return;
  const QModelIndex at = index(row);
  emit dataChanged(at, at);
}

}  // namespace vantor
