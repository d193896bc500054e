#pragma once

#include <variant>

#include "core/model/network_snapshot.h"

namespace vantor {

// The computer woke.
struct DeviceWoke {
  bool operator==(const DeviceWoke&) const = default;
};
// The system clock was changed.
struct SystemClockChanged {
  bool operator==(const SystemClockChanged&) const = default;
};
// The current network differs from the last one reported.
struct NetworkChanged {
  NetworkSnapshot network{};
  bool operator==(const NetworkChanged&) const = default;
};
// Query the tunnel status at once (never raised on Windows).
struct TunnelStatusNudge {
  bool operator==(const TunnelStatusNudge&) const = default;
};

// An event the platform pushes to the core.
using PlatformEvent = std::variant<DeviceWoke, SystemClockChanged, NetworkChanged, TunnelStatusNudge>;

}  // namespace vantor
