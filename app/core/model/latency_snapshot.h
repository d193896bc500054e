#pragma once

#include <QMap>
#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

// A round measured before connecting (a kernel started for the test) or
// through the running tunnel.
enum class LatencyRoundKind { preconnect, viaTunnel };

template <>
struct EnumNames<LatencyRoundKind> {
  static constexpr std::string_view type = "LatencyRoundKind";
  static constexpr std::array<std::string_view, 2> names{"preconnect", "viaTunnel"};
};

// The state of a latency round. The default value is the idle state.
struct LatencyRoundState {
  bool running = false;  // a full round measures now
  std::optional<LatencyRoundKind> kind{};
  // The subscription whose latency test the user started; absent for rounds through the tunnel.
  std::optional<QString> requestedBy{};
  bool pending = false;    // started, but measuring has not begun
  bool truncated = false;  // ended at its deadline before the kernel reported it done

  bool operator==(const LatencyRoundState&) const = default;

  // The card of this subscription shows that it is testing.
  bool showsTesting(const QString& subscriptionId) const { return running || requestedBy == subscriptionId; }
};

// What the latency service publishes.
struct LatencySnapshot {
  LatencyRoundState round{};
  QMap<QString, int> results{};  // tag → ms; 0 or less means the node failed

  bool operator==(const LatencySnapshot&) const = default;
};

}  // namespace vantor
