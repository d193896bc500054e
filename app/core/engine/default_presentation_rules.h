#pragma once

#include "core/contracts/presentation_rules.h"

namespace vantor {

class DefaultPresentationRules final : public PresentationRules {
 public:
  // off with a failure text (even an empty one) is `failed`; disconnecting shows as disconnected.
  DisplayPhase displayPhase(ConnectionLayerPhase phase, const std::optional<QString>& failureText) const override;
  // Only from a fresh usage record: an expiry not after `now`, else exactly
  // zero traffic left.
  std::optional<QString> planFailureMessage(const std::optional<SubscriptionUserInfo>& userInfo, bool userInfoFresh,
                                            TimePoint now) const override;
};

}  // namespace vantor
