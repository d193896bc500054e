#pragma once

#include <chrono>
#include <variant>

namespace vantor {

// Start now.
struct ReconnectAllow {
  bool operator==(const ReconnectAllow&) const = default;
};
// Wait `delay` first.
struct ReconnectBackOff {
  std::chrono::milliseconds delay{};
  bool operator==(const ReconnectBackOff&) const = default;
};
// Too many automatic starts lately; stop trying.
struct ReconnectGiveUp {
  int recentStarts = 0;
  bool operator==(const ReconnectGiveUp&) const = default;
};

// The reconnect guard's verdict.
using ReconnectDecision = std::variant<ReconnectAllow, ReconnectBackOff, ReconnectGiveUp>;

}  // namespace vantor
