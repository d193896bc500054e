#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "base/async/broadcaster.h"
#include "base/async/clock.h"
#include "base/async/lifetime.h"
#include "core/model/traffic_series.h"

namespace vantor {

// The upload and download rate series of the followed connection: one
// sample a second while a connection is followed and the application is in
// the foreground, the last 31 kept. A missing reading repeats the previous
// sample. At most one reading is outstanding; ticks meanwhile are skipped.
// The clock must outlive the meter. Event-loop thread only.
class TrafficMeter final {
 public:
  // One reading; none or a failure counts as no reading. Time limits are the sampler's.
  using Sampler = std::function<QCoro::Task<std::optional<TrafficSample>>()>;

  static constexpr std::chrono::seconds kInterval{1};

  TrafficMeter(Clock& clock, Sampler sample);
  ~TrafficMeter();
  TrafficMeter(const TrafficMeter&) = delete;
  TrafficMeter& operator=(const TrafficMeter&) = delete;

  // Starts (with the time the connection came up) or stops following; a new
  // start time while following republishes the same samples with it.
  void follow(bool on, std::optional<TimePoint> since = std::nullopt);
  // Sampling runs only in the foreground; coming back restarts the series
  // with the same start time.
  void setForeground(bool foreground);
  // One sampling step (the timer's).
  QCoro::Task<void> sampleOnce();

  // Every published series, synchronously.
  Broadcaster<TrafficSeries>& changes() { return m_changes; }
  const TrafficSeries& series() const { return m_series; }

 private:
  void publish(TrafficSeries series);
  void restart(TrafficSeries series);
  void syncTimer();

  Clock& m_clock;
  Sampler m_sample;
  Broadcaster<TrafficSeries> m_changes;
  TrafficSeries m_series;
  bool m_following = false;
  bool m_foreground = true;
  bool m_sampling = false;
  quint64 m_generation = 0;
  TrafficSample m_lastSample;
  TimerHandle m_timer;
  Lifetime m_lifetime;
};

}  // namespace vantor
