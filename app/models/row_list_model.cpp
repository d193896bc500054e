/*
 * Serves a shared typed list to Qt views and swaps in a new list without copying rows. setValues
 * in the header works out which stretch differs and hands it to replace, which announces the
 * removal and then the insertion. Between the two, the hole hides rows already stored but not yet
 * announced, so reads go through shownSize and stored. Large lists that drop out are released on a
 * worker.
 */
#include "models/row_list_model.h"

#include <QCoreApplication>

#include <utility>

#include "base/async/run_heavy.h"

namespace vantor {

namespace {

constexpr qsizetype kRowsFreedOffLoopFrom = 2000;

// A big list of rows that leaves is freed on a worker; whatever else shares it keeps it.
void releaseRows(auto rows) {
  // During application shutdown the list is freed right here instead of being handed to a worker.
  if (rows && rows->size() >= kRowsFreedOffLoopFrom && !QCoreApplication::closingDown()) {
    releaseOffLoop(std::move(rows));
  }
}

}  // namespace

RowListModel::RowListModel(const QMetaObject& rowType, QObject* parent)
    : QAbstractListModel(parent), m_rowType(rowType) {
  m_roles.insert(kRowRole, QByteArrayLiteral("row"));
  int role = kRowRole + 1;
  // Starting at propertyOffset leaves out inherited properties such as objectName.
  for (int i = m_rowType.propertyOffset(); i < m_rowType.propertyCount(); ++i) {
    m_roles.insert(role++, QByteArray(m_rowType.property(i).name()));
  }
}

RowListModel::~RowListModel() { releaseRows(std::move(m_rows)); }

int RowListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shownSize());
}

QVariant RowListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
  const qsizetype row = stored(index.row());
  if (role == kRowRole) return m_rows->row(row);
  // Reverses the numbering made in the constructor: role kRowRole + 1 gives the first own
  // property, kRowRole + 2 the second.
  const int property = m_rowType.propertyOffset() + (role - kRowRole - 1);
  if (role <= kRowRole || property >= m_rowType.propertyCount()) return {};
  return m_rows->property(row, m_rowType.property(property));
}

QVariant RowListModel::readVariantProperty(const QVariant& row, const QMetaProperty& p) {
  // A variant may hold an object pointer or a gadget value, and each needs its own way of reading;
  // a null object gives an invalid value.
  if (row.metaType().flags().testFlag(QMetaType::PointerToQObject)) {
    const QObject* object = row.value<QObject*>();
    return object ? p.read(object) : QVariant();
  }
  return p.readOnGadget(row.constData());
}

QHash<int, QByteArray> RowListModel::roleNames() const { return m_roles; }

QVariant RowListModel::get(int row) const {
  return row >= 0 && row < shownSize() ? m_rows->row(stored(row)) : QVariant();
}

void RowListModel::replace(std::unique_ptr<Rows> rows, qsizetype head, qsizetype gone, qsizetype come) {
  // Views read the old rows until the removal is done, then the new ones with the
  // coming stretch held back until they are told of its insertion: nothing is copied.
  const auto swapIn = [&] {
    std::swap(m_rows, rows);
    m_holeAt = head;
    m_holeSize = come;
  };
  if (gone > 0) {
    // With 5 old rows, head 2, gone 2 and come 3, rows 2 to 3 are removed. The new list stores 6,
    // the hole hides 3, and views count 3 until rows 2 to 4 are inserted.
    beginRemoveRows({}, static_cast<int>(head), static_cast<int>(head + gone - 1));
    swapIn();
    endRemoveRows();
  } else {
    swapIn();
  }
  if (come > 0) {
    beginInsertRows({}, static_cast<int>(head), static_cast<int>(head + come - 1));
    // Closing the hole is the actual insertion, so it must happen between the begin and end calls.
    m_holeSize = 0;
    endInsertRows();
  }
  // After the swap this holds the old list, which no view reads any more.
  releaseRows(std::move(rows));
  if (gone != come) emit countChanged();
}

void RowListModel::rowsChangedAt(const QList<qsizetype>& rows) {
  for (const qsizetype row : rows) {
    const QModelIndex at = index(static_cast<int>(row));
    emit dataChanged(at, at);
  }
}

void RowListModel::refreshRow(int row) {
  if (row < 0 || row >= shownSize()) return;
  const QModelIndex at = index(row);
  emit dataChanged(at, at);
}

}  // namespace vantor
