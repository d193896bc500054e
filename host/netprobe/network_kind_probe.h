#pragma once

#include <functional>
#include <memory>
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

// The one registration of the interface-change watch.
struct InterfaceWatch {
  bool held = false;
};
// Platform thread, once per watch (later calls do nothing): every interface
// change posts, through `post`, a task that hands a fresh Current answer to
// `emitNetwork`. Nothing is coalesced. A refused registration leaves no watch and
// logs nothing.
void WatchInterfaceChanges(InterfaceWatch& watch, std::shared_ptr<os::NetworkInfo> info,
                           std::function<void(std::function<void()>)> post, std::function<void(std::string)> emitNetwork);
}  // namespace NetworkKindProbe

}  // namespace vantor::netprobe
