#pragma once

#include <QString>
#include <QtGlobal>
#include <QCoro/QCoroTask>

#include <optional>

namespace vantor {

// Typed, failure-proof access to the persistent preference store that every
// part keeping a preference uses. Reads are synchronous and see every write
// made since the store was opened; writes complete when the platform store
// has answered and never fail. Event-loop thread only.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;

  // None when the key is missing or holds a value of another kind.
  virtual std::optional<QString> getString(const QString& key) const = 0;
  virtual std::optional<qint64> getInt(const QString& key) const = 0;
  virtual std::optional<bool> getBool(const QString& key) const = 0;

  virtual QCoro::Task<void> setString(QString key, QString value) = 0;
  virtual QCoro::Task<void> setInt(QString key, qint64 value) = 0;
  virtual QCoro::Task<void> setBool(QString key, bool value) = 0;
  virtual QCoro::Task<void> remove(QString key) = 0;
};

}  // namespace vantor
