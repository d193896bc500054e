#include "host/os/linux/tray_mark_icon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace vantor::os {

namespace {

// The brand picture's design square (app/assets/brand/make_logo.py) that
// the icon fills.
constexpr double kMarkLeft = 18.5;
constexpr double kMarkTop = 12;
constexpr double kMarkSide = 96;

QPainterPath markDisk(QPointF center, double radius) {
  QPainterPath path;
  path.addEllipse(center, radius, radius);
  return path;
}

QPainterPath markShape() {
  const QPointF ring(65, 60);
  const QPointF bite(105.5, 31);
  return markDisk(ring, 45.5)
      .subtracted(markDisk(bite, 12.3))
      .subtracted(markDisk(ring, 33.67))
      .united(markDisk(bite, 8));
}

// Painted rather than read from a picture file: a tray start then needs no
// image format plug-in and no vector renderer.
class TrayMarkEngine final : public QIconEngine {
 public:
  explicit TrayMarkEngine(QColor colour) : m_colour(colour) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
    static const QPainterPath shape = markShape();
    const double scale = std::min(rect.width(), rect.height()) / kMarkSide;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate(rect.x() + (rect.width() - kMarkSide * scale) / 2,
                       rect.y() + (rect.height() - kMarkSide * scale) / 2);
    painter->scale(scale, scale);
    painter->translate(-kMarkLeft, -kMarkTop);
    painter->fillPath(shape, m_colour);
    painter->restore();
  }

  // QIconEngine's own pixmap starts from uninitialised pixels.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    QPixmap out(size);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    paint(&painter, QRect(QPoint(0, 0), size), mode, state);
    return out;
  }

  // The sizes a tray host asks for; any other is painted as well.
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
  }

  QIconEngine* clone() const override { return new TrayMarkEngine(m_colour); }
  QString key() const override { return QStringLiteral("vantor-tray-mark"); }

 private:
  QColor m_colour;
};

}  // namespace

QIcon TrayMarkIcon(int variant) {
  if (variant < 0 || variant > 3) return {};
  QColor colour = variant < 2 ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x1C, 0x1C, 0x1E);
  if (variant % 2 == 1) colour.setAlphaF(0.5);
  return QIcon(new TrayMarkEngine(colour));
}

}  // namespace vantor::os
