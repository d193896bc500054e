/*
 * Lists the candidate loopback ports, tests whether one can be bound, and picks the first one
 * marked free.
 */
#include "host/sysproxy/fast_mode_ports.h"

#include "host/os/loopback_net.h"

namespace vantor::sysproxy {

std::vector<std::int32_t> FastModePorts::Candidates() {
  return {36500, 36501, 36502, 36503, 36504, 41500, 41501, 41502, 41503, 41504};
}

bool FastModePorts::IsFree(os::LoopbackNet& net, std::int32_t port) {
  // Checked before the cast to 16 bits, which would turn 65537 into port 1 and test the wrong one.
  if (port < 1 || port > 65535) return false;
  if (!net.SocketsUsable()) return true;
  return net.BindTest(static_cast<std::uint16_t>(port)) == 0;
}

std::int32_t FastModePorts::FirstFree(const std::vector<std::int32_t>& ports, const std::vector<bool>& freeBits) {
  if (ports.empty() || freeBits.size() != ports.size()) return -1;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (freeBits[i]) return ports[i];
  }
  return -1;
}

}  // namespace vantor::sysproxy
