#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/app_preferences.h"
#include "core/model/enum_text.h"
#include "core/model/time_point.h"
#include "core/model/vantor_failure.h"

namespace vantor {

// The connection layer's phase, folded from the tunnel state and the
// service's own flags.
enum class ConnectionLayerPhase { off, connecting, on, disconnecting };
// The phase shown to the user.
enum class DisplayPhase { disconnected, connecting, connected, failed };
// Why a running tunnel's configuration is reloaded.
enum class ReloadTrigger { subscriptionsChanged, rulesChanged, tunnelCameUp };

template <>
struct EnumNames<ConnectionLayerPhase> {
  static constexpr std::string_view type = "ConnectionLayerPhase";
  static constexpr std::array<std::string_view, 4> names{"off", "connecting", "on", "disconnecting"};
};
template <>
struct EnumNames<DisplayPhase> {
  static constexpr std::string_view type = "DisplayPhase";
  static constexpr std::array<std::string_view, 4> names{"disconnected", "connecting", "connected", "failed"};
};
template <>
struct EnumNames<ReloadTrigger> {
  static constexpr std::string_view type = "ReloadTrigger";
  static constexpr std::array<std::string_view, 3> names{"subscriptionsChanged", "rulesChanged", "tunnelCameUp"};
};

// A pending automatic reconnect.
struct ReconnectWait {
  int attempt = 1;  // counted from 1
  TimePoint dueAt{};

  bool operator==(const ReconnectWait&) const = default;
};

// The state of the connection layer, published on every change. Equality
// compares the failure by identity (a new failure with equal fields is a
// change) and every other field by value.
struct ConnectionSnapshot {
  ConnectionLayerPhase phase = ConnectionLayerPhase::off;
  // A start is in progress, or a stop is while the tunnel is not yet down.
  bool busy = false;
  FailurePtr failure{};  // of the last attempt or drop, until acknowledged; null when none
  std::optional<QString> note{};  // the remembered note of the last disconnect
  std::optional<TimePoint> connectedSince{};
  std::optional<QString> runningTag{};
  RoutingMode effectiveMode = RoutingMode::rule;  // what the running tunnel applies
  RoutingMode desiredMode = RoutingMode::rule;    // what the layer holds as wanted
  std::optional<ReconnectWait> reconnectWait{};

  bool operator==(const ConnectionSnapshot&) const = default;
};

}  // namespace vantor
