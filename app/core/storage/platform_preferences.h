#pragma once

#include <QString>
#include <QtGlobal>
#include <QCoro/QCoroTask>

#include <optional>
#include <variant>

namespace vantor {

// The platform's persistent key-value preference store: one per process,
// loaded before anyone uses it. Reads consult the loaded copy and see every
// write made since. A write updates that copy at once and answers whether the
// platform kept it (false), or fails. Event-loop thread only.
class PlatformPreferences {
 public:
  using Value = std::variant<bool, qint64, QString>;

  virtual ~PlatformPreferences() = default;

  // None when the key is missing or holds a kind other than the three above.
  virtual std::optional<Value> value(const QString& key) const = 0;
  virtual QCoro::Task<bool> setValue(QString key, Value value) = 0;
  virtual QCoro::Task<bool> remove(QString key) = 0;
};

}  // namespace vantor
