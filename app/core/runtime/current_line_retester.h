#pragma once

#include <QString>

#include <chrono>
#include <optional>

#include "base/async/clock.h"
#include "base/async/lifetime.h"
#include "core/contracts/latency_service.h"
#include "core/model/connection_snapshot.h"

namespace vantor {

class DiagnosticLog;

// Keeps a latency value for the node the connection runs on: a retest 10 s
// after the line comes up when it has no value, then one an hour, through
// background single-node retests. Periods follow the wall clock, timers the
// monotonic one. Logs under "latency". Event-loop thread only; the log and
// the clock must outlive it.
class CurrentLineRetester {
 public:
  CurrentLineRetester(CurrentLineRetestPorts ports, DiagnosticLog& log, Clock& clock,
                      std::chrono::milliseconds firstDelay = std::chrono::seconds(10),
                      std::chrono::milliseconds period = std::chrono::hours(1));
  ~CurrentLineRetester();
  CurrentLineRetester(const CurrentLineRetester&) = delete;
  CurrentLineRetester& operator=(const CurrentLineRetester&) = delete;

  void onConnection(const ConnectionSnapshot& snapshot);
  void onForeground();

 private:
  std::optional<RetestNote> busy(const QString& tag) const;
  static bool retriesWhenBusy(RetestNote note);
  void start(const QString& line);
  void stop();
  void schedule(qint64 nowMs);
  void armHour(qint64 nowMs);
  void onHourTimer();
  void first(const QString& line);
  void attempt(const QString& line, const QString& word, bool retryWhileBusy, bool retried);
  QCoro::Task<void> run(QString line, QString word, bool retried);
  void later(std::function<void()> action);
  void info(const QString& text);

  CurrentLineRetestPorts m_ports;
  DiagnosticLog& m_log;
  Clock& m_clock;
  std::chrono::milliseconds m_firstDelay;
  std::chrono::milliseconds m_period;
  std::optional<QString> m_line;
  std::optional<qint64> m_periodStartMs;
  std::optional<qint64> m_dueMs;
  TimerHandle m_firstTimer;
  TimerHandle m_hourTimer;
  TimerHandle m_followUpTimer;
  Lifetime m_lifetime;
};

}  // namespace vantor
