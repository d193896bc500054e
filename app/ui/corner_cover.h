#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace vantor {

// The part of a corner's square that lies outside the rounded shape: the square of
// `size` less the quarter disc of radius `size` that touches its inner corner.
// `corner` 0 upper left, 1 upper right, 2 lower left, 3 lower right.
QPainterPath cornerCoverPath(QSizeF size, int corner);

// Paints one corner outside a rounded shape in the colour behind the shape. Laid
// over a surface's content it clips that content to the rounded shape, on every
// scene-graph renderer (the software renderer clips to rectangles only).
class CornerCoverItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(CornerCover)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
  Q_PROPERTY(int corner READ corner WRITE setCorner NOTIFY cornerChanged)

 public:
  explicit CornerCoverItem(QQuickItem* parent = nullptr);

  QColor color() const { return m_color; }
  void setColor(const QColor& color);
  int corner() const { return m_corner; }
  void setCorner(int corner);
  void paint(QPainter* painter) override;

 signals:
  void colorChanged();
  void cornerChanged();

 private:
  QColor m_color{Qt::transparent};
  int m_corner = 0;
};

}  // namespace vantor
