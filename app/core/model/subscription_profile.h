#pragma once

#include <QString>

#include <optional>

namespace vantor {

// What the provider's response headers say about the subscription itself.
struct SubscriptionProfile {
  std::optional<QString> title{};
  std::optional<int> updateIntervalHours{};  // 1 to 720

  bool operator==(const SubscriptionProfile&) const = default;
};

}  // namespace vantor
