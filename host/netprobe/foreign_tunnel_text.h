#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::netprobe {

struct ForeignTunnel {
  std::string app;
  std::string iface;

  bool operator==(const ForeignTunnel&) const = default;
};

// The helper service's lines about other programs' tunnels ('网卡 "<name>"'
// and optionally '描述 "<description>"' in each) as {app, iface} pairs.
// Outside input: unreadable lines are skipped, nothing throws. Pure.
namespace ForeignTunnelText {

struct Quoted {
  bool ok = false;
  std::string value;
  std::size_t next = 0;
};

std::vector<ForeignTunnel> Parse(std::string_view text);
// A double-quoted text with C-style escapes starting at `position`.
Quoted ReadQuoted(std::string_view line, std::size_t position);

}  // namespace ForeignTunnelText

}  // namespace vantor::netprobe
