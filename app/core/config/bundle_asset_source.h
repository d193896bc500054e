#pragma once

#include "core/contracts/asset_source.h"

namespace vantor {

// The assets built into the module as Qt resources (":/" + key).
class BundleAssetSource final : public AssetSource {
 public:
  QCoro::Task<QByteArray> load(QString key) override;
};

}  // namespace vantor
