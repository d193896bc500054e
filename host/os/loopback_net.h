#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vantor::os {

// A connected TCP socket to 127.0.0.1. Calls return 0 or a Windows error;
// a time limit that passes is an error.
class LoopbackSocket {
 public:
  virtual ~LoopbackSocket() = default;
  virtual std::uint32_t Send(const void* data, std::size_t length, int timeoutMs, std::size_t* sent) = 0;
  // `got` 0 with result 0 means the peer closed.
  virtual std::uint32_t Receive(void* buffer, std::size_t length, int timeoutMs, std::size_t* got) = 0;
};

// TCP on the loopback address 127.0.0.1 only.
class LoopbackNet {
 public:
  virtual ~LoopbackNet() = default;
  // The socket library can be used at all.
  virtual bool SocketsUsable() = 0;
  // 0 when no other program listens on 127.0.0.1:port right now, so a
  // listener could take it (the port is not held afterwards).
  virtual std::uint32_t BindTest(std::uint16_t port) = 0;
  virtual std::uint32_t Connect(std::uint16_t port, int timeoutMs, std::unique_ptr<LoopbackSocket>* out) = 0;
};

}  // namespace vantor::os
