#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace vantor {

// The first `limit` rows of its source list model, in order, with the source's roles.
// Raising the limit inserts the rows that come into it, so a view builds only those and
// keeps what it has. Event-loop thread only.
class LeadingRows : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QAbstractItemModel* sourceModel READ sourceModel WRITE setSourceModel NOTIFY sourceModelChanged)
  Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)

 public:
  explicit LeadingRows(QObject* parent = nullptr);

  QAbstractItemModel* sourceModel() const { return m_source; }
  void setSourceModel(QAbstractItemModel* model);
  int limit() const { return m_limit; }
  void setLimit(int limit);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void sourceModelChanged();
  void limitChanged();

 private:
  int shownRows() const;
  // Brings the shown rows to `rows`: inserts or removes at the end only.
  void resize(int rows);
  // Source rows [first, last] come or go: the shown ones among them come or go here
  // too, in step with the source, and rows shifted across the limit follow at the end.
  void sourceInserting(int first, int last);
  void sourceRemoving(int first, int last);
  void sourceChanged();
  void reset();

  QPointer<QAbstractItemModel> m_source;
  int m_limit = 0;
  // The rows the views were last told of.
  int m_shown = 0;
  // Rows the source is inserting (+) or removing (-) among the shown ones.
  int m_pending = 0;
  QList<QMetaObject::Connection> m_watch;
};

}  // namespace vantor
