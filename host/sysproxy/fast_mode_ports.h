#pragma once

#include <cstdint>
#include <vector>

namespace vantor::os {
class LoopbackNet;
}

namespace vantor::sysproxy {

// The loopback ports quick mode may listen on; also the program's "own"
// ports wherever a proxy setting is judged. Any thread.
struct FastModePorts {
  // 36500-36504, then 41500-41504; a fresh copy each call.
  static std::vector<std::int32_t> Candidates();
  // Free when 127.0.0.1:port can be bound for exclusive use now (the port is
  // not held); with sockets unusable every port counts as free.
  static bool IsFree(os::LoopbackNet& net, std::int32_t port);
  // The first entry whose bit is set; -1 when none, or when the bit set and
  // the list differ in size.
  static std::int32_t FirstFree(const std::vector<std::int32_t>& ports, const std::vector<bool>& freeBits);
};

}  // namespace vantor::sysproxy
