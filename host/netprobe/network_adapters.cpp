#include "host/netprobe/network_adapters.h"

#include "host/os/network_info.h"

namespace vantor::netprobe::NetworkAdapters {

AdapterQuery Query(os::NetworkInfo& info) {
  AdapterQuery q;
  std::size_t buffer = 15360;
  std::vector<os::NetAdapter> adapters;
  std::uint32_t result = os::NetworkInfo::kBufferOverflow;
  for (int call = 0; call < 3 && result == os::NetworkInfo::kBufferOverflow; ++call) {
    result = info.Adapters(&buffer, &adapters);
  }
  if (result == os::NetworkInfo::kNoData) {
    q.ok = true;
    return q;
  }
  if (result != 0) return q;
  q.ok = true;
  for (const os::NetAdapter& a : adapters) {
    q.adapters.push_back({a.ifType, a.up, !a.gateways.empty(), !a.unicast.empty(), a.name, a.description});
  }
  return q;
}

}  // namespace vantor::netprobe::NetworkAdapters
