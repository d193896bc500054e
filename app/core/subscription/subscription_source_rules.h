#pragma once

#include <QString>

#include <optional>

#include "core/model/subscription_source.h"
#include "core/model/time_point.h"

namespace vantor {

// Rules on one subscription: the name it is shown under, whether its usage
// data is fresh, whether it is due for an automatic update. Pure, any thread.
class SubscriptionSourceRules final {
 public:
  SubscriptionSourceRules() = delete;

  // First non-empty of: an edited custom name, the provider's title, the
  // status remark title, an added custom name; else the URL's host (or the URL).
  static QString resolvedName(const std::optional<QString>& customName,
                              const std::optional<CustomNameSource>& customNameSource,
                              const std::optional<QString>& title, const std::optional<QString>& remarksTitle,
                              const QString& url);
  static QString displayName(const SubscriptionSource& source);

  // Usage data exists and was fetched at most 24 hours before `now` (not in the future).
  static bool userInfoIsFresh(const std::optional<TimePoint>& fetchedAt, bool hasUserInfo, TimePoint now);
  static bool sourceUserInfoIsFresh(const SubscriptionSource& source, TimePoint now);

  // Automatic update is on and the subscription was never refreshed, was
  // refreshed "in the future" (clock set back), or `frequencyHours` ago or more.
  static bool isDueForAutoUpdate(const SubscriptionSource& source, TimePoint now);
};

}  // namespace vantor
