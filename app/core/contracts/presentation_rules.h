#pragma once

#include <QString>

#include <optional>

#include "core/model/connection_snapshot.h"
#include "core/model/subscription_user_info.h"
#include "core/model/time_point.h"

namespace vantor {

// How the connection layer's state is shown to the user. Pure; any thread.
class PresentationRules {
 public:
  virtual ~PresentationRules() = default;

  virtual DisplayPhase displayPhase(ConnectionLayerPhase phase, const std::optional<QString>& failureText) const = 0;
  // The sentence that explains failures by an expired or used-up plan, or none.
  virtual std::optional<QString> planFailureMessage(const std::optional<SubscriptionUserInfo>& userInfo,
                                                    bool userInfoFresh, TimePoint now) const = 0;
};

}  // namespace vantor
