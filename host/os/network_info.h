#pragma once

#include <cstddef>
#include <cstdint>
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
};

}  // namespace vantor::os
