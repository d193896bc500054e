#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vantor {

// Decision rules of the connection check. Stateless; any thread.
class ConnectionCheckRules final {
 public:
  ConnectionCheckRules() = delete;

  // The node's protocol needs a correct device clock: "vmess", or
  // "shadowsocks"/"ss" with a "2022-…" method (or cipher when there is no method).
  static bool isTimeSensitiveOutbound(const nlohmann::ordered_json& outbound);
};

}  // namespace vantor
