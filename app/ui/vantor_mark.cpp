#include "ui/vantor_mark.h"

#include <QPainter>

#include <algorithm>

namespace vantor {

namespace {

// The design space of the mark, in its own units.
constexpr double kDesignWidth = 94;
constexpr double kDesignHeight = 91;
constexpr QPointF kDesignCenter{66.5, 60};

QPainterPath disc(QPointF center, double radius) {
  QPainterPath p;
  p.addEllipse(center, radius, radius);
  return p;
}

}  // namespace

VantorMarkGeometry VantorMarkGeometry::forSize(QSizeF size) {
  const double inset = std::min(size.width(), size.height()) / 12;
  const QRectF paint(inset, inset, size.width() - 2 * inset, size.height() - 2 * inset);
  const double scale = std::min(paint.width() / kDesignWidth, paint.height() / kDesignHeight);
  const auto place = [&](QPointF p) { return paint.center() + (p - kDesignCenter) * scale; };
  VantorMarkGeometry g;
  g.ringCenter = place({65, 60});
  g.outerRadius = 45.5 * scale;
  g.innerRadius = 33.67 * scale;
  g.notchCenter = place({105.5, 31});
  g.notchRadius = 12.3 * scale;
  g.dotCenter = g.notchCenter;
  g.dotRadius = 8 * scale;
  return g;
}

QPainterPath VantorMarkGeometry::path() const {
  QPainterPath ring = disc(ringCenter, outerRadius).subtracted(disc(ringCenter, innerRadius));
  return ring.subtracted(disc(notchCenter, notchRadius)).united(disc(dotCenter, dotRadius));
}

VantorMarkItem::VantorMarkItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(22, 22);
  setAntialiasing(true);
}

void VantorMarkItem::setColor(const QColor& color) {
  if (color == m_color) {
    return;
  }
  m_color = color;
  emit colorChanged();
  update();
}

void VantorMarkItem::paint(QPainter* painter) {
  painter->setRenderHint(QPainter::Antialiasing);
  painter->fillPath(VantorMarkGeometry::forSize(size()).path(), m_color);
}

VantorIconItem::VantorIconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitSize(20, 20);
  setAntialiasing(true);
}

void VantorIconItem::setName(const QString& name) {
  if (name == m_name) {
    return;
  }
  m_name = name;
  emit nameChanged();
  update();
}

void VantorIconItem::setColor(const QColor& color) {
  if (color == m_color) {
    return;
  }
  m_color = color;
  emit colorChanged();
  update();
}

