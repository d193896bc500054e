#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <stdexcept>

namespace vantor {

// An application asset that is missing or cannot be read.
class AssetLoadException final : public std::runtime_error {
 public:
  explicit AssetLoadException(const QString& key)
      : std::runtime_error(("Unable to load asset: " + key).toStdString()) {}
};

// Reads the application's own assets by key ("assets/rulesets/geoip-r1-cn.txt").
// Event-loop thread only.
class AssetSource {
 public:
  virtual ~AssetSource() = default;

  // The asset's bytes; fails with AssetLoadException.
  virtual QCoro::Task<QByteArray> load(QString key) = 0;
};

}  // namespace vantor
