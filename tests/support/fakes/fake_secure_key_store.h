#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <utility>

#include "core/contracts/secure_key_store.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// An in-memory key store: write keeps a copy, read gives it back. Steps
// queued in `script` (failures, delays, holds, other bytes) take the place of
// that behaviour for the next calls; a queued write step stores nothing.
class FakeSecureKeyStore final : public SecureKeyStore {
 public:
  explicit FakeSecureKeyStore(Clock* clock = nullptr) { script.timing.clock = clock; }

  QMap<QString, QByteArray> keys;

  struct Script {
    FakeTiming timing;
    ScriptedCall<std::optional<QByteArray>, QString> read{&timing};
    ScriptedCall<void, std::pair<QString, QByteArray>> write{&timing};
  };
  Script script;

  QCoro::Task<std::optional<QByteArray>> read(QString name) override;
  QCoro::Task<void> write(QString name, QByteArray bytes) override;
};

}  // namespace vantor::test
