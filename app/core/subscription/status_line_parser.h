#pragma once

#include <QString>

#include <optional>

#include "core/model/subscription_status_info.h"
#include "core/model/time_point.h"

namespace vantor {

// Finds the "STATUS=" and "REMARKS=" lines that some panels put near the
// start of a share-link list (plain or base64) and reads the plan's traffic,
// expiry and the provider's name from them. Pure; never throws.
class StatusLineParser final {
 public:
  StatusLineParser() = delete;

  static constexpr qsizetype kHeadLength = 8192;  // UTF-16 code units examined
  static constexpr qsizetype kMinLineLength = 8;

  // `text`: the decoded, trimmed body; `now`: the current time. None for
  // configurations and bodies without status lines.
  static std::optional<SubscriptionStatusInfo> fromBody(const QString& text, TimePoint now);
  static std::optional<SubscriptionStatusInfo> parseLines(const QString& text, TimePoint now);
};

}  // namespace vantor