void VantorIconItem::paint(QPainter* p) {
  // Drawn on a 20-unit grid, scaled to the item.
  const double s = std::min(width(), height()) / 20;
  p->setRenderHint(QPainter::Antialiasing);
  p->translate((width() - 20 * s) / 2, (height() - 20 * s) / 2);
  p->scale(s, s);
  QPen pen(m_color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p->setPen(pen);
  p->setBrush(Qt::NoBrush);
  const QString& n = m_name;
  if (n == "close") {
    p->drawLine(QPointF(5, 5), QPointF(15, 15));
    p->drawLine(QPointF(15, 5), QPointF(5, 15));
  } else if (n == "chevron") {
    p->drawPolyline(QPolygonF({{8, 5}, {13, 10}, {8, 15}}));
  } else if (n == "menu") {
    for (double y : {5.5, 10.0, 14.5}) p->drawLine(QPointF(3.5, y), QPointF(16.5, y));
  } else if (n == "minimize") {
    p->drawLine(QPointF(5, 10), QPointF(15, 10));
  } else if (n == "maximize") {
    p->drawRect(QRectF(5, 5, 10, 10));
  } else if (n == "restore") {
    p->drawRect(QRectF(5, 7, 8, 8));
    p->drawPolyline(QPolygonF({{7, 5}, {15, 5}, {15, 13}}));
  } else if (n == "home") {
    p->drawPolyline(QPolygonF({{3, 9.5}, {10, 3.5}, {17, 9.5}}));
    p->drawPolyline(QPolygonF({{5, 8}, {5, 16.5}, {15, 16.5}, {15, 8}}));
  } else if (n == "subscriptions") {
    p->drawRoundedRect(QRectF(3.5, 4, 13, 12), 2, 2);
    p->drawLine(QPointF(6.5, 8), QPointF(13.5, 8));
    p->drawLine(QPointF(6.5, 12), QPointF(11.5, 12));
  } else if (n == "settings") {
    p->drawEllipse(QPointF(10, 10), 2.5, 2.5);
    p->drawEllipse(QPointF(10, 10), 6.5, 6.5);
    for (int i = 0; i < 8; ++i) {
      p->save();
      p->translate(10, 10);
      p->rotate(i * 45);
      p->drawLine(QPointF(0, -6.5), QPointF(0, -8.5));
      p->restore();
    }
  } else if (n == "rules") {
    for (double y : {5.5, 10.0, 14.5}) {
      p->drawLine(QPointF(7.5, y), QPointF(16.5, y));
      p->drawPoint(QPointF(4, y));
    }
  } else if (n == "check") {
    p->drawEllipse(QPointF(10, 10), 7, 7);
    p->drawPolyline(QPolygonF({{6.5, 10}, {9, 12.5}, {13.5, 7.5}}));
  } else if (n == "tray") {
    p->drawRoundedRect(QRectF(3, 4, 14, 10), 1.5, 1.5);
    p->drawLine(QPointF(7, 16.5), QPointF(13, 16.5));
  } else if (n == "expand") {
    p->drawPolyline(QPolygonF({{5, 8}, {10, 13}, {15, 8}}));
  } else if (n == "speed") {
    p->drawArc(QRectF(3, 4, 14, 14), 20 * 16, 140 * 16);
    p->drawLine(QPointF(10, 11), QPointF(13.5, 7.5));
    p->drawEllipse(QPointF(10, 11), 1, 1);
  } else if (n == "refresh") {
    p->drawArc(QRectF(4, 4, 12, 12), 60 * 16, 280 * 16);
    p->drawPolyline(QPolygonF({{13, 2.8}, {13.2, 5.3}, {10.8, 6}}));
  } else if (n == "wand") {
    p->drawLine(QPointF(4, 16), QPointF(12.5, 7.5));
    p->drawLine(QPointF(15, 2.5), QPointF(15, 5.5));
    p->drawLine(QPointF(13.5, 4), QPointF(16.5, 4));
    p->drawLine(QPointF(17, 9.5), QPointF(17, 11.5));
    p->drawLine(QPointF(16, 10.5), QPointF(18, 10.5));
  } else if (n == "tick") {
    p->drawPolyline(QPolygonF({{4.5, 10.5}, {8.5, 14.5}, {15.5, 6}}));
  } else if (n == "globe") {
    p->drawEllipse(QPointF(10, 10), 7, 7);
    p->drawEllipse(QPointF(10, 10), 3, 7);
    p->drawLine(QPointF(3, 10), QPointF(17, 10));
  } else if (n == "add") {
    p->drawLine(QPointF(10, 4), QPointF(10, 16));
    p->drawLine(QPointF(4, 10), QPointF(16, 10));
  } else if (n == "down") {
    p->drawLine(QPointF(10, 4), QPointF(10, 16));
    p->drawPolyline(QPolygonF({{5.5, 11.5}, {10, 16}, {14.5, 11.5}}));
  } else if (n == "up") {
    p->drawLine(QPointF(10, 4), QPointF(10, 16));
    p->drawPolyline(QPolygonF({{5.5, 8.5}, {10, 4}, {14.5, 8.5}}));
  } else if (n == "link") {
    p->drawRoundedRect(QRectF(2.5, 7, 8, 6), 3, 3);
    p->drawRoundedRect(QRectF(9.5, 7, 8, 6), 3, 3);
  } else if (n == "scan") {
    for (const QPolygonF& corner : {QPolygonF({{3, 7}, {3, 3}, {7, 3}}), QPolygonF({{13, 3}, {17, 3}, {17, 7}}),
                                    QPolygonF({{17, 13}, {17, 17}, {13, 17}}), QPolygonF({{7, 17}, {3, 17}, {3, 13}})}) {
      p->drawPolyline(corner);
    }
    p->drawLine(QPointF(6, 10), QPointF(14, 10));
  } else if (n == "paste") {
    p->drawRoundedRect(QRectF(4.5, 4.5, 11, 13), 1.5, 1.5);
    p->drawRect(QRectF(7.5, 2.5, 5, 3));
  } else if (n == "image") {
    p->drawRoundedRect(QRectF(3, 4, 14, 12), 1.5, 1.5);
    p->drawPolyline(QPolygonF({{3.5, 14}, {8, 9.5}, {11, 12.5}, {13, 10.5}, {16.5, 14}}));
  }
}

}  // namespace vantor
