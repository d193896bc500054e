/*
 * Extends a copy of the series, then cuts the oldest samples from the front; the original stays
 * unchanged.
 */
#include "core/model/traffic_series.h"

namespace vantor {

TrafficSeries TrafficSeries::append(const TrafficSample& sample) const {
  TrafficSeries next = *this;
  next.samples.append(sample);
  if (next.samples.size() > kMaxSamples) next.samples.remove(0, next.samples.size() - kMaxSamples);
  return next;
}

}  // namespace vantor
