/*
 * Builds the failures a subscription download can end in, pairing a failure kind with a sentence
 * ready to show to the user. Failures raised after a response arrived can also carry its status,
 * or the usage and profile. The fetch ladder reads those two back from the exception, so they
 * outlive a failed first attempt.
 */
#include "core/subscription/subscription_fetch_errors.h"

namespace vantor {

using K = FetchFailureKind;

SubscriptionFetchException SubscriptionFetchErrors::badUrl() {
  return {K::badUrl, QStringLiteral("订阅地址无效，需以 http:// 或 https:// 开头")};
}

SubscriptionFetchException SubscriptionFetchErrors::insecureHttp() {
  return {K::insecureHttp, QStringLiteral("订阅地址是 http 明文，请向服务商索取 https 地址")};
}

SubscriptionFetchException SubscriptionFetchErrors::offline() {
  return {K::offline, QStringLiteral("设备没有联网，请检查网络")};
}

SubscriptionFetchException SubscriptionFetchErrors::timedOut() {
  return {K::timedOut, QStringLiteral("连接订阅服务器超时，稍后再试一次")};
}

SubscriptionFetchException SubscriptionFetchErrors::cannotFindHost() {
  return {K::cannotFindHost, QStringLiteral("连不上订阅服务器，请确认地址没写错")};
}

SubscriptionFetchException SubscriptionFetchErrors::transport(const QString& reason) {
  return {K::transport,
          QStringLiteral("无法连接订阅服务器：") + (reason.isEmpty() ? QStringLiteral("未知原因") : reason)};
}

SubscriptionFetchException SubscriptionFetchErrors::blockedByFirewall() {
  return {K::blockedByFirewall, QStringLiteral("返回的是网页而不是订阅内容，请换个网络再试")};
}

SubscriptionFetchException SubscriptionFetchErrors::httpStatus(int status) {
  QString text;
  // 401 and 403 share one text, 404 has its own, and any other status, such as 500, is just
  // quoted. The number also travels in the exception.
  if (status == 401 || status == 403) {
    text = QStringLiteral("订阅地址已失效或无权访问（HTTP %1）").arg(status);
  } else if (status == 404) {
    text = QStringLiteral("订阅地址不存在（HTTP 404）");
  } else {
    text = QStringLiteral("订阅服务器返回 HTTP %1").arg(status);
  }
  return {K::httpStatus, text, status};
}

SubscriptionFetchException SubscriptionFetchErrors::tooLarge(qint64 bytes, std::optional<SubscriptionProfile> profile,
                                                             std::optional<SubscriptionUserInfo> usage) {
  // Integer division rounds down, so 5,767,168 bytes (5.5 MiB) shows as 5. The empty slot is the
  // HTTP status, and usage comes before profile here, the reverse of the parameter order.
  return {K::tooLarge, QStringLiteral("订阅内容异常地大（%1 MB），已停止解析。").arg(bytes / 1'048'576), std::nullopt,
          std::move(usage), std::move(profile)};
}

SubscriptionFetchException SubscriptionFetchErrors::empty(std::optional<SubscriptionProfile> profile,
                                                          std::optional<SubscriptionUserInfo> usage) {
  return {K::empty, QStringLiteral("订阅内容为空，可能是套餐已到期或地址填错了"), std::nullopt, std::move(usage),
          std::move(profile)};
}

// A plain VantorFailure and not a fetch exception. The ladder passes its code on in both passes
// and does not retry.
VantorFailure SubscriptionFetchErrors::cancelled() {
  return VantorFailure(FailureCode::cancelled, QStringLiteral("订阅拉取已取消"));
}

}  // namespace vantor
