#pragma once

#include <QList>

#include <chrono>

#include "core/contracts/reconnect_guard.h"

namespace vantor {

// Gives up at five automatic starts within ten minutes; below that, waits 20 s
// after the newest start, doubled for every further start, at most 320 s.
class DefaultReconnectGuard final : public ReconnectGuard {
 public:
  static constexpr std::chrono::seconds kWindow{600};
  static constexpr int kGiveUpAt = 5;
  static constexpr std::chrono::seconds kFirstBackoff{20};
  static constexpr std::chrono::seconds kMaxBackoff{320};

  ReconnectDecision decide(const QList<TimePoint>& starts, TimePoint now, bool suppressed) const override;

  // Zero below 1; 20 s, 40 s, 80 s, 160 s, then 320 s for 5 and more.
  static std::chrono::milliseconds backoff(int n);
  // The starts with 0 ≤ now − t ≤ 600 s (both ends counted; future ones
  // dropped), ascending.
  static QList<TimePoint> inWindow(const QList<TimePoint>& starts, TimePoint now);
};

}  // namespace vantor
