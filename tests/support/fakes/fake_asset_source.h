#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

#include "base/async/completer.h"
#include "core/contracts/asset_source.h"

namespace vantor::test {

// Assets held in memory. A key without content fails with AssetLoadException.
// While `hold` is set every load waits for it to complete.
class FakeAssetSource final : public AssetSource {
 public:
  QMap<QString, QByteArray> contents;
  std::optional<Completer<>> hold;
  int loads = 0;

  QCoro::Task<QByteArray> load(QString key) override {
    ++loads;
    if (hold) {
      const SharedResult<> gate = hold->result();
      co_await gate;
    }
    const auto it = contents.constFind(key);
    if (it == contents.cend()) throw AssetLoadException(key);
    co_return *it;
  }
};

}  // namespace vantor::test
