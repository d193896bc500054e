/*
 * Merges what up to three sources say about a subscription's usage and expiry into one result.
 * Byte counts pass through gigabytes, first the header's and, if those yield nothing, the status
 * line's. A remaining amount is added only while total or used is still unknown. Expiry is settled
 * separately, with its own order of sources.
 */
#include "core/engine/engine_rules.h"

#include <limits>
#include <variant>

#include "core/engine/system_local_calendar.h"

namespace vantor {

namespace {

constexpr double kBytesPerGb = 1024.0 * 1024.0 * 1024.0;

}  // namespace

GigabyteFigures EngineRules::gigabytes(const std::optional<SubscriptionUserInfo>& userInfo) {
  if (!userInfo) return {};
  GigabyteFigures out;
  if (userInfo->total && *userInfo->total >= 1) out.totalGb = double(*userInfo->total) / kBytesPerGb;
  if (userInfo->upload || userInfo->download) {
    qint64 used = 0;
    // When the sum does not fit, the builtin stores a wrapped value, which could be negative and
    // make the usage vanish below; the largest qint64 takes its place.
    if (__builtin_add_overflow(userInfo->upload.value_or(0), userInfo->download.value_or(0), &used)) {
      used = std::numeric_limits<qint64>::max();
    }
    // A total of 10737418240 with 0 used gives 10.0 and 0.0, while 0 used without a total leaves
    // usedGb empty.
    if (used > 0 || out.totalGb) out.usedGb = double(used) / kBytesPerGb;
  }
  return out;
}

SubscriptionMetadata EngineRules::metadata(const std::optional<NodeTextInfo>& nodeText,
                                           const std::optional<SubscriptionStatusInfo>& statusInfo,
                                           const std::optional<SubscriptionUserInfo>& userInfo) {
  SubscriptionMetadata out;
  GigabyteFigures figures = gigabytes(userInfo);
  // One header figure is enough to shut out the status line, so total and used never come from
  // different sources.
  if (!figures.totalGb && !figures.usedGb && statusInfo) {
    figures = gigabytes(SubscriptionUserInfo{.upload = statusInfo->uploadBytes,
                                             .download = statusInfo->downloadBytes,
                                             .total = statusInfo->totalBytes});
  }
  out.totalGb = figures.totalGb;
  out.usedGb = figures.usedGb;

  if (!figures.totalGb || !figures.usedGb) {
    std::optional<qint64> remaining = statusInfo ? statusInfo->remainingBytes : std::nullopt;
    if (!remaining && nodeText) remaining = nodeText->remainingBytes;
    if (remaining) out.remainingGb = double(*remaining) / kBytesPerGb;
  }

  // A date in the header wins over its own never-expires flag.
  if (userInfo && userInfo->expire) {
    out.expireAt = userInfo->expire;
  } else if (userInfo && userInfo->expireNever) {
    out.longTerm = true;
  } else {
    // Node names are asked first here, whereas the remaining amount above prefers the status line.
    std::optional<NodeTextExpire> expire = nodeText ? nodeText->expire : std::nullopt;
    if (!expire && statusInfo) expire = statusInfo->expire;
    if (expire) {
      if (const auto* date = std::get_if<NodeTextExpireDate>(&*expire)) {
        out.expireAt = SystemLocalCalendar::at(date->year, date->month, date->day, 12);
      } else {
        out.longTerm = true;
      }
    }
  }
  return out;
}

}  // namespace vantor
