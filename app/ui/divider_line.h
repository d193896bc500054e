#pragma once

#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QPointF>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace vantor {

// A hairline divider on the device pixel grid: one logical pixel high at a whole scale
// (two device rows at 200 %) and one device pixel at a fractional one, on the pixel
// rows just above its bottom edge, both ends on whole device pixels, at any scroll
// offset. It takes no height of its own: laid out after a row it draws over that row's
// last pixel rows, so the next row starts right under it, and neither row's background
// (hovered or not) leaves a strip beside it or covers it. A layout gives whole logical
// pixels, which at a fractional scale are one or two device pixels: the reason for not
// taking a row of space. It follows moves of any ancestor (a list scrolled by a
// fraction of a pixel, a sheet centred on a half pixel). Main thread; the node is built
// during the scene graph's sync.
class DividerLine : public QQuickItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(VantorDivider)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit DividerLine(QQuickItem* parent = nullptr);
  ~DividerLine() override;

  QColor color() const { return m_color; }
  void setColor(const QColor& color);

 signals:
  void colorChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& value) override;
  void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;

 private:
  double pixelRatio() const;
  void followAncestors();
  void sceneMoved();

  QColor m_color{Qt::gray};
  QPointF m_drawnAt{-1e9, -1e9};
  QList<QMetaObject::Connection> m_watch;
  QMetaObject::Connection m_screenWatch;
};

}  // namespace vantor
