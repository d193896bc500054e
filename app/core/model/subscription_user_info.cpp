/*
 * Works out the traffic left in a plan, clamping instead of overflowing.
 */
#include "core/model/subscription_user_info.h"

#include <limits>

namespace vantor {

std::optional<qint64> SubscriptionUserInfo::remaining() const {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  // One figure is enough, the other counting as 0: total 100 with only download 30 leaves 70.
  if (!upload && !download) return std::nullopt;
  qint64 used = 0;
  if (__builtin_add_overflow(upload.value_or(0), download.value_or(0), &used)) used = kMax;
  if (!total) return std::nullopt;
  const __int128 difference = static_cast<__int128>(*total) - used;
  if (difference < 0) return 0;
  if (difference > kMax) return kMax;
  return static_cast<qint64>(difference);
}

}  // namespace vantor
