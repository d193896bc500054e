#pragma once

#include <QString>

#include <optional>

#include "core/model/subscription_user_info.h"

namespace vantor {

// Reads the "subscription-userinfo" header ("upload=1; download=2;
// total=3; expire=1700000000") leniently. Pure; never throws.
class SubscriptionUserInfoParser final {
 public:
  SubscriptionUserInfoParser() = delete;

  // None when no piece was recognised.
  static std::optional<SubscriptionUserInfo> parse(const QString& value);
};

}  // namespace vantor
