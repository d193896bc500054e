/*
 * Holds byte strings by name in a map: a write replaces the earlier value, and a name never
 * written reads as none.
 */
#include "platform/unsupported/memory_secure_key_store.h"

namespace vantor {

QCoro::Task<std::optional<QByteArray>> MemorySecureKeyStore::read(QString name) {
  const auto it = m_keys.constFind(name);
  if (it == m_keys.cend()) co_return std::nullopt;
  co_return QByteArray(*it);
}

QCoro::Task<void> MemorySecureKeyStore::write(QString name, QByteArray bytes) {
  m_keys.insert(name, bytes);
  co_return;
}

}  // namespace vantor
