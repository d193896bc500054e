#pragma once

#include "host/os/loopback_net.h"

namespace vantor::os {

// TCP over 127.0.0.1. A plain bind without SO_REUSEADDR is Linux's
// exclusive use of a port.
class LinuxLoopbackNet final : public LoopbackNet {
 public:
  bool SocketsUsable() override;
  std::uint32_t BindTest(std::uint16_t port) override;
  std::uint32_t Connect(std::uint16_t port, int timeoutMs, std::unique_ptr<LoopbackSocket>* out) override;
};

}  // namespace vantor::os
