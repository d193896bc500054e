#pragma once

#include <QSortFilterProxyModel>
#include <QtQml/qqmlregistration.h>

namespace vantor {

// The first `limit` rows of its source model, in order. Raising the limit inserts the
// rows that come into it, so a view builds only those and keeps what it has.
// Event-loop thread only.
class LeadingRows : public QSortFilterProxyModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)

 public:
  explicit LeadingRows(QObject* parent = nullptr);

  int limit() const { return m_limit; }
  void setLimit(int limit);
  void setSourceModel(QAbstractItemModel* model) override;

 signals:
  void limitChanged();

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  int m_limit = 0;
  QList<QMetaObject::Connection> m_watch;
};

}  // namespace vantor
