/*
 * Folds a thrown failure and a missed time limit of the platform's network query into the same
 * empty optional, so callers have one "no answer" case to handle.
 */
#include "core/runtime/network_query.h"

#include <utility>

#include "base/async/timeout.h"
#include "core/contracts/tunnel_platform.h"

namespace vantor {

QCoro::Task<std::optional<NetworkSnapshot>> currentNetworkWithin(TunnelPlatform& platform, Clock& clock,
                                                                 std::chrono::milliseconds limit) {
  try {
    QCoro::Task<NetworkSnapshot> query = platform.currentNetwork();
    const std::optional<NetworkSnapshot> answer = co_await withTimeout(clock, limit, std::move(query));
    co_return answer;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace vantor
