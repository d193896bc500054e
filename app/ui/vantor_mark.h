#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace vantor {

// The brand mark's shape placed in a box: a ring with an opening at its upper right
// and a dot inside the opening. Pure function of the box size.
struct VantorMarkGeometry {
  QPointF ringCenter;
  double outerRadius = 0;
  double innerRadius = 0;
  QPointF notchCenter;
  double notchRadius = 0;
  QPointF dotCenter;
  double dotRadius = 0;

  static VantorMarkGeometry forSize(QSizeF size);
  // The filled shape: the ring minus the notch, plus the dot.
  QPainterPath path() const;
};

// The painted brand mark (22 x 22 unless sized otherwise) in one colour; it repaints
// only when the colour or size changes.
class VantorMarkItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(VantorMark)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit VantorMarkItem(QQuickItem* parent = nullptr);

  QColor color() const { return m_color; }
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;

 signals:
  void colorChanged();

 private:
  QColor m_color{Qt::black};
};

// A line icon of the interface by name (app/assets/icons/icons.txt), in one colour.
class VantorIconItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(VantorIcon)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit VantorIconItem(QQuickItem* parent = nullptr);

  QString name() const { return m_name; }
  void setName(const QString& name);
  QColor color() const { return m_color; }
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;

 signals:
  void nameChanged();
  void colorChanged();

 private:
  QString m_name;
  QColor m_color{Qt::black};
};

}  // namespace vantor
