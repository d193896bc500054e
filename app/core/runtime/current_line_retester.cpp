/*
 * Drives background retests for the line the connection is running on. A connection snapshot
 * starts or stops the cycle, timers and foreground events trigger attempts, and an attempt either
 * starts a retest, waits in the follow-up timer or gives up. m_line is the shared guard: delayed
 * steps carry their own copy of the tag and end when it no longer matches.
 */
#include "core/runtime/current_line_retester.h"

#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"

namespace vantor {

namespace {

const QString kRetesterLogTag = QStringLiteral("latency");

}  // namespace

CurrentLineRetester::CurrentLineRetester(CurrentLineRetestPorts ports, DiagnosticLog& log, Clock& clock,
                                         std::chrono::milliseconds firstDelay, std::chrono::milliseconds period)
    : m_ports(std::move(ports)), m_log(log), m_clock(clock), m_firstDelay(firstDelay), m_period(period) {}

// Expires the token held by a suspended run(), which checks it before touching members again.
CurrentLineRetester::~CurrentLineRetester() { m_lifetime.end(); }

void CurrentLineRetester::info(const QString& text) {
  m_log.info(kRetesterLogTag, QStringLiteral("current-line retest: ") + text);
}

bool CurrentLineRetester::retriesWhenBusy(RetestNote note) {
  return note == RetestNote::busyAll || note == RetestNote::busySubscriptions || note == RetestNote::waitConnection ||
         note == RetestNote::noResult;
}

std::optional<RetestNote> CurrentLineRetester::busy(const QString& tag) const {
  if (m_ports.isRetesting() || m_ports.isChecking()) return RetestNote::busyAll;
  return m_ports.blockedReason(tag);
}

void CurrentLineRetester::onConnection(const ConnectionSnapshot& snapshot) {
  // A running tag counts only in the on phase; any other phase is treated as having no line.
  const std::optional<QString> line =
      snapshot.phase == ConnectionLayerPhase::on ? snapshot.runningTag : std::optional<QString>();
  if (line) {
    // Repeated snapshots of the same line leave the timers alone, so they cannot keep pushing the
    // hourly retest back.
    if (line != m_line) start(*line);
  } else if (m_line) {
    stop();
  }
}

void CurrentLineRetester::start(const QString& line) {
  m_firstTimer.reset();
  m_hourTimer.reset();
  m_followUpTimer.reset();
  m_line = line;
  schedule(m_clock.wallMs());
  m_firstTimer = m_clock.singleShot(m_firstDelay, [this, line] { first(line); });
}

void CurrentLineRetester::stop() {
  m_firstTimer.reset();
  m_hourTimer.reset();
  m_followUpTimer.reset();
  m_line.reset();
  m_periodStartMs.reset();
  m_dueMs.reset();
  info(QStringLiteral("stopped (not connected)"));
}

void CurrentLineRetester::schedule(qint64 nowMs) {
  m_periodStartMs = nowMs;
  m_dueMs = nowMs + m_period.count();
  armHour(nowMs);
}

void CurrentLineRetester::armHour(qint64 nowMs) {
  m_hourTimer.reset();
  const qint64 left = m_dueMs ? std::max<qint64>(*m_dueMs - nowMs, 0) : 0;
  m_hourTimer = m_clock.singleShot(std::chrono::milliseconds(left), [this] { onHourTimer(); });
}

void CurrentLineRetester::onHourTimer() {
  auto firing = std::move(m_hourTimer);  // kept alive until this returns
  if (!m_line) return;
  const qint64 now = m_clock.wallMs();
  // The wall clock was set back before the period began, so the old due time is too far off; a new
  // period starts without a test.
  if (m_periodStartMs && now < *m_periodStartMs) {
    schedule(now);
  } else if (m_dueMs && now < *m_dueMs) {
    // By wall time the period is not over yet, so only the remainder is armed: due 4,600,000 and
    // now 4,000,000 gives 600,000 ms.
    armHour(now);
  } else {
    // The next period is set first, so a skipped attempt still has a successor.
    schedule(now);
    attempt(*m_line, QStringLiteral("hourly"), false, false);
  }
}

void CurrentLineRetester::first(const QString& line) {
  // The line argument lives in the firing callback, which must survive m_firstTimer being replaced
  // below.
  auto firing = std::move(m_firstTimer);
  if (m_line != line || m_ports.hasResult(line)) return;
  const std::optional<RetestNote> note = busy(line);
  if (!note) {
    run(line, QStringLiteral("no result after connecting"), false);
  } else if (retriesWhenBusy(*note)) {
    m_firstTimer = m_clock.singleShot(m_firstDelay, [this, line] { first(line); });
  } else {
    info(line + QStringLiteral(": not tested after connecting (") + enumName(*note) + u')');
  }
}

void CurrentLineRetester::attempt(const QString& line, const QString& word, bool retryWhileBusy, bool retried) {
  if (m_line != line) return;
  const std::optional<RetestNote> note = busy(line);
  if (!note) {
    run(line, word, retried);
  } else if (!retryWhileBusy || !retriesWhenBusy(*note)) {
    info(line + QStringLiteral(": ") + word + QStringLiteral(" retest skipped (") + enumName(*note) +
         QStringLiteral("), next in 60 min"));
  } else {
    // Passing retried on unchanged means waiting while busy does not use up the one extra try.
    later([this, line, word, retried] { attempt(line, word, true, retried); });
  }
}

// Arguments are taken by value because the coroutine outlives its caller's references; nobody
// awaits it, so exceptions end here.
QCoro::Task<void> CurrentLineRetester::run(QString line, QString word, bool retried) {
  const LifetimeToken life = m_lifetime.token();
  info(line + QStringLiteral(": retest (") + word + u')');
  bool applied = false;
  try {
    applied = co_await m_ports.retest(line);
  } catch (...) {
    if (!life.expired()) {
      m_log.warn(kRetesterLogTag, line + QStringLiteral(": retest threw: ") + failureText(std::current_exception()));
    }
    co_return;
  }
  // The lifetime check comes first because m_line belongs to the object.
  if (life.expired() || applied || m_line != line) co_return;
  if (retried) {
    info(line + QStringLiteral(": retest gave no result again, next on schedule"));
    co_return;
  }
  info(line + QStringLiteral(": retest gave no result, trying once more"));
  const QString again = word + QStringLiteral(" (again)");
  // With retried set, a second empty result stops the chain, so one trigger leads to two retests
  // at most.
  later([this, line, again] { attempt(line, again, true, true); });
}

void CurrentLineRetester::later(std::function<void()> action) {
  m_followUpTimer.reset();
  m_followUpTimer = m_clock.singleShot(m_firstDelay, [this, action = std::move(action)] {
    // The action may call later() again, which resets m_followUpTimer while this callback is still
    // running.
    auto firing = std::move(m_followUpTimer);
    action();
  });
}

void CurrentLineRetester::onForeground() {
  if (!m_line) return;
  const qint64 now = m_clock.wallMs();
  if (m_periodStartMs && now >= *m_periodStartMs) {
    if (m_dueMs && now < *m_dueMs) {
      armHour(now);
    } else {
      // The period ran out, so this foreground retest replaces a pending first test.
      m_firstTimer.reset();
      schedule(now);
      const QString line = *m_line;
      later([this, line] { attempt(line, QStringLiteral("foreground"), true, false); });
    }
  } else {
    schedule(now);
  }
}

}  // namespace vantor
