#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>

#include <chrono>
#include <optional>

#include "core/model/time_point.h"
#include "core/model/traffic_series.h"

namespace vantor::ui {

// One second of the speed chart, bytes per second.
struct TrafficPoint {
  Q_GADGET
  Q_PROPERTY(double download MEMBER download CONSTANT)
  Q_PROPERTY(double upload MEMBER upload CONSTANT)

 public:
  double download = 0;
  double upload = 0;

  bool operator==(const TrafficPoint&) const = default;
};

// What the speed chart shows; immutable.
struct TrafficSnapshot {
  static constexpr qsizetype kPoints = TrafficSeries::kMaxSamples;

  QList<TrafficPoint> points = QList<TrafficPoint>(kPoints);  // exactly 31, oldest first
  double latestDownload = 0;
  double latestUpload = 0;
  std::chrono::milliseconds connectedFor{0};

  bool operator==(const TrafficSnapshot&) const = default;

  // 31 zero points, zero rates, zero duration.
  static TrafficSnapshot idle() { return TrafficSnapshot{}; }
  // The series padded in front with zero points to 31; the duration counts
  // from `since` to `now`, zero without `since` or when `since` lies ahead.
  static TrafficSnapshot of(const TrafficSeries& series, std::optional<TimePoint> since, TimePoint now);
};

}  // namespace vantor::ui

Q_DECLARE_METATYPE(vantor::ui::TrafficPoint)
