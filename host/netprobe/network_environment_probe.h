#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/netprobe/adapter_rules.h"
#include "host/netprobe/foreign_tunnel_text.h"
#include "host/os/network_info.h"
#include "host/sysproxy/proxy_settings.h"

namespace vantor::os {
class InternetOptions;
class Registry;
}  // namespace vantor::os

namespace vantor::netprobe {

struct LoopbackProxyTarget {
  std::string host;
  std::int32_t port = 0;
  bool fromPac = false;

  bool operator==(const LoopbackProxyTarget&) const = default;
};

struct EnvironmentFacts {
  bool adaptersOk = false;
  std::vector<AdapterFacts> adapters;
  bool routesOk = false;
  std::vector<os::NetRoute> routes;
  bool interfacesOk = false;
  bool proxyOk = false;
  sysproxy::ProxySnapshot proxy;
  bool listenersOk = false;
  std::vector<os::TcpListener> listeners;
};

// What in this computer's network breaks a tunnel: other programs' tunnels
// holding default-shaped routes, forwarding on an uplink, a system proxy or
// PAC on a local port where nothing listens. Answers compact JSON with
// detail lines; facts that cannot be read leave their member out. Never
// fails; keeps no state.
namespace NetworkEnvironmentProbe {
std::string Run(os::NetworkInfo& info, os::Registry& registry, os::InternetOptions& options);
EnvironmentFacts Collect(os::NetworkInfo& info, os::Registry& registry, os::InternetOptions& options);
std::string WriteJson(const EnvironmentFacts& facts);
std::vector<LoopbackProxyTarget> LoopbackTargets(const sysproxy::ProxySnapshot& proxy);
LoopbackProxyTarget PacTarget(std::string_view url);
bool HasListener(const LoopbackProxyTarget& target, const std::vector<os::TcpListener>& listeners);
std::vector<ForeignTunnel> ForeignTunnels(const std::vector<AdapterFacts>& adapters,
                                          const std::vector<os::NetRoute>& routes);
}  // namespace NetworkEnvironmentProbe

}  // namespace vantor::netprobe
