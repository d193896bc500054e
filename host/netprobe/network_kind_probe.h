#pragma once

#include <string>

namespace vantor::os {
class NetworkInfo;
}

namespace vantor::netprobe {

// What kind of network carries the computer now, as the compact JSON the
// "currentNetwork" method answers: {"kind":…,"iface":…[,"expensive":true]},
// {"kind":"none"}, or {} when the adapters cannot be read. Stateless; any
// thread.
namespace NetworkKindProbe {
std::string Current(os::NetworkInfo& info);
}  // namespace NetworkKindProbe

}  // namespace vantor::netprobe
