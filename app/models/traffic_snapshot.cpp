/*
 * Converts the engine's traffic samples into the fixed-length list of points the chart draws, with
 * the latest rates and the connection time.
 */
#include "models/traffic_snapshot.h"

#include <algorithm>

namespace vantor::ui {

TrafficSnapshot TrafficSnapshot::of(const TrafficSeries& series, std::optional<TimePoint> since, TimePoint now) {
  TrafficSnapshot out;
  // The engine keeps at most 31 samples; a longer list keeps its newest.
  const qsizetype used = std::min(series.samples.size(), kPoints);
  const qsizetype skipped = series.samples.size() - used;
  // With 10 samples, 21 zero points come first and none is skipped; with 40, the oldest 9 are
  // skipped and there is no padding.
  const qsizetype pad = kPoints - used;
  for (qsizetype i = 0; i < used; ++i) {
    const TrafficSample& s = series.samples[skipped + i];
    out.points[pad + i] = TrafficPoint{static_cast<double>(s.down), static_cast<double>(s.up)};
  }
  const TrafficSample latest = series.latest();
  out.latestDownload = static_cast<double>(latest.down);
  out.latestUpload = static_cast<double>(latest.up);
  if (since && now > *since) {
    out.connectedFor = std::chrono::duration_cast<std::chrono::milliseconds>(now - *since);
  }
  return out;
}

}  // namespace vantor::ui
