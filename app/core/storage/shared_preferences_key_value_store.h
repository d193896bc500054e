#pragma once

#include <functional>
#include <memory>

#include "core/diag/diagnostic_log.h"
#include "core/storage/key_value_store.h"
#include "core/storage/platform_preferences.h"

namespace vantor {

// The key-value store over the platform's preference store. Several of them
// may sit on one platform store and see each other's writes. A write the
// platform refuses or fails is logged (tag "storage") and otherwise ignored.
// The log must outlive the store. Event-loop thread only.
class SharedPreferencesKeyValueStore final : public KeyValueStore {
 public:
  SharedPreferencesKeyValueStore(std::shared_ptr<PlatformPreferences> platform, DiagnosticLog& log);

  std::optional<QString> getString(const QString& key) const override;
  std::optional<qint64> getInt(const QString& key) const override;
  std::optional<bool> getBool(const QString& key) const override;

  QCoro::Task<void> setString(QString key, QString value) override;
  QCoro::Task<void> setInt(QString key, qint64 value) override;
  QCoro::Task<void> setBool(QString key, bool value) override;
  QCoro::Task<void> remove(QString key) override;

 private:
  QCoro::Task<void> guarded(QString key, std::function<QCoro::Task<bool>()> start);

  std::shared_ptr<PlatformPreferences> m_platform;
  DiagnosticLog& m_log;
};

}  // namespace vantor
