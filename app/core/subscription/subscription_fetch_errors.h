#pragma once

#include <QString>

#include <optional>

#include "core/model/subscription_fetch_exception.h"
#include "core/model/vantor_failure.h"

namespace vantor {

// Every failure of a subscription download, with its fixed user text.
class SubscriptionFetchErrors final {
 public:
  SubscriptionFetchErrors() = delete;

  static SubscriptionFetchException badUrl();
  static SubscriptionFetchException insecureHttp();
  static SubscriptionFetchException offline();
  static SubscriptionFetchException timedOut();
  static SubscriptionFetchException cannotFindHost();
  // "无法连接订阅服务器：" + reason ("未知原因" when empty).
  static SubscriptionFetchException transport(const QString& reason);
  static SubscriptionFetchException blockedByFirewall();
  static SubscriptionFetchException httpStatus(int status);
  // Shows bytes in whole MiB.
  static SubscriptionFetchException tooLarge(qint64 bytes, std::optional<SubscriptionProfile> profile,
                                             std::optional<SubscriptionUserInfo> usage);
  static SubscriptionFetchException empty(std::optional<SubscriptionProfile> profile,
                                          std::optional<SubscriptionUserInfo> usage);
  // VantorFailure(cancelled, "订阅拉取已取消").
  static VantorFailure cancelled();
};

}  // namespace vantor
