#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantor::os {

// One network adapter as the system lists it. ifType is the IANA interface
// type (6 Ethernet, 71 wireless, 23 PPP, 24 loopback, 53 virtual, 131
// tunnel, 243 mobile broadband).
struct NetAdapter {
  std::string adapterName;
  std::uint64_t luid = 0;
  std::uint32_t ifType = 0;
  bool up = false;
  std::vector<std::string> gateways;
  std::vector<std::string> unicast;
  std::string name;
  std::string description;

  bool operator==(const NetAdapter&) const = default;
};

// A listening TCP socket: the address dotted for IPv4; for IPv6 "::" (all
// zero), "::1" (loopback) or "v6" (any other).
struct TcpListener {
  std::string address;
  std::uint16_t port = 0;

  bool operator==(const TcpListener&) const = default;
};

// One row of the routing table; luid is the interface's.
struct NetRoute {
  std::uint64_t luid = 0;
  int family = 4;
  std::uint8_t prefixLength = 0;

  bool operator==(const NetRoute&) const = default;
};

// Whether an interface forwards IP packets of one family.
struct InterfaceForwarding {
  std::uint64_t luid = 0;
  bool forwarding = false;

  bool operator==(const InterfaceForwarding&) const = default;
};

// The machine's network configuration. Thread-safe; every call reads afresh.
class NetworkInfo {
 public:
  static constexpr std::uint32_t kBufferOverflow = 111;
  static constexpr std::uint32_t kNoData = 232;

  virtual ~NetworkInfo() = default;
  // The adapters into a buffer of `*bufferBytes`: 0; kNoData when there are
  // none; kBufferOverflow with the size needed in `*bufferBytes` (ask
  // again); or another Windows error.
  virtual std::uint32_t Adapters(std::size_t* bufferBytes, std::vector<NetAdapter>* out) = 0;
  // Both families' routes: 0 or a Windows error.
  virtual std::uint32_t Routes(std::vector<NetRoute>* out) = 0;
  // Per-interface forwarding of one family (4 or 6): 0 or a Windows error.
  virtual std::uint32_t Forwarding(int family, std::vector<InterfaceForwarding>* out) = 0;
  // Listening TCP sockets of one family (4 or 6): 0 or a Windows error.
  virtual std::uint32_t TcpListeners(int family, std::vector<TcpListener>* out) = 0;
  // Calls `onChange` on a thread of its own after every link or address
  // change, until StopWatching or this object's end. 0 or a Windows error
  // (no watch).
  virtual std::uint32_t WatchChanges(std::function<void()> onChange) = 0;
  // Ends every watch; once it returns, no `onChange` runs or will run. Not
  // from inside an `onChange`.
  virtual void StopWatching() = 0;
};

}  // namespace vantor::os
