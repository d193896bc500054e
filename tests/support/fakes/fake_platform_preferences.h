#pragma once

#include <QHash>
#include <QStringList>

#include <stdexcept>

#include "core/storage/platform_preferences.h"

namespace vantor::test {

// An in-memory platform preference store whose writes can be made to report
// failure or to throw. Counts every write and removal it is asked for.
class FakePlatformPreferences final : public PlatformPreferences {
 public:
  enum class WriteMode { succeed, refuse, fail };

  std::optional<Value> value(const QString& key) const override {
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd()) return std::nullopt;
    return *it;
  }
  QCoro::Task<bool> setValue(QString key, Value value) override {
    m_calls << QStringLiteral("set ") + key;
    if (m_mode == WriteMode::fail) throw std::runtime_error("preference store broke");
    if (m_mode == WriteMode::succeed) m_values.insert(key, value);
    co_return m_mode == WriteMode::succeed;
  }
  QCoro::Task<bool> remove(QString key) override {
    m_calls << QStringLiteral("remove ") + key;
    if (m_mode == WriteMode::fail) throw std::runtime_error("preference store broke");
    if (m_mode == WriteMode::succeed) m_values.remove(key);
    co_return m_mode == WriteMode::succeed;
  }

  void put(const QString& key, Value value) { m_values.insert(key, std::move(value)); }
  void setWriteMode(WriteMode mode) { m_mode = mode; }
  // "set <key>" or "remove <key>" per call, in order.
  const QStringList& calls() const { return m_calls; }
  void clearCalls() { m_calls.clear(); }

 private:
  QHash<QString, Value> m_values;
  WriteMode m_mode = WriteMode::succeed;
  QStringList m_calls;
};

}  // namespace vantor::test
