#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace vantor {

// The first `limit` rows of its source list model, in order, with the source's roles.
// Raising the limit inserts the rows that come into it, so a view builds only those and
// keeps what it has. While `paced` (a view out of sight), rows that come in after the
// shown ones, through the source or the limit, come one per turn of the event loop,
// never in the turn that brought them; rows that go, and rows the source puts among the
// shown ones, follow at once. Unpaced again, the shown rows catch up at once.
// Unpaced, rows the source adds after the shown ones come all together in the next
// turn: building them (a card, a group) is a turn of its own, not a part of the
// turn that added them, often a tap's.
// Event-loop thread only.
class LeadingRows : public QAbstractListModel {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QAbstractItemModel* sourceModel READ sourceModel WRITE setSourceModel NOTIFY sourceModelChanged)
  Q_PROPERTY(int limit READ limit WRITE setLimit NOTIFY limitChanged)
  Q_PROPERTY(bool paced READ paced WRITE setPaced NOTIFY pacedChanged)

 public:
  explicit LeadingRows(QObject* parent = nullptr);

  QAbstractItemModel* sourceModel() const { return m_source; }
  void setSourceModel(QAbstractItemModel* model);
  int limit() const { return m_limit; }
  void setLimit(int limit);
  bool paced() const { return m_paced; }
  void setPaced(bool paced);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void sourceModelChanged();
  void limitChanged();
  void pacedChanged();

 private:
  int shownRows() const;
  // Brings the shown rows to `rows`: inserts or removes at the end only.
  void resize(int rows);
  // Brings the shown rows towards shownRows(): fewer at once; more at once, or while
  // paced one on each of the following turns.
  void follow();
  // The next turn's step: unpaced, every row still to come; paced, one row.
  void step();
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
  // The source is inserting rows after the shown ones.
  bool m_appending = false;
  QList<QMetaObject::Connection> m_watch;
  bool m_paced = false;
  QTimer m_turn;
};

}  // namespace vantor
