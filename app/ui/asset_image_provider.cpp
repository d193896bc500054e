/*
 * Serves pictures from the resources to QML, decoding each at the size asked for rather than
 * scaling it afterwards. A rounded request first loads the plain picture through the same
 * function, then cuts and clips it. A failed lookup or decode yields a null image on either route.
 */
#include "ui/asset_image_provider.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace vantor {

AssetImageProvider::AssetImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

namespace {

const QString kRoundedPrefix = QStringLiteral("rounded/");

// The picture cut to `box` about its centre, its corners rounded by 3/16 of the
// shorter side, outside them transparent.
QImage roundedInto(const QImage& picture, QSize box) {
  QImage out(box, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  const double radius = std::min(box.width(), box.height()) * 3.0 / 16.0;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(box)), radius, radius);
  QPainter painter(&out);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setClipPath(shape);
  // Centres the picture; the offset is negative where it overhangs the box. A picture 150 wide in
  // a box of 100 starts at -25, losing 25 pixels on each side.
  painter.drawImage(QPointF((box.width() - picture.width()) / 2.0, (box.height() - picture.height()) / 2.0), picture);
  return out;
}

}  // namespace

QImage AssetImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  if (id.startsWith(kRoundedPrefix)) {
    const QImage picture = requestImage(id.mid(kRoundedPrefix.size()), size, requestedSize);
    if (picture.isNull()) return {};
    // An axis left at zero keeps the picture's extent, and the box never exceeds the picture, so
    // no empty margin appears.
    const QSize box(requestedSize.width() > 0 ? std::min(requestedSize.width(), picture.width()) : picture.width(),
                    requestedSize.height() > 0 ? std::min(requestedSize.height(), picture.height()) : picture.height());
    return roundedInto(picture, box);
  }
  if (id.isEmpty() || id.startsWith(u'/') || id.contains(QStringLiteral(".."))) return {};
  const QString path = QStringLiteral(":/assets/") + id;
  // The format comes from the file suffix alone, so a file whose content does not match its suffix
  // fails to load.
  QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
  reader.setAutoDetectImageFormat(false);
  const QSize original = reader.size();
  if (size != nullptr) *size = original;
  if (original.isEmpty()) return {};
  if (requestedSize.width() > 0 || requestedSize.height() > 0) {
    const double byWidth = requestedSize.width() > 0 ? double(requestedSize.width()) / original.width() : 0;
    const double byHeight = requestedSize.height() > 0 ? double(requestedSize.height()) / original.height() : 0;
    // The larger ratio covers both axes: 300 × 200 asked for at 100 × 100 takes 0.5, giving 150 ×
    // 100. An unrequested axis counts as 0 and never wins.
    const double ratio = std::max(byWidth, byHeight);
    reader.setScaledSize(
        QSize(int(std::lround(original.width() * ratio)), int(std::lround(original.height() * ratio))));
  }
  return reader.read();
}

}  // namespace vantor
