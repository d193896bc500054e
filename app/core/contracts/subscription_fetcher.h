#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "base/async/cancel_token.h"
#include "core/model/enum_text.h"
#include "core/model/fetched_subscription.h"
#include "core/model/subscription_fetch_exception.h"

namespace vantor {

// Which of the two user agents a download presents.
enum class FetchIdentity { primary, legacy };

template <>
struct EnumNames<FetchIdentity> {
  static constexpr std::string_view type = "FetchIdentity";
  static constexpr std::array<std::string_view, 2> names{"primary", "legacy"};
};

// Downloads subscriptions. Event-loop thread only.
class SubscriptionFetcher {
 public:
  virtual ~SubscriptionFetcher() = default;

  // Fails with SubscriptionFetchException, or VantorFailure(cancelled) when
  // the token fires. Callers normally pass FetchIdentity::primary.
  virtual QCoro::Task<FetchedSubscription> fetch(QString url, CancelToken cancel, FetchIdentity identity) = 0;
  // A short reachability fetch for the connection check; same failures.
  virtual QCoro::Task<FetchedSubscription> probe(QString url, std::optional<CancelToken> cancel) = 0;
};

}  // namespace vantor
