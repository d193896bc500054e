/*
 * Measures how far the wall clock is off and applies the result. Callers share one run: a request
 * made while a measurement is in flight joins its result instead of starting another. A run tries
 * NTP first, falls back to HTTP dates, then stores the offset, passes it to the platform and
 * records the clocks for later drift checks. Coroutines that use members hold a lifetime token and
 * check it after suspending, before they touch members again.
 */
#include "core/runtime/default_clock_calibrator.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/async/timeout.h"
#include "core/config/kernel_config_constants.h"
#include "core/diag/failure_kind.h"
#include "core/model/http_transport_exception.h"
#include "core/runtime/clock_math.h"

namespace vantor {

namespace {

const QString kClockLogTag = QStringLiteral("clock");

// An empty valueMs means this source gave no usable date; certificateDate can be set only when the
// transport threw.
struct SampleOutcome {
  std::optional<qint64> valueMs;
  bool certificateDate = false;
};

// Whole microseconds to whole milliseconds, halves away from zero.
qint64 roundedMs(qint64 us) {
  // Division truncates toward zero and the remainder keeps the sign, so both directions need a
  // test: -1500 gives -1 with rest -500 and becomes -2, while 1499 stays 1.
  qint64 ms = us / 1000;
  const qint64 rest = us % 1000;
  if (rest >= 500) ++ms;
  if (rest <= -500) --ms;
  return ms;
}

// Assumes the server stamped its date halfway through the round trip. Failures yield an outcome
// without a value, so one bad source does not abort the others.
QCoro::Task<SampleOutcome> sampleDate(HttpTransport* transport, Clock* clock, QUrl url) {
  SampleOutcome out;
  HttpRequestSpec spec;
  spec.method = HttpMethod::head;
  spec.uri = std::move(url);
  // A response served from a cache could carry an old Date and distort the offset.
  spec.headers.set(QStringLiteral("Cache-Control"), QStringLiteral("no-cache"));
  spec.connectTimeout = DefaultClockCalibrator::kSampleTimeout;
  spec.responseTimeout = DefaultClockCalibrator::kSampleTimeout;
  spec.totalDeadline = DefaultClockCalibrator::kSampleTimeout;
  try {
    const qint64 t0 = clock->wallMs();
    const HttpResult result = co_await transport->send(spec, std::nullopt);
    const qint64 t1 = clock->wallMs();
    const std::optional<QString> header = result.header(QStringLiteral("date"));
    if (!header) co_return out;
    const std::optional<TimePoint> date = ClockMath::parseHttpDate(*header);
    if (!date) co_return out;
    const qint64 t0us = t0 * 1000;
    // With t0 = 1000 ms and t1 = 1200 ms the middle is 1,100,000 us; a date of 3,000,000 us then
    // gives an offset of 1900 ms. A positive offset means the local clock is behind.
    const qint64 middleUs = t0us + (t1 * 1000 - t0us) / 2;
    const __int128 offsetUs = static_cast<__int128>(date->time_since_epoch().count()) - middleUs;
    // Far beyond any plausible offset: no value rather than an overflow.
    if (offsetUs > (static_cast<__int128>(1) << 62) || offsetUs < -(static_cast<__int128>(1) << 62)) co_return out;
    out.valueMs = roundedMs(static_cast<qint64>(offsetUs));
  } catch (const HttpTransportException& e) {
    // The sample still has no value, but the cause is kept for the summary and the reading.
    out.certificateDate = e.isCertificateDate();
  } catch (...) {
  }
  co_return out;
}

// Wraps a known value as a task, since ensureCalibrated() is not a coroutine itself.
QCoro::Task<std::optional<qint64>> ready(std::optional<qint64> value) { co_return value; }

// Gives each caller its own task on the shared result, which the coroutine frame holds by value.
QCoro::Task<std::optional<qint64>> joined(SharedResult<std::optional<qint64>> result) {
  const std::optional<qint64> value = co_await result;
  co_return value;
}

// Sorts its own copy, so the caller's list keeps source order.
QString joinedValues(QList<qint64> values) {
  std::sort(values.begin(), values.end());
  QStringList parts;
  for (const qint64 v : values) parts << QString::number(v);
  return parts.join(QStringLiteral(", "));
}

}  // namespace

DefaultClockCalibrator::Sources DefaultClockCalibrator::Sources::defaults() {
  return Sources{NtpServerList.toString(),
                 std::chrono::milliseconds(3000),
                 {QUrl(QStringLiteral("https://www.apple.com/")), QUrl(QStringLiteral("https://www.microsoft.com/")),
                  QUrl(QStringLiteral("https://www.baidu.com/"))}};
}

DefaultClockCalibrator::DefaultClockCalibrator(TunnelPlatform& platform, HttpTransport& transport,
                                               KeyValueStore& store, Clock& clock, DiagnosticLog& log,
                                               Sources sources)
    : m_platform(platform),
      m_transport(transport),
      m_store(store),
      m_clock(clock),
      m_log(log),
      m_sources(std::move(sources)) {}

DefaultClockCalibrator::~DefaultClockCalibrator() = default;

// Positive when the wall clock ran ahead: 70 s of wall time against 60 s of monotonic time gives
// 10 s. Empty until a measurement has succeeded.
std::optional<std::chrono::microseconds> DefaultClockCalibrator::drift() const {
  if (!m_measured) return std::nullopt;
  const std::chrono::microseconds wallMoved = std::chrono::milliseconds(m_clock.wallMs() - m_measured->wallMs);
  return wallMoved - (m_clock.elapsed() - m_measured->monotonic);
}

// Checks run from cheapest to costliest: join a running measurement, measure if there is none yet,
// measure again after a clock jump, and otherwise reuse the stored offset while it is fresh.
QCoro::Task<std::optional<qint64>> DefaultClockCalibrator::ensureCalibrated() {
  if (m_inFlight) return joined(m_inFlight->result);
  if (!m_measured) return measure();
  const std::chrono::microseconds moved = *drift();
  if (std::chrono::abs(moved) > kDriftLimit) {
    // Truncated for the log only; a jump of 5.9 s exceeds the limit and is reported as 5s.
    const qint64 wholeSeconds = std::chrono::duration_cast<std::chrono::seconds>(moved).count();
    m_log.info(kClockLogTag, QStringLiteral("wall clock moved by %1s since last calibration; re-measuring").arg(wholeSeconds));
    return measure();
  }
  if (m_clock.elapsed() - m_measured->monotonic < kFreshFor) return ready(offsetMs());
  return measure();
}

// Ignores freshness and drift, but still joins a run in flight rather than starting a second one.
QCoro::Task<std::optional<qint64>> DefaultClockCalibrator::recalibrate() {
  if (m_inFlight) return joined(m_inFlight->result);
  return measure();
}

std::optional<qint64> DefaultClockCalibrator::offsetMs() const { return m_store.getInt(QString::fromLatin1(kOffsetKey)); }

// A clock jump beyond the limit hides the reading, because its offset described the clock before
// the jump. Age alone does not hide it.
std::optional<ClockReading> DefaultClockCalibrator::lastReading() const {
  if (!m_lastReading) return std::nullopt;
  if (const auto moved = drift(); moved && std::chrono::abs(*moved) > kDriftLimit) return std::nullopt;
  return m_lastReading;
}

QCoro::Task<std::optional<qint64>> DefaultClockCalibrator::measure() {
  Completer<std::optional<qint64>> done;
  const quint64 id = ++m_runs;
  // Must be set before run() is called: the task starts at once and may finish without suspending,
  // and its reset would then come too early and leave a finished run registered.
  m_inFlight = Run{id, done.result()};
  run(id, done);
  return joined(done.result());
}

QCoro::Task<void> DefaultClockCalibrator::run(quint64 id, Completer<std::optional<qint64>> done) {
  const LifetimeToken alive = m_lifetime.token();
  const std::optional<qint64> offset = co_await calibrateAndApply();
  // Cleared before completion, so a waiter that asks again on waking starts a new measurement
  // instead of joining this one. The id keeps a run from clearing another run's entry.
  if (!alive.expired() && m_inFlight && m_inFlight->id == id) m_inFlight.reset();
  // Completed even when the calibrator is gone, so joined callers do not wait forever.
  done.complete(offset);
}

QCoro::Task<std::optional<qint64>> DefaultClockCalibrator::calibrateAndApply() {
  const LifetimeToken alive = m_lifetime.token();
  std::optional<qint64> offset;
  try {
    offset = co_await measurement();
  } catch (...) {
    if (alive.expired()) co_return std::nullopt;
    // An exception is turned into status text and then follows the same path as a measurement
    // without a value.
    m_statusText = QStringLiteral("failed: ") + failureText(std::current_exception());
    offset.reset();
  }
  if (alive.expired()) co_return std::nullopt;
  m_log.info(kClockLogTag, m_statusText);
  // A failed measurement returns the stored offset and leaves m_measured and m_lastReading as they
  // were.
  if (!offset) co_return offsetMs();

  const qint64 now = m_clock.wallMs();
  // Each write stands alone: a refused offset still leaves the time of the
  // measurement, and the other way round.
  const std::pair<const char*, qint64> writes[] = {{kOffsetKey, *offset}, {kMeasuredAtWallKey, now}};
  for (const auto& [key, value] : writes) {
    try {
      co_await m_store.setInt(QString::fromLatin1(key), value);
    } catch (...) {
      if (!alive.expired()) m_log.warn(kClockLogTag, QStringLiteral("persist offset failed: ") + failureText(std::current_exception()));
    }
    if (alive.expired()) co_return offset;
  }
  try {
    co_await m_platform.setClockOffsetMs(*offset);
  } catch (...) {
    if (!alive.expired()) m_log.warn(kClockLogTag, QStringLiteral("setClockOffsetMs failed: ") + failureText(std::current_exception()));
  }
  if (alive.expired()) co_return offset;
  m_measured = Measured{m_clock.elapsed(), now};
  // The certificate flag is reset only by an HTTP round, so after an NTP success it may be left
  // from an earlier one and must not count.
  m_lastReading = ClockReading{*offset, m_source, m_source == ClockSource::httpDate && m_certificateDateSeen};
  co_return offset;
}

QCoro::Task<std::optional<qint64>> DefaultClockCalibrator::measurement() {
  const LifetimeToken alive = m_lifetime.token();
  // Tells a platform without NTP apart from one whose probe gave nothing, should the HTTP dates
  // fail too.
  QString note = QStringLiteral("unavailable");
  if (m_platform.capabilities().ntpTime) {
    const std::optional<qint64> ntp = co_await ntpOffset();
    if (alive.expired()) co_return std::nullopt;
    if (ntp) {
      m_statusText = QStringLiteral("ntp ok offset=%1ms").arg(*ntp);
      m_source = ClockSource::ntp;
      co_return ntp;
    }
    note = QStringLiteral("no answer");
  }
  m_source = ClockSource::httpDate;
  const std::optional<qint64> value = co_await httpDateOffset();
  if (alive.expired()) co_return std::nullopt;
  if (!value) {
    m_statusText = QStringLiteral("failed: ntp=") + note + QStringLiteral(", http-date=") + m_httpDateSummary;
  } else {
    m_statusText = QStringLiteral("http-date ok offset=%1ms (").arg(*value) + m_httpDateSummary + u')';
  }
  co_return value;
}

QCoro::Task<std::optional<qint64>> DefaultClockCalibrator::ntpOffset() {
  std::optional<QString> reply;
  try {
    // The outer limit is longer than the probe's own, 3 s + 2 s = 5 s by default, so the probe can
    // report its own timeout first.
    reply = co_await withTimeout(m_clock, m_sources.ntpTimeout + kNtpGrace,
                                 m_platform.ntpProbe(m_sources.ntpServers, m_sources.ntpTimeout));
  } catch (...) {
    co_return std::nullopt;
  }
  if (!reply) co_return std::nullopt;
  co_return ClockMath::parseNtpProbe(*reply);
}

QCoro::Task<std::optional<qint64>> DefaultClockCalibrator::httpDateOffset() {
  const LifetimeToken alive = m_lifetime.token();
  m_certificateDateSeen = false;
  // Started together; awaited in source order.
  std::vector<QCoro::Task<SampleOutcome>> samples;
  // Tasks start when created, so the requests overlap and the wait is close to the slowest one
  // rather than the sum.
  for (const QUrl& url : m_sources.httpDateSources) samples.push_back(sampleDate(&m_transport, &m_clock, url));
  const qsizetype sourceCount = m_sources.httpDateSources.size();
  QList<qint64> values;
  bool certificateDate = false;
  for (auto& sample : samples) {
    const SampleOutcome outcome = co_await std::move(sample);
    if (outcome.valueMs) values.append(*outcome.valueMs);
    certificateDate = certificateDate || outcome.certificateDate;
  }
  // The loop above touches only locals, so one check before the members are written is enough.
  if (alive.expired()) co_return std::nullopt;
  m_certificateDateSeen = certificateDate;
  // Two values from three sources read as "2/3 samples [-12, 40]".
  m_httpDateSummary = QStringLiteral("%1/%2 samples [").arg(values.size()).arg(sourceCount) + joinedValues(values) +
                      u']' + (certificateDate ? QStringLiteral(" (certificate date error seen)") : QString());
  co_return ClockMath::agreedOffset(values);
}

}  // namespace vantor
