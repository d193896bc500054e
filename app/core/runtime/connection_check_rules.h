#pragma once

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace vantor {

// Decision rules of the connection check. Stateless; any thread.
class ConnectionCheckRules final {
 public:
  ConnectionCheckRules() = delete;

  // The node's protocol needs a correct device clock: "vmess", or
  // "shadowsocks"/"ss" with a "2022-…" method (or cipher when there is no method).
  static bool isTimeSensitiveOutbound(const nlohmann::ordered_json& outbound);

  // The refusal of a TUN start while another program's tunnel adapter is up,
  // naming the program when its name is known and not empty. Never fails.
  static QString windowsOtherVpnTunnel(const std::optional<QString>& programName);
};

}  // namespace vantor
