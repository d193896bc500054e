#pragma once

#include <QString>
#include <QCoro/QCoroTask>

#include "core/model/app_info.h"

namespace vantor {

enum class LogLevel { info, warn, error };

// "INFO", "WARN", "ERROR": the level word of a log line.
QString logLevelWord(LogLevel level);
// "LogLevel.info", ...
QString toString(LogLevel level);

// The tagged, levelled log every part of the module writes. Event-loop thread only.
class DiagnosticLog {
 public:
  virtual ~DiagnosticLog() = default;

  // Formats and queues one line; returns at once and never fails.
  virtual void log(LogLevel level, const QString& tag, const QString& message) = 0;
  // Completes when every line logged before the call is in the file.
  virtual QCoro::Task<void> flush() = 0;
  // Starts a fresh "app.log", keeping the previous one as "app.log.1".
  virtual QCoro::Task<void> rotateForNewConnection() = 0;
  // Replaces "latency.log" with `text`.
  virtual QCoro::Task<void> writeLatencyLog(QString text) = 0;
  // Redacted tails of the logs for the diagnostics sheet.
  virtual QCoro::Task<QString> screenText() = 0;
  // Writes the redacted export file and returns its full path.
  virtual QCoro::Task<QString> exportLog(AppInfo info) = 0;

  void info(const QString& tag, const QString& message) { log(LogLevel::info, tag, message); }
  void warn(const QString& tag, const QString& message) { log(LogLevel::warn, tag, message); }
  void error(const QString& tag, const QString& message) { log(LogLevel::error, tag, message); }
};

}  // namespace vantor
