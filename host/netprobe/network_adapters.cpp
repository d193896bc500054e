/*
 * Asks the system for its adapters and reduces each one to what the caller's rules need, either a
 * short summary or fuller facts. Both queries go through one retry loop and return an empty list
 * with ok false when it gives up.
 */
#include "host/netprobe/network_adapters.h"

#include "host/os/network_info.h"

namespace vantor::netprobe::NetworkAdapters {
namespace {

// The result starts as "too small" so that the loop makes its first call. `buffer` lives outside
// the loop, so a size written back by one call is what the next call offers.
bool ask(os::NetworkInfo& info, std::vector<os::NetAdapter>* adapters) {
  std::size_t buffer = 15360;
  std::uint32_t result = os::NetworkInfo::kBufferOverflow;
  for (int call = 0; call < 3 && result == os::NetworkInfo::kBufferOverflow; ++call) {
    result = info.Adapters(&buffer, adapters);
  }
  if (result == os::NetworkInfo::kNoData) adapters->clear();
  return result == 0 || result == os::NetworkInfo::kNoData;
}

}  // namespace

AdapterQuery Query(os::NetworkInfo& info) {
  AdapterQuery q;
  std::vector<os::NetAdapter> adapters;
  q.ok = ask(info, &adapters);
  if (!q.ok) return q;
  for (const os::NetAdapter& a : adapters) {
    q.adapters.push_back({a.ifType, a.up, !a.gateways.empty(), !a.unicast.empty(), a.name, a.description});
  }
  return q;
}

AdapterFactsQuery QueryFacts(os::NetworkInfo& info) {
  AdapterFactsQuery q;
  std::vector<os::NetAdapter> adapters;
  q.ok = ask(info, &adapters);
  if (!q.ok) return q;
  for (const os::NetAdapter& a : adapters) {
    AdapterFacts f;
    f.adapterName = a.adapterName;
    f.luid = a.luid;
    f.ifType = a.ifType;
    f.up = a.up;
    f.hasGateway = !a.gateways.empty();
    f.hasUnicast = !a.unicast.empty();
    f.name = a.name;
    f.description = a.description;
    q.adapters.push_back(std::move(f));
  }
  return q;
}

}  // namespace vantor::netprobe::NetworkAdapters
