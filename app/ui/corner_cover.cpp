/*
 * Builds the shape left between a square corner and its quarter disc and fills it with one colour;
 * a changed colour or corner schedules a repaint.
 */
#include "ui/corner_cover.h"

#include <QPainter>
#include <QTransform>

namespace vantor {

QPainterPath cornerCoverPath(QSizeF size, int corner) {
  const double w = size.width();
  const double h = size.height();
  // Drawn for the upper left corner, then mirrored into place.
  QPainterPath path;
  path.moveTo(0, 0);
  path.lineTo(w, 0);
  // With w = h = 8 the circle's centre is (8, 8), and the arc runs from (8, 0) to (0, 8).
  path.arcTo(QRectF(0, 0, 2 * w, 2 * h), 90, 90);
  path.closeSubpath();
  const bool right = corner == 1 || corner == 3;
  const bool lower = corner == 2 || corner == 3;
  // Mirroring negates x, so w shifts it back: at w = 8, x = 0 lands on 8.
  return QTransform(right ? -1 : 1, 0, 0, lower ? -1 : 1, right ? w : 0, lower ? h : 0).map(path);
}

CornerCoverItem::CornerCoverItem(QQuickItem* parent) : QQuickPaintedItem(parent) { setAntialiasing(true); }

void CornerCoverItem::setColor(const QColor& color) {
  if (color == m_color) return;
  m_color = color;
  emit colorChanged();
  update();
}

void CornerCoverItem::setCorner(int corner) {
  if (corner == m_corner) return;
  m_corner = corner;
  emit cornerChanged();
  update();
}

void CornerCoverItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->fillPath(cornerCoverPath(size(), m_corner), m_color);
}

}  // namespace vantor
