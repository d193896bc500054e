#pragma once

#include <optional>

#include "core/model/node_text_info.h"
#include "core/model/subscription_status_info.h"
#include "core/model/subscription_user_info.h"
#include "core/model/time_point.h"

namespace vantor {

// Usage figures of a subscription in gigabytes (bytes / 2^30).
struct GigabyteFigures {
  std::optional<double> totalGb{};
  std::optional<double> usedGb{};

  bool operator==(const GigabyteFigures&) const = default;
};

// Usage and expiry of a subscription as its view shows them.
struct SubscriptionMetadata {
  std::optional<TimePoint> expireAt{};
  bool longTerm = false;  // the plan never expires
  std::optional<double> remainingGb{};
  std::optional<double> totalGb{};
  std::optional<double> usedGb{};

  bool operator==(const SubscriptionMetadata&) const = default;
};

// Reads usage and expiry from the three places a provider reports them: the
// response header, a status line, informational node names. Pure; reads the
// process's time zone for dates.
class EngineRules final {
 public:
  EngineRules() = delete;

  // The header's figures win; the status line fills in when the header has
  // no figures, the node names give only what is left and the expiry. A date
  // without a time means 12:00 local time on that day.
  static SubscriptionMetadata metadata(const std::optional<NodeTextInfo>& nodeText,
                                       const std::optional<SubscriptionStatusInfo>& statusInfo,
                                       const std::optional<SubscriptionUserInfo>& userInfo);
  // A total below 1 byte counts as none; used is upload + download (an
  // absent one is 0, the sum saturates) and is shown when above 0 or beside a total.
  static GigabyteFigures gigabytes(const std::optional<SubscriptionUserInfo>& userInfo);
};

}  // namespace vantor
