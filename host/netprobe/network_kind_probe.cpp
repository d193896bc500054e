#include "host/netprobe/network_kind_probe.h"

#include "host/bridge/json_quote.h"
#include "host/netprobe/network_adapters.h"

namespace vantor::netprobe::NetworkKindProbe {

std::string Current(os::NetworkInfo& info) {
  const AdapterQuery q = NetworkAdapters::Query(info);
  if (!q.ok) return "{}";
  for (const AdapterSummary& a : q.adapters) {
    if (!a.up || !a.hasGateway || !a.hasUnicast) continue;
    if (a.ifType == kIfTypeLoopback || a.ifType == kIfTypePropVirtual || a.ifType == kIfTypeTunnel) continue;
    if (NetworkAdapters::HasTunnelKeyword(a.name, a.description)) continue;
    const bool cellular = a.ifType == 243 || a.ifType == 244;
    const char* kind = a.ifType == kIfTypeEthernet ? "ethernet"
                       : a.ifType == kIfTypeWifi   ? "wifi"
                       : cellular                  ? "cellular"
                                                   : "other";
    std::string out = std::string("{\"kind\":\"") + kind + "\",\"iface\":" + host::JsonQuote(a.name);
    if (cellular) out += ",\"expensive\":true";
    return out + "}";
  }
  return "{\"kind\":\"none\"}";
}

}  // namespace vantor::netprobe::NetworkKindProbe
