/*
 * Turns periodic readings into a published series of rates. follow and setForeground change two
 * flags, from which syncTimer starts or drops the timer; each tick runs sampleOnce, which awaits
 * the sampler and appends to the series. A restart raises the generation, so a reading begun
 * before it is discarded.
 */
#include "core/runtime/traffic_meter.h"

#include <algorithm>

namespace vantor {

TrafficMeter::TrafficMeter(Clock& clock, Sampler sample) : m_clock(clock), m_sample(std::move(sample)) {}

TrafficMeter::~TrafficMeter() = default;

void TrafficMeter::publish(TrafficSeries series) {
  // Stored before subscribers are called, so a handler that reads series() sees the value it was
  // just given.
  m_series = series;
  m_changes.publish(std::move(series));
}

void TrafficMeter::restart(TrafficSeries series) {
  ++m_generation;
  m_lastSample = {};
  publish(std::move(series));
}

void TrafficMeter::follow(bool on, std::optional<TimePoint> since) {
  if (on != m_following) {
    m_following = on;
    restart(on ? TrafficSeries{{}, since} : TrafficSeries{});
    syncTimer();
    return;
  }
  if (on && since && since != m_series.since) publish(TrafficSeries{m_series.samples, since});
}

void TrafficMeter::setForeground(bool foreground) {
  if (foreground == m_foreground) return;
  m_foreground = foreground;
  if (foreground && m_following) restart(TrafficSeries{{}, m_series.since});
  syncTimer();
}

void TrafficMeter::syncTimer() {
  const bool shouldRun = m_following && m_foreground;
  if (shouldRun && !m_timer) {
    m_timer = m_clock.periodic(kInterval, [this] { sampleOnce(); });
  } else if (!shouldRun) {
    m_timer.reset();
  }
}

QCoro::Task<void> TrafficMeter::sampleOnce() {
  if (!m_following || !m_foreground || m_sampling) co_return;
  const LifetimeToken alive = m_lifetime.token();
  m_sampling = true;
  const quint64 generation = m_generation;
  std::optional<TrafficSample> reading;
  try {
    reading = co_await m_sample();
  } catch (...) {
    reading.reset();
  }
  // The meter may be destroyed during the await, so the token, held by the coroutine itself, is
  // checked before any member is touched.
  if (alive.expired()) co_return;
  // Cleared before the generation check; otherwise a discarded reading would block all later
  // ticks.
  m_sampling = false;
  if (generation != m_generation || !m_following || !m_foreground) co_return;
  const TrafficSample sample =
      reading ? TrafficSample{std::max<qint64>(reading->up, 0), std::max<qint64>(reading->down, 0)} : m_lastSample;
  m_lastSample = sample;
  publish(m_series.append(sample));
}

}  // namespace vantor
