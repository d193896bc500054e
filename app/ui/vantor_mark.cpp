#include "ui/vantor_mark.h"

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "ui/icon_drawing.h"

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

// An icon drawn at one size in device pixels and one colour. A screen shows the same few
// icons many times (a chevron per card, the sidebar's icons at every page switch), and
// stroking an icon's outlines costs many times what copying its pixels does.
struct DrawnIcon {
  QString name;
  QSize pixels;
  QRgb color;
  bool operator==(const DrawnIcon& o) const {
    return std::tie(name, pixels, color) == std::tie(o.name, o.pixels, o.color);
  }
};

size_t qHash(const DrawnIcon& icon, size_t seed = 0) {
  return qHashMulti(seed, icon.name, icon.pixels.width(), icon.pixels.height(), icon.color);
}

// Painted items may paint on a render thread, one per window.
QImage drawnIcon(const DrawnIcon& key, const IconDrawing& drawing) {
  static QMutex lock;
  static QHash<DrawnIcon, QImage> drawn;
  constexpr qsizetype kMaxIcons = 256;
  const QMutexLocker locked(&lock);
  if (const auto known = drawn.constFind(key); known != drawn.cend()) return *known;
  QImage image(key.pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor color = QColor::fromRgba(key.color);
  p.setOpacity(color.alphaF());
  const double side = std::min(key.pixels.width(), key.pixels.height());
  drawIcon(&p, drawing, QRectF((key.pixels.width() - side) / 2, (key.pixels.height() - side) / 2, side, side), color);
  p.end();
  if (drawn.size() >= kMaxIcons) drawn.clear();
  drawn.insert(key, image);
  return image;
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
  // The set is drawn on a 24-unit grid with a 2-unit stroke; at the theme's 20 px the
  // strokes come out at 1.67 px, like the interface's text.
  const IconDrawing* drawing = iconDrawing(m_name);
  if (drawing == nullptr) {
    return;
  }
  const QRectF box(0, 0, width(), height());
  const QTransform toDevice = p->deviceTransform();
  const QSizeF exact = toDevice.mapRect(box).size();
  const QSize pixels = exact.toSize();
  // Copied only where the copy lands pixel for pixel; else drawn here.
  if (toDevice.isRotating() || pixels.isEmpty() || std::abs(exact.width() - pixels.width()) > 1e-3 ||
      std::abs(exact.height() - pixels.height()) > 1e-3) {
    const double side = std::min(width(), height());
    p->setRenderHint(QPainter::Antialiasing);
    p->setOpacity(m_color.alphaF());
    drawIcon(p, *drawing, QRectF((width() - side) / 2, (height() - side) / 2, side, side), m_color);
    return;
  }
  p->drawImage(box, drawnIcon({m_name, pixels, m_color.rgba()}, *drawing));
}

}  // namespace vantor
