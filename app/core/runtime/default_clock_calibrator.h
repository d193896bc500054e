#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

#include "base/async/clock.h"
#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "core/contracts/clock_calibrator.h"
#include "core/contracts/http_transport.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/diagnostic_log.h"
#include "core/storage/key_value_store.h"

namespace vantor {

// Measures the clock offset with the platform's NTP probe when it has one,
// else from the Date header of three HTTPS sites; stores the offset, tells
// the platform, and keeps the last reading. A measurement stays fresh for
// 1800 s of monotonic time unless the wall clock moves more than 5 s.
// Logs under "clock". Every dependency must outlive the calibrator; a
// measurement still running when it is destroyed ends without effect.
// Event-loop thread only.
class DefaultClockCalibrator final : public ClockCalibrator {
 public:
  static constexpr const char* kOffsetKey = "vantor.clock.offsetMs";
  static constexpr const char* kMeasuredAtWallKey = "vantor.clock.measuredAtWallMs";
  static constexpr std::chrono::seconds kFreshFor{1800};
  static constexpr std::chrono::seconds kDriftLimit{5};
  static constexpr std::chrono::seconds kNtpGrace{2};
  static constexpr std::chrono::seconds kSampleTimeout{3};

  // Where the measurements go; tests aim them at loopback.
  struct Sources {
    QString ntpServers;  // comma-separated, as the kernel configuration names them
    std::chrono::milliseconds ntpTimeout{3000};
    QList<QUrl> httpDateSources;  // fixed order

    static Sources defaults();
  };

  DefaultClockCalibrator(TunnelPlatform& platform, HttpTransport& transport, KeyValueStore& store, Clock& clock,
                         DiagnosticLog& log, Sources sources = Sources::defaults());
  ~DefaultClockCalibrator() override;

  QCoro::Task<std::optional<qint64>> ensureCalibrated() override;
  QCoro::Task<std::optional<qint64>> recalibrate() override;
  std::optional<qint64> offsetMs() const override;
  std::optional<ClockReading> lastReading() const override;
  QString summary() const override { return m_statusText; }

 private:
  struct Run {
    quint64 id = 0;
    SharedResult<std::optional<qint64>> result;
  };
  struct Measured {
    std::chrono::microseconds monotonic{};
    qint64 wallMs = 0;
  };

  QCoro::Task<std::optional<qint64>> measure();
  QCoro::Task<void> run(quint64 id, Completer<std::optional<qint64>> done);
  QCoro::Task<std::optional<qint64>> calibrateAndApply();
  QCoro::Task<std::optional<qint64>> measurement();
  QCoro::Task<std::optional<qint64>> ntpOffset();
  QCoro::Task<std::optional<qint64>> httpDateOffset();
  // Wall-clock movement since the last measurement, beyond the monotonic time.
  std::optional<std::chrono::microseconds> drift() const;

  TunnelPlatform& m_platform;
  HttpTransport& m_transport;
  KeyValueStore& m_store;
  Clock& m_clock;
  DiagnosticLog& m_log;
  Sources m_sources;

  std::optional<Run> m_inFlight;
  quint64 m_runs = 0;
  std::optional<Measured> m_measured;
  QString m_statusText = QStringLiteral("not measured in this process");
  QString m_httpDateSummary = QStringLiteral("not attempted");
  std::optional<ClockReading> m_lastReading;
  ClockSource m_source = ClockSource::ntp;
  bool m_certificateDateSeen = false;
  Lifetime m_lifetime;
};

}  // namespace vantor
