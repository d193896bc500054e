#pragma once

#include <string>

#include "host/os/pipe_transport.h"

namespace vantor::os {

// Named pipes as Unix-domain stream sockets: "\\.\pipe\<name>" is the socket
// "<name>" in the socket folder. The server's pid and uid come from
// SO_PEERCRED, never from the server itself.
class UnixPipeTransport final : public PipeTransport {
 public:
  explicit UnixPipeTransport(std::string socketDir);

  std::uint32_t Open(std::u16string_view pipeName, std::shared_ptr<PipeConnection>* out) override;
  void WaitForInstance(std::u16string_view pipeName, std::int64_t ms) override;

  // The socket path of a pipe name; empty when the name is not a pipe name.
  std::string SocketPath(std::u16string_view pipeName) const;

 private:
  std::string m_dir;
};

}  // namespace vantor::os
