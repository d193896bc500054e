/*
 * Names the network in use from the adapter list and reports again whenever an interface changes.
 * Current takes the first adapter, in list order, that passes its filters, and the change watch
 * reruns it on the thread `post` leads to.
 */
#include "host/netprobe/network_kind_probe.h"

#include "channels/bridge/vpn.h"
#include "channels/bridge/vpn_replies.h"
#include "host/netprobe/network_adapters.h"

namespace vantor::netprobe::NetworkKindProbe {

std::string Current(os::NetworkInfo& info) {
  const AdapterQuery q = NetworkAdapters::Query(info);
  namespace vpn = bridge::vpn;
  if (!q.ok) return vpn::EncodeCurrentNetwork({});
  for (const AdapterSummary& a : q.adapters) {
    if (!a.up || !a.hasGateway || !a.hasUnicast) continue;
    // Tunnels are skipped by type and then by keyword, so with a VPN up the answer still names the
    // physical link below it.
    if (a.ifType == kIfTypeLoopback || a.ifType == kIfTypePropVirtual || a.ifType == kIfTypeTunnel) continue;
    if (NetworkAdapters::HasTunnelKeyword(a.name, a.description)) continue;
    const bool cellular = a.ifType == 243 || a.ifType == 244;
    const char* kind = a.ifType == kIfTypeEthernet ? vpn::kNetworkEthernet
                       : a.ifType == kIfTypeWifi   ? vpn::kNetworkWifi
                       : cellular                  ? vpn::kNetworkCellular
                                                   : vpn::kNetworkOther;
    return vpn::EncodeCurrentNetwork({kind, a.name, cellular});
  }
  return vpn::EncodeCurrentNetwork({vpn::kNetworkNone, "", false});
}

void WatchInterfaceChanges(InterfaceWatch& watch, std::shared_ptr<os::NetworkInfo> info,
                           std::function<void(std::function<void()>)> post, std::function<void(std::string)> emitNetwork) {
  if (watch.held || !info || !post || !emitNetwork) return;
  // The change arrives on a system thread: it only posts. The watch is
  // held by `info` itself, so it keeps only a weak reference back.
  const std::weak_ptr<os::NetworkInfo> weak = info;
  const std::uint32_t error = info->WatchChanges([weak, post, emitNetwork] {
    post([weak, emitNetwork] {
      // The lock is taken inside the posted task, since `info` may be destroyed between the change
      // and the task; the task then does nothing.
      if (const std::shared_ptr<os::NetworkInfo> current = weak.lock()) emitNetwork(Current(*current));
    });
  });
  // Only a successful registration is remembered, so a later call may try again after a refusal.
  watch.held = error == 0;
}

}  // namespace vantor::netprobe::NetworkKindProbe
