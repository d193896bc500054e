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

namespace NetworkAdapters {
// The system's adapters in list order: at most three asks, the buffer grown
// to what the system wants after each "too small". No adapters at all is
// ok and empty; any other failure, a third "too small" included, is not ok.
AdapterQuery Query(os::NetworkInfo& info);
}  // namespace NetworkAdapters

}  // namespace vantor::netprobe
