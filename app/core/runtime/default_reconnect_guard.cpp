/*
 * Decides whether an automatic reconnect goes ahead, waits or is given up: inWindow picks and
 * sorts the recent starts, backoff turns their count into a delay, and decide measures that delay
 * from the newest start.
 */
#include "core/runtime/default_reconnect_guard.h"

#include <algorithm>

namespace vantor {

ReconnectDecision DefaultReconnectGuard::decide(const QList<TimePoint>& starts, TimePoint now,
                                                bool suppressed) const {
  const QList<TimePoint> window = inWindow(starts, now);
  const int n = static_cast<int>(window.size());
  if (suppressed || n >= kGiveUpAt) return ReconnectGiveUp{n};
  if (n == 0) return ReconnectAllow{};
  const std::chrono::microseconds wait = backoff(n);
  // last() is the newest start only because inWindow sorts; with two starts, the newest 15 s ago,
  // 25 s of the 40 s remain.
  const std::chrono::microseconds elapsed = now - window.last();
  if (elapsed >= wait) return ReconnectAllow{};
  // Rounded up so that waiting the delay always gets past the back-off.
  return ReconnectBackOff{std::chrono::ceil<std::chrono::milliseconds>(wait - elapsed)};
}

std::chrono::milliseconds DefaultReconnectGuard::backoff(int n) {
  if (n < 1) return std::chrono::milliseconds(0);
  // Capping the exponent keeps the shift in range for a large n; 6 gives 640 s, cut to 320 s
  // below.
  const std::chrono::milliseconds value = kFirstBackoff * (qint64(1) << (std::min(n, 6) - 1));
  return std::min<std::chrono::milliseconds>(value, kMaxBackoff);
}

QList<TimePoint> DefaultReconnectGuard::inWindow(const QList<TimePoint>& starts, TimePoint now) {
  QList<TimePoint> kept;
  for (const TimePoint t : starts) {
    const std::chrono::microseconds age = now - t;
    if (age >= std::chrono::microseconds(0) && age <= kWindow) kept.append(t);
  }
  std::sort(kept.begin(), kept.end());
  return kept;
}

}  // namespace vantor
