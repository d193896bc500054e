#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::fastmode {

enum class ConfigStatus : int {
  Ok = 0,
  Empty = 1,
  BadJson = 2,
  NotObject = 3,
  TooDeep = 4,
  DupKey = 5,
  BadPort = 6,
};

std::string_view ConfigStatusName(ConfigStatus status);

struct ConfigRewrite {
  bool ok = false;
  ConfigStatus status = ConfigStatus::Ok;
  std::string text;
  // Byte offset in the input where the check stopped; -1 when none.
  std::int64_t errorOffset = -1;

  bool operator==(const ConfigRewrite&) const = default;
};

// Checks the kernel configuration the interface built and rewrites it for
// quick mode in one pass, without a document tree: the members that could
// open other listeners are dropped (compared after decoding their escapes)
// and the loopback listen address is added last. Pure; any thread.
struct CoreConfigWriter {
  static constexpr std::array<std::string_view, 8> DroppedKeys{
      "tun", "listen", "bind_address", "allow_lan", "authentication", "inbounds",
      "external_controller_tls", "external_controller_unix"};
  static constexpr int kMaxDepth = 64;

  static ConfigRewrite Rewrite(std::string_view text, std::int64_t port);
  // "127.0.0.1:<port>".
  static std::string ListenText(std::int64_t port);
};

}  // namespace vantor::fastmode
