#pragma once

#include <QtGlobal>

#include <optional>

#include "core/model/time_point.h"

namespace vantor {

// Traffic and expiry figures the provider reports for a subscription.
struct SubscriptionUserInfo {
  std::optional<qint64> upload{};    // bytes uploaded in the current period
  std::optional<qint64> download{};  // bytes downloaded in the current period
  std::optional<qint64> total{};     // the plan's byte allowance
  std::optional<TimePoint> expire{};
  bool expireNever = false;  // the provider says the plan does not expire

  bool operator==(const SubscriptionUserInfo&) const = default;

  // total − (upload + download), limited to 0 … 2^63 − 1; none without a
  // total or without both usage figures. A usage sum beyond 64 bits counts
  // as 2^63 − 1.
  std::optional<qint64> remaining() const;
};

}  // namespace vantor
