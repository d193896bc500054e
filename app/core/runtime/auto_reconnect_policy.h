#pragma once

#include <array>
#include <chrono>

namespace vantor {

// The constants of the automatic reconnect loop. `AutoReconnectPolicy{}` is the one value.
struct AutoReconnectPolicy {
  // The wait before automatic attempt 1, 2, 3; its length is the number of attempts.
  std::array<std::chrono::milliseconds, 3> retryDelays{std::chrono::seconds(5), std::chrono::seconds(15),
                                                       std::chrono::seconds(45)};
  // Up this long, the tunnel counts as stable and the attempt count starts again.
  std::chrono::milliseconds stableAfter = std::chrono::seconds(60);
  // A drop noticed after a longer gap between two heartbeats is neither reported nor reconnected.
  std::chrono::milliseconds maxHeartbeatGap = std::chrono::seconds(3);

  bool operator==(const AutoReconnectPolicy&) const = default;

  constexpr int attempts() const { return static_cast<int>(retryDelays.size()); }
};

}  // namespace vantor
