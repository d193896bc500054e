#pragma once

#include "host/os/loopback_net.h"

namespace vantor::os {

// TCP over 127.0.0.1. The bind test binds with SO_REUSEADDR, as the kernel
// does: on Linux that still fails while another socket listens on the port,
// but not for connections on it that are only closing.
class LinuxLoopbackNet final : public LoopbackNet {
 public:
  bool SocketsUsable() override;
  std::uint32_t BindTest(std::uint16_t port) override;
  std::uint32_t Connect(std::uint16_t port, int timeoutMs, std::unique_ptr<LoopbackSocket>* out) override;
};

}  // namespace vantor::os
