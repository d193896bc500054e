#pragma once

#include <QHashFunctions>
#include <QList>

#include <optional>

#include "core/model/time_point.h"

namespace vantor {

// Upload and download rates in bytes per second (a negative reading is stored as 0).
struct TrafficSample {
  qint64 up = 0;
  qint64 down = 0;

  bool operator==(const TrafficSample&) const = default;
};

inline size_t qHash(const TrafficSample& s, size_t seed = 0) { return qHashMulti(seed, s.up, s.down); }

// The last traffic samples of a connection, oldest first.
struct TrafficSeries {
  static constexpr qsizetype kMaxSamples = 31;

  QList<TrafficSample> samples{};
  std::optional<TimePoint> since{};  // when the measured connection came up

  bool operator==(const TrafficSeries&) const = default;

  // A new series with the sample added, keeping the last 31 and the same `since`.
  TrafficSeries append(const TrafficSample& sample) const;
  // The last sample, or (0, 0) when there is none.
  TrafficSample latest() const { return samples.isEmpty() ? TrafficSample{} : samples.back(); }
};

}  // namespace vantor
