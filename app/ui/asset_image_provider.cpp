#include "ui/asset_image_provider.h"

#include <QFileInfo>
#include <QImageReader>

#include <cmath>

namespace vantor {

AssetImageProvider::AssetImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage AssetImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  if (id.isEmpty() || id.startsWith(u'/') || id.contains(QStringLiteral(".."))) return {};
  const QString path = QStringLiteral(":/assets/") + id;
  QImageReader reader(path, QFileInfo(path).suffix().toLower().toLatin1());
  reader.setAutoDetectImageFormat(false);
  const QSize original = reader.size();
  if (size != nullptr) *size = original;
  if (original.isEmpty()) return {};
  if (requestedSize.width() > 0 || requestedSize.height() > 0) {
    const double byWidth = requestedSize.width() > 0 ? double(requestedSize.width()) / original.width() : 0;
    const double byHeight = requestedSize.height() > 0 ? double(requestedSize.height()) / original.height() : 0;
    const double ratio = std::max(byWidth, byHeight);
    reader.setScaledSize(
        QSize(int(std::lround(original.width() * ratio)), int(std::lround(original.height() * ratio))));
  }
  return reader.read();
}

}  // namespace vantor
