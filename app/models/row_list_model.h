#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QMetaProperty>
#include <QMetaType>
#include <QVariant>

#include <memory>
#include <type_traits>
#include <utility>

namespace vantor {

// The one shape of every list the interface shows: each row is one view
// model (a QObject or a gadget value); role "row" (Qt::UserRole + 1) gives the
// row itself and the following roles give its properties by name. Rows are
// replaced as a whole; equal rows are left alone, so views keep their items.
// Rows are kept as the caller's typed values (the list is shared, not copied):
// a QVariant is made only for the row or property a view asks for.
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

  int count() const { return static_cast<int>(shownSize()); }
  // The row at `row`, or an invalid value outside the list.
  Q_INVOKABLE QVariant get(int row) const;

  // Rows both lists begin and end with stay; a changed stretch between them of
  // the same length signals each row that differs, one of another length is
  // removed and the new one inserted. Rows are compared as `T` values.
  void setRows(QVariantList rows) { setValues(std::move(rows)); }
  template <typename T>
  void setValues(QList<T> values);
  // Tells views that the object in `row` changed in place.
  void refreshRow(int row);

 signals:
  void countChanged();

 private:
  // The rows as one typed list; views see it through the hole (see m_holeAt).
  struct Rows {
    virtual ~Rows() = default;
    virtual QMetaType type() const = 0;
    virtual qsizetype size() const = 0;
    virtual QVariant row(qsizetype i) const = 0;
    virtual QVariant property(qsizetype i, const QMetaProperty& p) const = 0;
  };
  template <typename T>
  struct TypedRows final : Rows {
    explicit TypedRows(QList<T> v) : values(std::move(v)) {}
    QMetaType type() const override { return QMetaType::fromType<T>(); }
    qsizetype size() const override { return values.size(); }
    QVariant row(qsizetype i) const override { return QVariant::fromValue(values.at(i)); }
    QVariant property(qsizetype i, const QMetaProperty& p) const override {
      if constexpr (std::is_same_v<T, QVariant>) {
        return readVariantProperty(values.at(i), p);
      } else if constexpr (std::is_pointer_v<T>) {
        return values.at(i) ? p.read(values.at(i)) : QVariant();
      } else {
        return p.readOnGadget(&values.at(i));
      }
    }
    QList<T> values;
  };

  static QVariant readVariantProperty(const QVariant& row, const QMetaProperty& p);
  qsizetype shownSize() const { return (m_rows ? m_rows->size() : 0) - m_holeSize; }
  qsizetype stored(qsizetype shown) const { return shown < m_holeAt ? shown : shown + m_holeSize; }
  // Takes `rows` in place of the current ones; views are told the stretch
  // [head, head + gone) of the old rows became [head, head + come) of the new.
  void replace(std::unique_ptr<Rows> rows, qsizetype head, qsizetype gone, qsizetype come);
  void rowsChangedAt(const QList<qsizetype>& rows);

  const QMetaObject& m_rowType;
  QHash<int, QByteArray> m_roles;
  std::unique_ptr<Rows> m_rows;
  // While views are told of an insertion, the stretch not yet inserted.
  qsizetype m_holeAt = 0;
  qsizetype m_holeSize = 0;
};

template <typename T>
void RowListModel::setValues(QList<T> values) {
  const QList<T>* old = nullptr;
  if (m_rows && m_rows->type() == QMetaType::fromType<T>()) old = &static_cast<TypedRows<T>*>(m_rows.get())->values;
  const qsizetype oldSize = m_rows ? m_rows->size() : 0;
  const qsizetype newSize = values.size();
  qsizetype head = 0;
  qsizetype tail = 0;
  if (old) {
    while (head < oldSize && head < newSize && values.at(head) == old->at(head)) ++head;
    while (tail < oldSize - head && tail < newSize - head &&
           values.at(newSize - 1 - tail) == old->at(oldSize - 1 - tail)) {
      ++tail;
    }
  }
  const qsizetype gone = oldSize - head - tail;
  const qsizetype come = newSize - head - tail;
  if (old && gone == come) {
    QList<qsizetype> changed;
    for (qsizetype i = head; i < head + come; ++i) {
      if (!(values.at(i) == old->at(i))) changed.append(i);
    }
    if (changed.isEmpty()) return;
    replace(std::make_unique<TypedRows<T>>(std::move(values)), head, 0, 0);
    rowsChangedAt(changed);
    return;
  }
  replace(std::make_unique<TypedRows<T>>(std::move(values)), head, gone, come);
}

}  // namespace vantor
