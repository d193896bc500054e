/*
 * Bundles the decoded text of a subscription download with optional details, each of which can be
 * absent independently of the others.
 */
#pragma once

#include <QString>

#include <optional>

#include "core/model/subscription_profile.h"
#include "core/model/subscription_status_info.h"
#include "core/model/subscription_user_info.h"

namespace vantor {

// A successful subscription download.
struct FetchedSubscription {
  QString body{};  // the decoded text
  std::optional<SubscriptionUserInfo> userInfo{};
  std::optional<SubscriptionProfile> profile{};
  std::optional<SubscriptionStatusInfo> statusInfo{};

  // An absent detail equals only another absent one, not a default-constructed value.
  bool operator==(const FetchedSubscription&) const = default;
};

}  // namespace vantor
