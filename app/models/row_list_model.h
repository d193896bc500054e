#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QVariant>

namespace vantor {

// The one shape of every list the interface shows: each row is one view
// model (a QObject or a gadget value); role "row" (Qt::UserRole + 1) gives the
// row itself and the following roles give its properties by name. Rows are
// replaced as a whole; equal rows are left alone, so views keep their items.
// Event-loop thread only.
class RowListModel final : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  static constexpr int kRowRole = Qt::UserRole + 1;

  // `rowType`: the meta-object of the rows' type (its properties become roles).
  explicit RowListModel(const QMetaObject& rowType, QObject* parent = nullptr);
  ~RowListModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(m_rows.size()); }
  const QVariantList& rows() const { return m_rows; }
  // The row at `row`, or an invalid value outside the list.
  Q_INVOKABLE QVariant get(int row) const;

  // Rows both lists begin and end with stay; a changed stretch between them of
  // the same length signals each row that differs, one of another length is
  // removed and the new one inserted.
  void setRows(QVariantList rows);
  template <typename T>
  void setValues(const QList<T>& values) {
    QVariantList rows;
    rows.reserve(values.size());
    for (const T& v : values) rows.append(QVariant::fromValue(v));
    setRows(std::move(rows));
  }
  // Tells views that the object in `row` changed in place.
  void refreshRow(int row);

 signals:
  void countChanged();

 private:
  QVariant readProperty(const QVariant& row, int propertyIndex) const;

  const QMetaObject& m_rowType;
  QHash<int, QByteArray> m_roles;
  QVariantList m_rows;
};

}  // namespace vantor
