#pragma once

#include <QHash>
#include <QStringList>

#include <deque>
#include <stdexcept>

#include "base/async/completer.h"
#include "core/storage/platform_preferences.h"

namespace vantor::test {

// An in-memory platform preference store whose writes can be made to report
// failure, to throw or to wait for the test. Counts every write and removal
// it is asked for.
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
    if (!m_holds.empty()) {
      Completer<void> hold = m_holds.front();
      m_holds.pop_front();
      co_await hold.result();
    }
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
  // The next write waits until the returned completer completes.
  Completer<void> holdNextWrite() {
    m_holds.emplace_back();
    return m_holds.back();
  }
  // "set <key>" or "remove <key>" per call, in order.
  const QStringList& calls() const { return m_calls; }
  void clearCalls() { m_calls.clear(); }

 private:
  QHash<QString, Value> m_values;
  WriteMode m_mode = WriteMode::succeed;
  QStringList m_calls;
  std::deque<Completer<void>> m_holds;
};

}  // namespace vantor::test
