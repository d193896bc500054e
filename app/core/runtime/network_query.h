#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

#include "core/model/network_snapshot.h"

namespace vantor {

class Clock;
class TunnelPlatform;

// The platform's current network; none when the query fails or gives no
// answer within `limit`.
QCoro::Task<std::optional<NetworkSnapshot>> currentNetworkWithin(TunnelPlatform& platform, Clock& clock,
                                                                 std::chrono::milliseconds limit);

}  // namespace vantor
