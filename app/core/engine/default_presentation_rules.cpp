/*
 * Decides which phase the user sees and which message, if any, tells that the plan has expired or
 * run out, from the arguments alone.
 */
#include "core/engine/default_presentation_rules.h"

namespace vantor {

DisplayPhase DefaultPresentationRules::displayPhase(ConnectionLayerPhase phase,
                                                    const std::optional<QString>& failureText) const {
  switch (phase) {
    case ConnectionLayerPhase::connecting:
      return DisplayPhase::connecting;
    case ConnectionLayerPhase::on:
      return DisplayPhase::connected;
    case ConnectionLayerPhase::off:
      return failureText ? DisplayPhase::failed : DisplayPhase::disconnected;
    case ConnectionLayerPhase::disconnecting:
      return DisplayPhase::disconnected;
  }
  // The switch has no default, so a compiler can warn about an unhandled phase; this return covers
  // values outside the enum.
  return DisplayPhase::disconnected;
}

std::optional<QString> DefaultPresentationRules::planFailureMessage(
    const std::optional<SubscriptionUserInfo>& userInfo, bool userInfoFresh, TimePoint now) const {
  if (!userInfoFresh || !userInfo) return std::nullopt;
  // Tested first: a plan both expired and out of traffic gets the expiry message.
  if (userInfo->expire && *userInfo->expire <= now) return QStringLiteral("套餐已到期，线路可能都连不上了。");
  if (userInfo->remaining() == 0) return QStringLiteral("套餐流量已用尽，线路可能都连不上了。");
  return std::nullopt;
}

}  // namespace vantor
