/*
 * Reads a whole Qt resource by key and throws AssetLoadException when it cannot be opened.
 */
#include "core/config/bundle_asset_source.h"

#include <QFile>

namespace vantor {

QCoro::Task<QByteArray> BundleAssetSource::load(QString key) {
  QFile file(QStringLiteral(":/") + key);
  if (!file.open(QIODevice::ReadOnly)) throw AssetLoadException(key);
  co_return file.readAll();
}

}  // namespace vantor
