#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"
#include "core/model/subscription_profile.h"
#include "core/model/subscription_user_info.h"
#include "core/model/vantor_failure.h"

namespace vantor {

// The class of a subscription download failure.
enum class FetchFailureKind {
  badUrl,
  httpStatus,
  empty,
  offline,
  timedOut,
  cannotFindHost,
  insecureHttp,
  blockedByFirewall,
  tooLarge,
  transport,
};

template <>
struct EnumNames<FetchFailureKind> {
  static constexpr std::string_view type = "FetchFailureKind";
  static constexpr std::array<std::string_view, 10> names{"badUrl",       "httpStatus",        "empty",    "offline",
                                                          "timedOut",     "cannotFindHost",    "insecureHttp",
                                                          "blockedByFirewall", "tooLarge",     "transport"};
};

// The failure code of a kind, one to one by name (badUrl → fetchBadUrl, …).
FailureCode fetchFailureCode(FetchFailureKind kind);

// A failed subscription download. Carries what the response headers told
// even though the download failed; never has a detail.
class SubscriptionFetchException final : public VantorFailure {
 public:
  SubscriptionFetchException(FetchFailureKind kind, QString message, std::optional<int> statusCode = std::nullopt,
                             std::optional<SubscriptionUserInfo> userInfo = std::nullopt,
                             std::optional<SubscriptionProfile> profile = std::nullopt);

  FetchFailureKind kind() const { return m_kind; }
  const std::optional<int>& statusCode() const { return m_statusCode; }
  const std::optional<SubscriptionUserInfo>& userInfo() const { return m_userInfo; }
  const std::optional<SubscriptionProfile>& profile() const { return m_profile; }

  QString typeName() const override { return QStringLiteral("SubscriptionFetchException"); }
  FailurePtr clone() const override;
  [[noreturn]] void raise() const override;

 private:
  FetchFailureKind m_kind;
  std::optional<int> m_statusCode;
  std::optional<SubscriptionUserInfo> m_userInfo;
  std::optional<SubscriptionProfile> m_profile;
};

}  // namespace vantor
