/*
 * Collects log entries in a vector and turns them into text only when asked. The searches and the
 * screen text go through lines(), so they see the same formatted form. Rotations and the latency
 * log are kept beside the entries and do not appear in those lines.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "core/diag/diagnostic_log.h"

namespace vantor::test {

// Keeps every logged line in memory for assertions.
class FakeDiagnosticLog final : public DiagnosticLog {
 public:
  struct Entry {
    LogLevel level;
    QString tag;
    QString message;
  };

  void log(LogLevel level, const QString& tag, const QString& message) override {
    m_entries.push_back({level, tag, message});
  }
  QCoro::Task<void> flush() override { co_return; }
  QCoro::Task<void> rotateForNewConnection() override {
    // Only counted; the entries logged so far stay in place.
    ++m_rotations;
    co_return;
  }
  QCoro::Task<void> writeLatencyLog(QString text) override {
    // Each write replaces the previous text, so only the latest one can be read back.
    m_latencyLog = text;
    co_return;
  }
  QCoro::Task<QString> screenText() override { co_return lines().join(u'\n'); }
  QCoro::Task<QString> exportLog(AppInfo) override { co_return QString(); }

  const std::vector<Entry>& entries() const { return m_entries; }
  // "[LEVEL] tag: message" per entry.
  QStringList lines() const {
    QStringList out;
    for (const auto& e : m_entries) {
      out << QStringLiteral("[") + logLevelWord(e.level) + QStringLiteral("] ") + e.tag + QStringLiteral(": ") +
                 e.message;
    }
    return out;
  }
  // True when some line holds `needle`.
  bool contains(const QString& needle) const {
    // The formatted line is searched, so a needle may span fields: "net: up" finds tag "net" with
    // message "up".
    for (const auto& line : lines()) {
      if (line.contains(needle)) return true;
    }
    return false;
  }
  // Counts lines, not occurrences: a line that holds the needle twice adds one.
  int count(const QString& needle) const {
    int n = 0;
    for (const auto& line : lines()) n += line.contains(needle) ? 1 : 0;
    return n;
  }
  // Leaves the rotation count and the latency log untouched.
  void clear() { m_entries.clear(); }
  int rotations() const { return m_rotations; }
  const QString& latencyLog() const { return m_latencyLog; }

 private:
  std::vector<Entry> m_entries;
  int m_rotations = 0;
  QString m_latencyLog;
};

}  // namespace vantor::test
