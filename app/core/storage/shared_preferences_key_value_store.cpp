/*
 * Adapts the platform's preference store to the typed key-value interface. Getters narrow the
 * platform's variant to the kind asked for. Setters and remove() wrap their platform call in a
 * callable and pass it to guarded(), which awaits it and turns a refusal or an exception into a
 * warning, so callers have no write error to handle.
 */
#include "core/storage/shared_preferences_key_value_store.h"

#include "core/diag/failure_kind.h"

namespace vantor {

namespace {

const QString kKeyValueLogTag = QStringLiteral("storage");

// Kinds are not converted: an integer 1 read through getBool() gives none, not true.
template <typename T>
std::optional<T> valueOf(const PlatformPreferences& platform, const QString& key) {
  const auto value = platform.value(key);
  if (!value) return std::nullopt;
  if (const T* v = std::get_if<T>(&*value)) return *v;
  return std::nullopt;
}

}  // namespace

SharedPreferencesKeyValueStore::SharedPreferencesKeyValueStore(std::shared_ptr<PlatformPreferences> platform,
                                                               DiagnosticLog& log)
    : m_platform(std::move(platform)), m_log(log) {}

std::optional<QString> SharedPreferencesKeyValueStore::getString(const QString& key) const {
  return valueOf<QString>(*m_platform, key);
}

std::optional<qint64> SharedPreferencesKeyValueStore::getInt(const QString& key) const {
  return valueOf<qint64>(*m_platform, key);
}

std::optional<bool> SharedPreferencesKeyValueStore::getBool(const QString& key) const {
  return valueOf<bool>(*m_platform, key);
}

QCoro::Task<void> SharedPreferencesKeyValueStore::setString(QString key, QString value) {
  // Named first: g++ 12 may destroy a std::function built inside co_await twice.
  std::function<QCoro::Task<bool>()> start = [&] { return m_platform->setValue(key, value); };
  // `key` is copied, not moved, because `start` still reads it by reference when guarded() calls
  // it.
  co_await guarded(key, std::move(start));
}

QCoro::Task<void> SharedPreferencesKeyValueStore::setInt(QString key, qint64 value) {
  std::function<QCoro::Task<bool>()> start = [&] { return m_platform->setValue(key, value); };
  co_await guarded(key, std::move(start));
}

QCoro::Task<void> SharedPreferencesKeyValueStore::setBool(QString key, bool value) {
  std::function<QCoro::Task<bool>()> start = [&] { return m_platform->setValue(key, value); };
  co_await guarded(key, std::move(start));
}

QCoro::Task<void> SharedPreferencesKeyValueStore::remove(QString key) {
  std::function<QCoro::Task<bool>()> start = [&] { return m_platform->remove(key); };
  co_await guarded(key, std::move(start));
}

// The caller's frame keeps what `start` refers to alive until this completes.
QCoro::Task<void> SharedPreferencesKeyValueStore::guarded(QString key, std::function<QCoro::Task<bool>()> start) {
  try {
    // start() is called inside the try, so an exception thrown before a task exists is caught like
    // one raised while awaiting it. The store must stay alive until the write completes, as m_log
    // is used after the suspension.
    const bool kept = co_await start();
    if (!kept) m_log.warn(kKeyValueLogTag, QStringLiteral("偏好写入未成功：") + key);
  } catch (...) {
    // std::current_exception() refers to this failure only inside the handler.
    m_log.warn(kKeyValueLogTag, QStringLiteral("偏好写入失败：") + key + QStringLiteral("（") +
                         failureKindName(std::current_exception()) + QStringLiteral("）"));
  }
}

}  // namespace vantor
