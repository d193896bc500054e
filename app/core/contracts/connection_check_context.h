#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

#include "base/async/cancel_token.h"
#include "core/model/app_preferences.h"
#include "core/model/connection_snapshot.h"
#include "core/model/fetched_subscription.h"
#include "core/model/subscription_user_info.h"
#include "core/model/time_point.h"

namespace vantor {

// One connectable node as the check sees it.
struct CheckNode {
  QString tag{};
  QString name{};  // display name without a leading flag
  QString subscriptionId{};
  std::optional<QString> regionCode{};

  bool operator==(const CheckNode&) const = default;
};

// Facts about the current line.
struct CheckLineFacts {
  std::optional<QString> targetTag{};   // the node the connection uses or would use
  std::optional<QString> targetName{};  // its display name without a flag
  std::optional<QString> targetSubscriptionId{};
  QList<CheckNode> nodes{};  // every connectable node of the subscriptions in use

  bool operator==(const CheckLineFacts&) const = default;

  // The target tag is set and some node has it.
  bool targetConnectable() const;
};

// Facts about the subscriptions.
struct CheckSubscriptionFacts {
  int subscriptionCount = 0;  // subscriptions in use
  int connectableCount = 0;   // connectable nodes of the merged list
  // The subscription holding the target, else the first in use; absent without one.
  std::optional<QString> subscriptionId{};
  std::optional<QString> url{};
  std::optional<SubscriptionUserInfo> userInfo{};
  bool userInfoFresh = false;  // fetched between 24 hours ago (inclusive) and now
  std::optional<TimePoint> lastRefreshedAt{};
  std::optional<QString> lastError{};  // the error text of its last refresh
  bool refreshing = false;

  bool operator==(const CheckSubscriptionFacts&) const = default;
};

// What a connection check is given.
struct ConnectionCheckContext {
  ConnectionSnapshot connection{};
  CheckSubscriptionFacts subscriptionFacts{};
  CheckLineFacts lineFacts{};
  TunnelMethod tunnelMethod = TunnelMethod::quick;
  std::optional<QString> failureText{};  // the failure text the home screen shows now
  std::function<CheckSubscriptionFacts()> refreshSubscriptionFacts{};
  // The fetcher's reachability probe.
  std::function<QCoro::Task<FetchedSubscription>(QString url, std::optional<CancelToken> cancel)> probeSubscription{};
  // Whether the node needs a correct device clock: yes, no, or none when unknown.
  std::function<QCoro::Task<std::optional<bool>>(QString tag)> isTargetTimeSensitive{};
};

}  // namespace vantor
