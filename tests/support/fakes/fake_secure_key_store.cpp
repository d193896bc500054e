/*
 * Neither function is a coroutine, so the map is read or changed at the call itself, before the
 * returned task is awaited.
 */
#include "support/fakes/fake_secure_key_store.h"

namespace vantor::test {

QCoro::Task<std::optional<QByteArray>> FakeSecureKeyStore::read(QString name) {
  std::optional<QByteArray> stored;
  if (const auto it = keys.constFind(name); it != keys.constEnd()) stored = *it;
  return script.read.answerWith(std::move(name), std::move(stored));
}

QCoro::Task<void> FakeSecureKeyStore::write(QString name, QByteArray bytes) {
  // Checked before answer(), which may use up the queued step.
  if (!script.write.hasQueued()) keys.insert(name, bytes);
  return script.write.answer({std::move(name), std::move(bytes)});
}

}  // namespace vantor::test
