#include "ui/divider_line.h"

#include <QQuickWindow>
#include <QSGRectangleNode>

#include <cmath>

namespace vantor {

DividerLine::DividerLine(QQuickItem* parent) : QQuickItem(parent) {
  setFlag(ItemHasContents);
}

DividerLine::~DividerLine() {
  for (const auto& c : m_watch) disconnect(c);
  disconnect(m_screenWatch);
}

void DividerLine::setColor(const QColor& color) {
  if (color == m_color) return;
  m_color = color;
  emit colorChanged();
  update();
}

double DividerLine::pixelRatio() const {
  QQuickWindow* w = window();
  const double ratio = w != nullptr ? w->effectiveDevicePixelRatio() : 1.0;
  return ratio > 0 ? ratio : 1.0;
}

void DividerLine::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change == ItemSceneChange) {
    disconnect(m_screenWatch);
    if (value.window != nullptr) {
      m_screenWatch = connect(value.window, &QWindow::screenChanged, this, [this] { update(); });
    }
    followAncestors();
  } else if (change == ItemParentHasChanged) {
    followAncestors();
  }
}

// Qt Quick tells an item of its own moves only: listen to every ancestor's, and
// listen again when one of them changes parent.
void DividerLine::followAncestors() {
  for (const auto& c : m_watch) disconnect(c);
  m_watch.clear();
  for (QQuickItem* p = parentItem(); p != nullptr; p = p->parentItem()) {
    m_watch << connect(p, &QQuickItem::xChanged, this, &DividerLine::sceneMoved)
            << connect(p, &QQuickItem::yChanged, this, &DividerLine::sceneMoved)
            << connect(p, &QQuickItem::scaleChanged, this, &DividerLine::sceneMoved)
            << connect(p, &QQuickItem::rotationChanged, this, &DividerLine::sceneMoved)
            << connect(p, &QQuickItem::parentChanged, this, &DividerLine::followAncestors);
  }
  sceneMoved();
}

void DividerLine::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  update();
}

// g++ 12's straight-line vectoriser drops a double's round trip through float once it
// pairs two of them: `{a.x + float(b.x), a.y + float(b.y)}` comes out as the unrounded
// sums at -O3, and every divider of the release build landed a device row off the
// rows beside it. The function below is compiled without that pass.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#define VANTOR_KEEPS_FLOAT_ROUNDING __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define VANTOR_KEEPS_FLOAT_ROUNDING
#endif

// Where the renderer puts the item's top left corner, in logical pixels. Item
// positions reach it as float matrices: a row boundary at 33.2 lands at 33.1999999,
// which at a scale of 1.25 is just under a half pixel, and the rows beside the line
// round it down where double arithmetic would round it up.
VANTOR_KEEPS_FLOAT_ROUNDING static QPointF renderedScenePosition(const QQuickItem* item) {
  double x = 0;
  double y = 0;
  for (const QQuickItem* p = item; p != nullptr; p = p->parentItem()) {
    if (p->scale() != 1 || p->rotation() != 0) return item->mapToScene(QPointF(0, 0));
    x += static_cast<float>(p->x());
    y += static_cast<float>(p->y());
  }
  return {x, y};
}
#undef VANTOR_KEEPS_FLOAT_ROUNDING

// One logical pixel: as many device rows as a whole scale has; at a fractional scale
// one, since a pixel and a quarter would smear over two rows.
static double deviceRows(double ratio) {
  const double whole = std::round(ratio);
  return std::abs(ratio - whole) < 1e-6 ? whole : 1.0;
}

// Only the item's place within a device pixel changes the drawing.
static QPointF withinPixel(QPointF at) { return {at.x() - std::floor(at.x()), at.y() - std::floor(at.y())}; }

void DividerLine::sceneMoved() {
  if (window() == nullptr) return;
  if (withinPixel(renderedScenePosition(this) * pixelRatio()) == m_drawnAt) return;
  update();
}

QSGNode* DividerLine::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  QQuickWindow* w = window();
  if (w == nullptr || width() <= 0 || !m_color.isValid() || m_color.alpha() == 0) {
    delete old;
    return nullptr;
  }
  auto* node = static_cast<QSGRectangleNode*>(old);
  if (node == nullptr) node = w->createRectangleNode();
  // Edges fall on the pixel rows and columns a rectangle's edges are filled to
  // (half rounds up), so the line meets the rows beside it; mapped back into the item.
  const double ratio = pixelRatio();
  const QPointF at = renderedScenePosition(this) * ratio;
  const double bottom = std::floor(at.y() + height() * ratio + 0.5);
  const double left = std::floor(at.x() + 0.5);
  const double right = std::floor(at.x() + width() * ratio + 0.5);
  const double rows = deviceRows(ratio);
  m_drawnAt = withinPixel(at);
  node->setRect(QRectF((left - at.x()) / ratio, (bottom - rows - at.y()) / ratio, std::max(0.0, right - left) / ratio,
                       rows / ratio));
  // Just short of opaque: the software renderer leaves an opaque node out of a
  // repaint of what lies under it (a row on hover) and then paints nothing under it
  // either, so the row covered the line, and an anti-aliased edge a hair short of
  // full cover let an earlier frame show through. A blended node is painted again
  // over whatever is repainted under it.
  QColor colour = m_color;
  if (colour.alpha() == 255) colour.setAlpha(254);
  node->setColor(colour);
  return node;
}

}  // namespace vantor
