#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include "core/contracts/secure_key_store.h"

namespace vantor {

// Keeps keys in memory for the life of the object: for platforms where
// nothing is meant to outlive the process. Any name is accepted; reads and
// writes hand out copies. Never fails. Event-loop thread only.
class MemorySecureKeyStore final : public SecureKeyStore {
 public:
  QCoro::Task<std::optional<QByteArray>> read(QString name) override;
  QCoro::Task<void> write(QString name, QByteArray bytes) override;

 private:
  QMap<QString, QByteArray> m_keys;
};

}  // namespace vantor
