#pragma once

#include <vector>

#include "host/netprobe/adapter_rules.h"

namespace vantor::os {
class NetworkInfo;
}

namespace vantor::netprobe {

struct AdapterQuery {
  bool ok = false;
  std::vector<AdapterSummary> adapters;
};

struct AdapterFactsQuery {
  bool ok = false;
  std::vector<AdapterFacts> adapters;
};

namespace NetworkAdapters {
// The system's adapters in list order: at most three asks, the buffer grown
// to what the system wants after each "too small". No adapters at all is
// ok and empty; any other failure, a third "too small" included, is not ok.
AdapterQuery Query(os::NetworkInfo& info);
// The same query, keeping each adapter's system name and interface id; the
// forwarding flags stay false.
AdapterFactsQuery QueryFacts(os::NetworkInfo& info);
}  // namespace NetworkAdapters

}  // namespace vantor::netprobe
