#pragma once

#include <QList>

#include "core/model/reconnect_decision.h"
#include "core/model/time_point.h"

namespace vantor {

// Decides whether an automatic tunnel start may happen now, from the recent
// automatic starts. Pure; any thread.
class ReconnectGuard {
 public:
  virtual ~ReconnectGuard() = default;

  // `starts` in any order; `suppressed`: the guard gave up earlier and the
  // user has not acted since.
  virtual ReconnectDecision decide(const QList<TimePoint>& starts, TimePoint now, bool suppressed) const = 0;
};

}  // namespace vantor
